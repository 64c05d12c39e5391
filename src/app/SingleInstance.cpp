#include "SingleInstance.h"

#include "platform/PrivateFile.h"
#include "platform/UserFolders.h"

#include <QDir>
#include <QStringList>

SingleInstance::SingleInstance(const QString& name) {
    const QString folder = lockFolder(&m_problem);
    if (!folder.isEmpty())
        m_path = folder + QLatin1Char('/') + name + QStringLiteral(".lock");
}

QString SingleInstance::lockFolder(QString* problem) {
    QStringList refused;
    const auto usable = [&](const QString& folder) {
        const QString why = PrivateFile::checkOwnFolder(folder);
        if (!why.isEmpty())
            refused << why;
        return why.isEmpty();
    };
    // Elsewhere another user could put a lock in the way, or read ours.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
        refused << QStringLiteral("XDG_RUNTIME_DIR is not set");
    else if (!QDir::isAbsolutePath(runtime))
        refused << QStringLiteral("XDG_RUNTIME_DIR (%1) is not an absolute path").arg(runtime);
    else if (usable(runtime))
        return QDir::cleanPath(runtime);

    const QString temporary = QDir::tempPath() + QStringLiteral("/quillmere-") + PrivateFile::userId();
    if (const QString why = PrivateFile::makeFolder(temporary); !why.isEmpty())
        refused << why;
    else if (usable(temporary))
        return temporary;

    const UserFolders::Place cache = UserFolders::cacheHome();
    if (cache.path.isEmpty()) {
        refused << cache.problem;
    } else {
        const QString folder = cache.path + QStringLiteral("/quillmere");
        if (const QString why = PrivateFile::makeFolder(folder); !why.isEmpty())
            refused << why;
        else if (usable(folder))
            return folder;
    }
    if (problem)
        *problem = QStringLiteral("No folder will do for the lock that keeps a second copy from "
                                  "starting: %1.")
                       .arg(refused.join(QStringLiteral("; ")));
    return QString();
}

SingleInstance::Result SingleInstance::tryAcquire() {
    if (m_path.isEmpty())
        return Result::NoPlace;
    m_lock = std::make_unique<QLockFile>(m_path);
    // Age alone must not make a lock stale: the first copy may run for days.
    // A lock whose owner process is gone is still detected and taken over.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0))
        return Result::Acquired;
    if (m_lock->error() != QLockFile::LockFailedError) {
        m_problem = QStringLiteral("The lock %1 cannot be made.").arg(m_path);
        return Result::NoPlace;
    }
    // QLockFile keeps a lock it cannot read: one left empty by a copy that
    // died before it wrote its number, or garbage. Removing it takes the
    // lock's flock() first, so a live copy's lock is never removed.
    qint64 pid = 0;
    QString host;
    QString application;
    if (!m_lock->getLockInfo(&pid, &host, &application) && m_lock->removeStaleLockFile() &&
        m_lock->tryLock(0))
        return Result::Acquired;
    return Result::Busy;
}
