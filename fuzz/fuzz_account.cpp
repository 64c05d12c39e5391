// Feeds arbitrary bytes to the account file's readers and to the rewrite that
// keeps what it does not change: no crash, every bound holds, a rewrite with
// nothing to change gives the same bytes, and one that changes line 3 (or a
// setting) keeps every other line byte for byte.
//
// Input: a flags byte, a length byte, that many bytes of a new value (CR and
// LF made spaces, as the editor and the sign-in never write them), then the
// file's bytes.
#include "account/AccountFile.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

using AccountLines::Line;

// The lines tile the bytes: each begins where the one before it ended, its
// line end is CR LF, CR, LF or (the last one only) nothing.
void checkLines(const QByteArray& bytes, const QList<Line>& lines) {
    qsizetype at = 0;
    for (const Line& line : lines) {
        check(line.start == at && line.start <= line.end && line.end <= line.next);
        const QByteArrayView text = QByteArrayView(bytes).sliced(line.start, line.end - line.start);
        check(!text.contains('\r') && !text.contains('\n'));
        const QByteArrayView end = QByteArrayView(bytes).sliced(line.end, line.next - line.end);
        check(end == "\r\n" || end == "\r" || end == "\n" || (end.isEmpty() && line.next == bytes.size()));
        at = line.next;
    }
    check(at == bytes.size());
}

void checkSettings(const AccountSettings& settings, qsizetype lineCount) {
    int last = 3;
    QSet<QByteArray> names;
    for (const AccountSettings::Setting& s : settings.all()) {
        check(s.line > last && s.line <= lineCount);
        last = s.line;
        check(AccountSettings::isValidName(s.name) && s.name.size() <= AccountSettings::MaxNameBytes);
        check(!s.value.contains('\r') && !s.value.contains('\n'));
        check(s.name.size() + 1 + s.value.size() <= AccountLines::MaxLineBytes);
        // Each name once: a second line of it is a problem.
        check(!names.contains(s.name));
        names.insert(s.name);
    }
    for (const AccountSettings::Problem& p : settings.problems())
        check(p.line > 3 && p.line <= lineCount && !p.what.isEmpty());
    // A box lists a bounded number of problems, whatever the file holds.
    const QString described = settings.describeProblems(QStringLiteral("F"));
    check(described.count(u'\n') <= AccountSettings::MaxShownProblems);
    check(described.isEmpty() == settings.problems().isEmpty());
}

// The text and the end of line n of bytes, or nothing past the last.
QByteArray lineWithEnd(const QByteArray& bytes, const QList<Line>& lines, qsizetype n) {
    return n < lines.size() ? bytes.mid(lines[n].start, lines[n].next - lines[n].start) : QByteArray();
}

// The file after a change of line 3 (and perhaps of one setting): the lines
// before and after are the old ones, text and line end, but where a file's
// last line had no end, which the rewrite must add when a line follows.
void checkLineThreeChange(const QByteArray& old, const QByteArray& now, const QByteArray& password) {
    const QList<Line> before = AccountLines::split(old);
    const QList<Line> after = AccountLines::split(now);
    checkLines(now, after);
    check(after.size() == std::max<qsizetype>(before.size(), 3));
    check(after[2].text(now) == password && lineWithEnd(now, after, 2).endsWith("\r\n"));
    for (qsizetype n = 0; n < after.size(); ++n) {
        if (n == 2)
            continue;
        if (n >= before.size()) {
            check(lineWithEnd(now, after, n) == "\r\n");
            continue;
        }
        check(after[n].text(now) == before[n].text(old));
        const bool hadEnd = before[n].next > before[n].end;
        if (hadEnd || n + 1 == after.size())
            check(lineWithEnd(now, after, n) == lineWithEnd(old, before, n));
        else
            check(lineWithEnd(now, after, n) == before[n].text(old) + "\r\n");
    }
}

// A place to write account files to; one for the whole run.
const QString& folder() {
    static const std::unique_ptr<QTemporaryDir> dir = [] {
        // Memory-backed where there is one: every input writes a file.
        auto made =
            std::make_unique<QTemporaryDir>(QDir(QStringLiteral("/dev/shm")).exists()
                                                ? QStringLiteral("/dev/shm/fuzz_account-XXXXXX")
                                                : QDir::tempPath() + QStringLiteral("/fuzz_account-XXXXXX"));
        check(made->isValid());
        return made;
    }();
    static const QString path = dir->path();
    return path;
}

void writeFile(const QByteArray& bytes) {
    QFile file(AccountFile::path(folder()));
    check(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size());
}

QByteArray fileBytes() {
    QFile file(AccountFile::path(folder()));
    check(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

// read() of the file on disk agrees with the functions on its bytes, or
// refuses it for a bound.
void checkRead(const QByteArray& bytes) {
    const AccountFile::ReadResult read = AccountFile::read(folder());
    if (bytes.size() > AccountFile::MaxFileBytes) {
        check(read.status == AccountFile::ReadResult::Unreadable && !read.reason.isEmpty());
        return;
    }
    const AccountValues values = AccountFile::parse(bytes);
    const bool longValue = values.Server.size() > AccountFile::MaxLineBytes ||
                           values.Login.size() > AccountFile::MaxLineBytes ||
                           values.Password.size() > AccountFile::MaxLineBytes;
    if (longValue) {
        check(read.status == AccountFile::ReadResult::Unreadable && !read.reason.isEmpty());
        return;
    }
    check(read.status == AccountFile::ReadResult::Ok);
    check(read.values == values);
    check(read.settings.all().size() == AccountSettings::parse(bytes).all().size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const uint8_t flags = data[0];
    const qsizetype valueSize = std::min<qsizetype>(data[1], qsizetype(size) - 2);
    QByteArray value(reinterpret_cast<const char*>(data) + 2, valueSize);
    value.replace('\r', ' ').replace('\n', ' ');
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 2 + valueSize,
                           qsizetype(size) - 2 - valueSize);

    const QList<Line> lines = AccountLines::split(bytes);
    checkLines(bytes, lines);
    const AccountValues values = AccountFile::parse(bytes);
    for (const QByteArray* v : {&values.Server, &values.Login, &values.Password})
        check(!v->contains('\r') && !v->contains('\n') && v->size() <= bytes.size());
    const AccountSettings settings = AccountSettings::parse(bytes);
    checkSettings(settings, lines.size());

    // Nothing to change: the same bytes.
    check(AccountLines::apply(bytes, {}) == bytes);

    // Line 3 written anew, and now and then a setting set or removed.
    static const QByteArray kNames[] = {AccountSettings::Token, AccountSettings::CaFile, "x-y.z_1"};
    const QByteArray& name = kNames[(flags >> 1) % 3];
    AccountLines::Change change{.server = {}, .login = {}, .password = value, .settings = {}};
    if (flags & 8)
        change.settings.append({name, flags & 16 ? std::optional<QByteArray>() : std::optional(value)});
    const QByteArray now = AccountLines::apply(bytes, change);
    if (change.settings.isEmpty()) {
        checkLineThreeChange(bytes, now, value);
    } else {
        checkLines(now, AccountLines::split(now));
        check(AccountFile::parse(now).Password == value);
        // The setting reads as changed, and every other name as it was.
        const AccountSettings changed = AccountSettings::parse(now);
        if (flags & 16)
            check(!changed.value(name));
        else if (name.size() + 1 + value.size() <= AccountLines::MaxLineBytes)
            check(changed.value(name) == value);
        QHash<QByteArray, QByteArray> after;
        for (const AccountSettings::Setting& s : changed.all())
            after.insert(s.name, s.value);
        for (const AccountSettings::Setting& s : settings.all())
            if (s.name != name)
                check(after.value(s.name, "\x01none") == s.value);
    }

    // Through the file: what read() gives, and an update either written whole
    // (and read back as asked) or refused with the file left as it was.
    if (flags & 1) {
        writeFile(bytes);
        checkRead(bytes);
        const QString refused = AccountFile::update(folder(), change);
        const QByteArray after = fileBytes();
        if (refused.isEmpty()) {
            check(after == now);
            const AccountFile::ReadResult back = AccountFile::read(folder());
            check(back.status == AccountFile::ReadResult::Ok && back.values.Password == value);
        } else {
            check(after == bytes);
        }
    }
    return 0;
}
