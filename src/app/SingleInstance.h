#pragma once

#include <QLockFile>
#include <QString>
#include <memory>

// One running copy per user: a lock file in a folder of the user's alone. A
// lock left by a copy that died, and an empty or garbled one nobody holds,
// is taken over.
class SingleInstance {
public:
    explicit SingleInstance(const QString& name = QStringLiteral("quillmere"));

    enum class Result {
        Acquired,
        Busy,    // another copy runs
        NoPlace, // no folder fit for the lock; problem() says why
    };
    Result tryAcquire();

    QString lockPath() const { return m_path; } // empty when there is no place
    QString problem() const { return m_problem; }

    // XDG_RUNTIME_DIR when it is absolute, the user's own and mode 0700; else
    // TMPDIR's quillmere-UID, made 0700 and refused when it is not the user's
    // own with that mode; else the user's cache folder's quillmere. Empty,
    // with the reasons in *problem, when none of them will do.
    static QString lockFolder(QString* problem);

private:
    QString m_path;
    QString m_problem;
    std::unique_ptr<QLockFile> m_lock;
};
