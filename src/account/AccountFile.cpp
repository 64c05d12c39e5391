#include "AccountFile.h"

#include "SecretKey.h"
#include "platform/PrivateFile.h"
#include "platform/Wipe.h"

#include <QFileInfo>
#include <QSaveFile>

namespace AccountFile {

QString path(const QString& folder) {
    return folder + QStringLiteral("/account.dat");
}

bool exists(const QString& folder) {
    // Anything at the path counts, a folder included: the caller must then
    // learn from read() that it cannot be used, rather than think it missing.
    const QFileInfo info(path(folder));
    return info.exists() || info.isSymLink();
}

AccountValues parse(const QByteArray& bytes) {
    AccountValues values;
    QByteArray* const fields[] = {&values.Server, &values.Login, &values.Password};
    const QList<AccountLines::Line> lines = AccountLines::split(bytes);
    for (qsizetype i = 0; i < qMin<qsizetype>(lines.size(), 3); ++i)
        *fields[i] = lines[i].text(bytes);
    return values;
}

namespace {

// Why the thing at the path is no account file we may use, or empty. Checked
// before opening: a FIFO or a device would block or never end.
QString unusable(const QString& file, const QFileInfo& info) {
    if (!info.exists())
        return QStringLiteral("The account file %1 is a link to a file that does not exist.").arg(file);
    if (info.isDir())
        return QStringLiteral("The account file %1 is a folder, not a file.").arg(file);
    if (!info.isFile())
        return QStringLiteral("The account file %1 is not an ordinary file.").arg(file);
    if (!info.isReadable())
        return QStringLiteral("The account file %1 cannot be read: Permission denied.").arg(file);
    return QString();
}

// verb: "is" for a file read, "would be" for one about to be written.
QString longLine(const QString& file, const AccountValues& values, const char* verb) {
    const QByteArray* const lines[] = {&values.Server, &values.Login, &values.Password};
    for (int n = 0; n < 3; ++n) {
        if (lines[n]->size() > MaxLineBytes)
            return QStringLiteral("Line %1 of the account file %2 %3 longer than %4 bytes.")
                .arg(n + 1)
                .arg(file, QLatin1StringView(verb))
                .arg(MaxLineBytes);
    }
    return QString();
}

// The file's bytes; the result is Ok, Missing or Unreadable, its values not yet filled.
ReadResult readBytes(const QString& folder, QByteArray& bytes) {
    ReadResult result;
    const QString file = path(folder);
    const QFileInfo info(file);
    if (!info.exists() && !info.isSymLink())
        return result;
    result.status = ReadResult::Unreadable;
    result.reason = unusable(file, info);
    if (!result.reason.isEmpty())
        return result;
    // Opened without blocking and checked again on what was opened: a FIFO
    // put in its place since would otherwise hang the start.
    PrivateFile::Read read = PrivateFile::read(file, QStringLiteral("The account file"), MaxFileBytes,
                                               {.followLinks = true, .ownerOnly = false});
    bytes = std::move(read.bytes);
    switch (read.outcome) {
    case PrivateFile::Read::Absent:
        result.status = ReadResult::Missing;
        break;
    case PrivateFile::Read::Ok:
        result.status = ReadResult::Ok;
        result.reason.clear();
        break;
    default:
        result.reason = read.reason;
        break;
    }
    return result;
}

// Why a value cannot go into the file, or empty.
QString unwritable(const QString& file, const AccountLines::Change& change) {
    const std::optional<QByteArray>* const lines[] = {&change.server, &change.login, &change.password};
    for (int n = 0; n < 3; ++n) {
        if (lines[n]->has_value() && (lines[n]->value().contains('\r') || lines[n]->value().contains('\n')))
            return QStringLiteral("Line %1 of the account file %2 would hold a line break.")
                .arg(n + 1)
                .arg(file);
    }
    for (const auto& [name, value] : change.settings) {
        if (!AccountSettings::isValidName(name))
            return QStringLiteral("A setting of the account file %1 would have an invalid name.").arg(file);
        if (value && (value->contains('\r') || value->contains('\n')))
            return QStringLiteral("The setting %1 of the account file %2 would hold a line break.")
                .arg(QString::fromLatin1(name), file);
    }
    return QString();
}

} // namespace

ReadResult read(const QString& folder) {
    QByteArray bytes;
    const WipeOnExit wipeBytes(bytes); // the values are copies; this one held the plain password too
    ReadResult result = readBytes(folder, bytes);
    if (result.status != ReadResult::Ok)
        return result;
    const AccountValues values = parse(bytes);
    if (const QString tooLong = longLine(path(folder), values, "is"); !tooLong.isEmpty()) {
        result.status = ReadResult::Unreadable;
        result.reason = tooLong;
        return result;
    }
    result.values = values;
    result.settings = AccountSettings::parse(bytes);
    return result;
}

QString write(const QString& folder, const AccountValues& lines) {
    return update(folder,
                  {.server = lines.Server, .login = lines.Login, .password = lines.Password, .settings = {}});
}

QString update(const QString& folder, const AccountLines::Change& change) {
    const QString file = path(folder);
    const QString leftAlone = QStringLiteral(" It was left as it is.");
    // What cannot be read is not replaced either: it may hold what the user
    // still needs, and only a readable file was ever shown to them.
    QByteArray old;
    const WipeOnExit wipeOld(old);
    const ReadResult prior = readBytes(folder, old);
    if (prior.status == ReadResult::Unreadable)
        return prior.reason + leftAlone;
    AccountValues held = parse(old);
    const WipeOnExit wipeHeld(held.Password);
    if (const QString tooLong = longLine(file, held, "is"); !tooLong.isEmpty())
        return tooLong + leftAlone;
    if (const QString why = unwritable(file, change); !why.isEmpty())
        return why + leftAlone;

    QByteArray bytes = AccountLines::apply(old, change);
    const WipeOnExit wipeBytes(bytes);
    if (bytes.size() > MaxFileBytes)
        return QStringLiteral("The account file %1 would be larger than %2 bytes.")
                   .arg(file)
                   .arg(MaxFileBytes) +
               leftAlone;
    if (const QString tooLong = longLine(file, parse(bytes), "would be"); !tooLong.isEmpty())
        return tooLong + leftAlone;

    // QSaveFile writes a temporary file beside the old one and renames it over
    // only when everything reached the disk, so a failure keeps the old file.
    // Unbuffered: QSaveFile forgets an error met while flushing its buffer at
    // commit, so a short write (disk full) would pass for success.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return QStringLiteral("The account file %1 cannot be written: %2.").arg(file, out.errorString());
    // A new file would get the umask's mode and a replaced one the old mode;
    // the password line is for this user only either way.
    if (!out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        const QString reason = out.errorString();
        out.cancelWriting();
        return QStringLiteral("The account file %1 cannot be made private: %2.").arg(file, reason);
    }
    const qint64 written = out.write(bytes);
    if (written != bytes.size()) {
        // A short write carries no error of its own.
        const QString reason = written < 0
                                   ? out.errorString()
                                   : QStringLiteral("only %1 of %2 bytes were written; the disk may be full")
                                         .arg(written)
                                         .arg(bytes.size());
        out.cancelWriting();
        return QStringLiteral("The account file %1 cannot be written: %2.").arg(file, reason);
    }
    if (!out.commit())
        return QStringLiteral("The account file %1 cannot be written: %2.").arg(file, out.errorString());
    return QString();
}

} // namespace AccountFile
