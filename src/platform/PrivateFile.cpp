/*
 * Reads and creates a user's private files and folders with plain POSIX calls. The reader opens
 * first, judges the open descriptor and then reads under a byte limit. Both ways of creating a
 * file share one routine; the second has it write to a temporary name and then links the finished
 * file into place. Failures come back as sentences for the user, mostly built from errno.
 */
#include "PrivateFile.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// POSIX only. Windows: CreateFileW with FILE_FLAG_OPEN_REPARSE_POINT instead
// of O_NOFOLLOW and CREATE_NEW instead of O_EXCL, GetSecurityInfo() for the
// owner SID and the DACL instead of st_uid and the mode bits.
#if !defined(Q_OS_UNIX)
#error "PrivateFile needs a Windows counterpart (see the comment above)"
#endif

namespace PrivateFile {

namespace {

QString lastError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

QString octal(mode_t mode) {
    // The mask drops the file type bits that st_mode carries as well: 0100640 gives "0640".
    return QStringLiteral("%1").arg(uint(mode & 07777), 4, 8, QLatin1Char('0'));
}

// Why a stat result is no file of this user's alone, or empty.
QString untrusted(const struct stat& st, Rules rules) {
    // The type is tested under all rules; only the owner and mode tests further down are optional.
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("is a folder, not a file");
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("is not a regular file");
    if (!rules.ownerOnly)
        return QString();
    if (st.st_uid != ::geteuid())
        return QStringLiteral("belongs to another user (uid %1)").arg(st.st_uid);
    // One bit for group or others is enough: 0640 and 0601 are refused, 0600 and 0400 pass.
    if (st.st_mode & (S_IRWXG | S_IRWXO))
        return QStringLiteral("can be read or changed by other users (mode %1); it must be yours alone "
                              "(mode 0600)")
            .arg(octal(st.st_mode));
    return QString();
}

// write() may take fewer bytes than asked, so the loop moves on by what was taken. Empty input
// makes no call and succeeds. On false, errno tells why, and part of the data may already be in
// the file.
bool writeAll(int fd, const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, std::size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of zero bytes sets no errno, so one is supplied for the caller's message.
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        data += n;
        left -= n;
    }
    return true;
}

} // namespace

Read read(const QString& path, const QString& what, qsizetype maxBytes, Rules rules) {
    // Starts as Absent with no reason and no bytes, which is what the ENOENT case returns.
    Read result;
    const auto fail = [&](Read::Outcome outcome, const QString& why) {
        result.outcome = outcome;
        // All three values go in with one arg() call, so a "%1" inside a path is not taken for a
        // place marker.
        result.reason = QStringLiteral("%1 %2 %3.").arg(what, path, why);
        return result;
    };
    const QByteArray native = QFile::encodeName(path);
    int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    // O_NOFOLLOW covers the last component only; links among the parent folders are still
    // followed.
    if (!rules.followLinks)
        flags |= O_NOFOLLOW;
    const int fd = ::open(native.constData(), flags);
    if (fd < 0) {
        if (errno == ENOENT)
            return result;
        // With O_NOFOLLOW this error means a link at the path. When links are followed it means
        // too many of them, an ordinary failure.
        if (errno == ELOOP && !rules.followLinks)
            return fail(Read::Untrusted, QStringLiteral("is a symbolic link; only a regular file is used"));
        return fail(Read::Failed, QStringLiteral("cannot be opened: %1").arg(lastError()));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Taken before close(), which may set errno itself.
        const QString why = lastError();
        ::close(fd);
        return fail(Read::Failed, QStringLiteral("cannot be read: %1").arg(why));
    }
    if (const QString why = untrusted(st, rules); !why.isEmpty()) {
        ::close(fd);
        return fail(Read::Untrusted, why);
    }
    const QString tooLarge = QStringLiteral("is larger than %1 bytes").arg(maxBytes);
    // Refuses before the buffer is allocated. The size is only a first answer; the count of bytes
    // read decides below.
    if (st.st_size > maxBytes) {
        ::close(fd);
        return fail(Read::TooLarge, tooLarge);
    }
    // One byte more than allowed tells a file that grew since fstat.
    result.bytes.resize(maxBytes + 1);
    // With maxBytes 100 the buffer holds 101: a file of 100 bytes ends with got at 100 and passes,
    // while 101 means too large.
    qsizetype got = 0;
    while (got < result.bytes.size()) {
        const ssize_t n = ::read(fd, result.bytes.data() + got, std::size_t(result.bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const QString why = lastError();
            ::close(fd);
            // fail() returns the result with its bytes, so what was read so far is zeroed and
            // dropped first.
            result.bytes.fill('\0');
            result.bytes.clear();
            return fail(Read::Failed, QStringLiteral("cannot be read: %1").arg(why));
        }
        if (n == 0)
            break;
        got += n;
    }
    ::close(fd);
    if (got > maxBytes) {
        result.bytes.fill('\0');
        result.bytes.clear();
        return fail(Read::TooLarge, tooLarge);
    }
    result.bytes.truncate(got);
    result.outcome = Read::Ok;
    return result;
}

namespace {

QString create(const QString& path, const QString& what, const QByteArray& bytes, bool sync) {
    const QByteArray native = QFile::encodeName(path);
    // O_EXCL makes the test for an existing name and the creation one step; even a dangling link
    // counts as existing. The umask can only take bits away from 0600.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    if (fd < 0) {
        if (errno == EEXIST)
            return QStringLiteral("%1 %2 already exists; it was left as it is.").arg(what, path);
        return QStringLiteral("%1 %2 cannot be created: %3.").arg(what, path, lastError());
    }
    const bool ok = writeAll(fd, bytes) && (!sync || ::fsync(fd) == 0);
    const QString why = ok ? QString() : lastError();
    // close() can report a write error that came late, so its result counts too.
    const bool closed = ::close(fd) == 0;
    if (ok && closed)
        return QString();
    // Made by this call, so it may go: half a file is worse than none.
    ::unlink(native.constData());
    return QStringLiteral("%1 %2 cannot be written: %3.").arg(what, path, ok ? lastError() : why);
}

} // namespace

QString createNew(const QString& path, const QString& what, const QByteArray& bytes) {
    return create(path, what, bytes, false);
}

QString createNewWhole(const QString& path, const QString& what, const QByteArray& bytes) {
    // The temporary name lies in the same folder, since link() cannot cross file systems. The
    // random number keeps concurrent calls apart.
    const QString temporary =
        QStringLiteral("%1.new-%2").arg(path).arg(QRandomGenerator::system()->generate64(), 16, 16);
    // Synced first, so that what is linked into place is whole even after a crash.
    if (QString error = create(temporary, what, bytes, true); !error.isEmpty())
        return error;
    const QByteArray from = QFile::encodeName(temporary);
    // link() never replaces what is at the path, unlike rename().
    const bool linked = ::link(from.constData(), QFile::encodeName(path).constData()) == 0;
    // Kept because unlink() may change errno. The temporary name goes either way; after a
    // successful link the file lives on under the path.
    const int linkError = errno;
    ::unlink(from.constData());
    if (linked)
        return QString();
    if (linkError == EEXIST)
        return QStringLiteral("%1 %2 already exists; it was left as it is.").arg(what, path);
    return QStringLiteral("%1 %2 cannot be created: %3.")
        .arg(what, path, QString::fromLocal8Bit(std::strerror(linkError)));
}

QString makeFolder(const QString& path) {
    const QString absolute = QDir::cleanPath(QDir(path).absolutePath());
    // Starts behind the root slash: "/a/b/c" makes "/a", then "/a/b", then, with no slash left,
    // the whole path.
    for (qsizetype slash = absolute.indexOf(QLatin1Char('/'), 1);;
         slash = absolute.indexOf(QLatin1Char('/'), slash + 1)) {
        const QString prefix = slash < 0 ? absolute : absolute.left(slash);
        // An existing name is passed over whatever it is. A plain file in the middle makes the
        // next mkdir() fail; one at the end is caught by stat() below.
        if (::mkdir(QFile::encodeName(prefix).constData(), S_IRWXU) != 0 && errno != EEXIST)
            return QStringLiteral("The folder %1 cannot be created: %2.").arg(prefix, lastError());
        if (slash < 0)
            break;
    }
    struct stat st {};
    // stat() follows links, so a link to a folder is accepted here, unlike in checkOwnFolder().
    if (::stat(QFile::encodeName(absolute).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return QStringLiteral("%1 is not a folder.").arg(absolute);
    return QString();
}

QString checkOwnFolder(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("%1: %2").arg(path, lastError());
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("%1 is a symbolic link").arg(path);
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("%1 is not a folder").arg(path);
    if (st.st_uid != ::geteuid())
        return QStringLiteral("%1 belongs to another user (uid %2)").arg(path).arg(st.st_uid);
    // An exact match: 0755 is refused, and so are 0500 and a sticky 1700.
    if ((st.st_mode & 07777) != S_IRWXU)
        return QStringLiteral("%1 has mode %2, not 0700").arg(path, octal(st.st_mode));
    return QString();
}

QString othersMayRead(int descriptor, const QString& path, const QString& what) {
    struct stat st {};
    // Only the read bits count: 0640 warns, 0620 does not. A descriptor that cannot be examined,
    // or is no regular file, gives no warning.
    if (::fstat(descriptor, &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & (S_IRGRP | S_IROTH)))
        return QString();
    return QStringLiteral("%1 %2 may be read by group or others (mode %3); chmod 600 it.")
        .arg(what, path, octal(st.st_mode));
}

QString userId() {
    // The effective id, the same one the ownership checks compare with.
    return QString::number(::geteuid());
}

} // namespace PrivateFile
