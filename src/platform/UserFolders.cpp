#include "UserFolders.h"

#include "PrivateFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace UserFolders {

namespace {

bool isAbsolute(const QString& path) {
    return !path.isEmpty() && QDir::isAbsolutePath(path);
}

Place place(const char* variable, const char* underHome) {
    const QString own = qEnvironmentVariable(variable);
    if (isAbsolute(own))
        return {QDir::cleanPath(own), QString()};
    const QString home = qEnvironmentVariable("HOME");
    // A HOME of "/home/user/" with ".cache" gives "/home/user/.cache".
    if (isAbsolute(home))
        return {QDir::cleanPath(home) + QLatin1Char('/') + QLatin1StringView(underHome), QString()};
    // An unset HOME and an empty one get the same message.
    return {QString(), home.isEmpty()
                           ? QStringLiteral("HOME is not set, so there is no folder of yours to use.")
                           : QStringLiteral("HOME (%1) is not an absolute path, so there is no folder of "
                                            "yours to use.")
                                 .arg(home)};
}

// A program installed for every user: its folder is no place for one user's
// account, even for root, who may write there.
bool isSystemProgramFolder(const QString& canonical) {
    static const char* const folders[] = {
        "/usr/bin",       "/bin",       "/usr/sbin",       "/sbin",
        "/usr/local/bin", "/usr/games", "/usr/local/sbin", "/usr/local/games"};
    for (const char* folder : folders) {
        const QString system = QFileInfo(QString::fromLatin1(folder)).canonicalFilePath();
        if (!system.isEmpty() && system == canonical)
            return true;
    }
    return false;
}

bool userMayWrite(const QString& folder) {
#ifdef Q_OS_UNIX
    // access() asks the kernel: modes, ACLs and a read-only mount alike.
    return ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0;
#else
    // Windows: the folder's ACL, as Qt reads it.
    return QFileInfo(folder).isWritable();
#endif
}

} // namespace

QString accountFolder(const QString& programFolder) {
    const QString canonical = QFileInfo(programFolder).canonicalFilePath();
    if (!canonical.isEmpty() && !isSystemProgramFolder(canonical) && userMayWrite(canonical))
        return programFolder;
    const Place config = configHome();
    if (config.path.isEmpty())
        return programFolder;
    // Made now, for the user alone, so that the first Save finds it. Should
    // that fail, Save says why.
    const QString folder = config.path + QStringLiteral("/quillmere");
    if (!QFileInfo::exists(folder))
        PrivateFile::makeFolder(folder);
    return folder;
}

Place configHome() {
    return place("XDG_CONFIG_HOME", ".config");
}

Place cacheHome() {
    return place("XDG_CACHE_HOME", ".cache");
}

Place stateHome() {
    return place("XDG_STATE_HOME", ".local/state");
}

} // namespace UserFolders
