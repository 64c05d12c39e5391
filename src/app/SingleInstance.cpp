#include "SingleInstance.h"

#include <QDir>
#include <QStandardPaths>

SingleInstance::SingleInstance(const QString& name) {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    m_path = dir + QLatin1Char('/') + name + QStringLiteral(".lock");
}

bool SingleInstance::tryAcquire() {
    m_lock = std::make_unique<QLockFile>(m_path);
    // Age alone must not make a lock stale: the first copy may run for days.
    // A lock whose owner process is gone is still detected and taken over.
    m_lock->setStaleLockTime(0);
    return m_lock->tryLock(0);
}
