#pragma once

#include <QLockFile>
#include <QString>
#include <memory>

// One running copy per user: a lock file in the user's runtime folder. A lock
// left by a copy that died is taken over.
class SingleInstance {
public:
    explicit SingleInstance(const QString& name = QStringLiteral("quillmere"));
    bool tryAcquire();
    QString lockPath() const { return m_path; }

private:
    QString m_path;
    std::unique_ptr<QLockFile> m_lock;
};
