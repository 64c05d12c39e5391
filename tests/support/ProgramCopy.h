#pragma once

// The real program in a folder of its own, with its account beside it, run
// on the test's X display (QT_QPA_PLATFORM=xcb) and private session bus, with
// a private runtime folder (its lock) and state folder.
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

class ProgramCopy {
public:
    // folder: made if need be; the program is copied there as "quillmere".
    ProgramCopy(const QString& folder, const QString& runtime, const QString& state) : m_folder(folder) {
        QDir().mkpath(folder);
        QFile::copy(QStringLiteral(QUILLMERE_EXE), program());
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert("QT_QPA_PLATFORM", "xcb");
        m_env.insert("XDG_RUNTIME_DIR", runtime);
        m_env.insert("XDG_STATE_HOME", state);
    }
    ~ProgramCopy() {
        for (QProcess* p : m_runs) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
            delete p;
        }
    }
    QString program() const { return m_folder + QStringLiteral("/quillmere"); }
    bool writeAccount(const QByteArray& bytes) const { return writeAccountBytes(m_folder, bytes); }

    // Starts a run of it (the program as given, so an Exec line can name another path).
    QProcess* start(const QString& program, const QStringList& arguments) {
        auto* p = new QProcess;
        p->setProcessEnvironment(m_env);
        p->start(program, arguments);
        m_runs.append(p);
        return p;
    }

private:
    QString m_folder;
    QProcessEnvironment m_env;
    QList<QProcess*> m_runs;
};
