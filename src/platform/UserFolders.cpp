/*
 * Picks a base folder from the environment, read afresh on each call: the variable's own value
 * when it is absolute, else a fixed subfolder of HOME. Nothing is created or looked up on disk.
 */
#include "UserFolders.h"

#include <QDir>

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

} // namespace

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
