#include "AccountFile.h"

#include "SecretKey.h"
#include "platform/PrivateFile.h"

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
    const qsizetype size = bytes.size();
    qsizetype start = 0;
    for (QByteArray* field : fields) {
        if (start >= size)
            break;
        const qsizetype cr = bytes.indexOf('\r', start);
        const qsizetype end = cr < 0 ? size : cr;
        *field = bytes.mid(start, end - start);
        if (cr < 0)
            break;
        start = cr + 1;
        if (start < size && bytes.at(start) == '\n')
            ++start;
    }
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

} // namespace

ReadResult read(const QString& folder) {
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
    PrivateFile::Read bytes = PrivateFile::read(file, QStringLiteral("The account file"), MaxFileBytes,
                                                {.followLinks = true, .ownerOnly = false});
    switch (bytes.outcome) {
    case PrivateFile::Read::Absent:
        result.status = ReadResult::Missing;
        return result;
    case PrivateFile::Read::Ok:
        break;
    default:
        result.reason = bytes.reason;
        return result;
    }
    const AccountValues values = parse(bytes.bytes);
    wipe(bytes.bytes); // the values are copies; this one held the plain password too
    if (const QString tooLong = longLine(file, values, "is"); !tooLong.isEmpty()) {
        result.reason = tooLong;
        return result;
    }
    result.status = ReadResult::Ok;
    result.values = values;
    return result;
}

QString write(const QString& folder, const AccountValues& lines) {
    const QString file = path(folder);
    // What cannot be read is not replaced either: it may hold what the user
    // still needs, and only a readable file was ever shown to them.
    if (const ReadResult old = read(folder); old.status == ReadResult::Unreadable)
        return old.reason + QStringLiteral(" It was left as it is.");
    if (const QString tooLong = longLine(file, lines, "would be"); !tooLong.isEmpty())
        return tooLong + QStringLiteral(" It was left as it is.");

    QByteArray bytes;
    bytes.reserve(lines.Server.size() + lines.Login.size() + lines.Password.size() + 6);
    bytes += lines.Server;
    bytes += "\r\n";
    bytes += lines.Login;
    bytes += "\r\n";
    bytes += lines.Password;
    bytes += "\r\n";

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
