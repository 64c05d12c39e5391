#pragma once

#include <QByteArrayList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <functional>

// The real program as a session runs it: its own copy beside its account,
// the window offscreen, private runtime, state and config folders, and the
// clock of libfaketime, which the driver moves through a timestamp file.
// Seen from outside only: its standard error, /proc/PID and its files.
class SoakProgram : public QObject {
    Q_OBJECT
public:
    struct Line {
        qint64 at = 0; // simulated ms
        int run = 0;
        QByteArray text;
    };
    using Clock = std::function<qint64()>; // simulated ms since the epoch

    SoakProgram(const QString& folder, const QString& executable, const QString& faketimeLibrary,
                Clock clock);
    ~SoakProgram() override;

    QString folder() const { return m_folder; }
    QString statePath() const { return m_folder + QStringLiteral("/state/quillmere/state"); }
    QString stateFolder() const { return m_folder + QStringLiteral("/state/quillmere"); }

    // The simulated time the program sees from now on.
    void setTime(qint64 simulatedMs);
    qint64 now() const; // simulated ms

    bool start(const QStringList& arguments); // false: it did not start
    // SIGTERM, as at the end of a session; true when it ended within the wait.
    bool stop(int waitMs = 10000);
    bool running() const { return m_process && m_process->state() == QProcess::Running; }
    qint64 pid() const { return m_process ? m_process->processId() : 0; }
    int run() const { return m_run; }

    // /proc/PID/status figure in KiB ("VmRSS:", "VmHWM:"), -1 if unknown.
    long statusKiB(const char* name) const;
    // CPU time of all its threads so far in ns (/proc/PID/task/*/schedstat,
    // finer than the clock ticks of /proc/PID/stat), -1 if unknown.
    long long cpuNs() const;

    QList<Line> lines; // standard error, line by line
    int exits = 0;     // runs that ended other than by stop()

private:
    void readErrors();

    QString m_folder;
    QString m_program;
    QString m_faketimeFile;
    QProcessEnvironment m_env;
    Clock m_realClock;
    qint64 m_offsetMs = 0;
    QProcess* m_process = nullptr;
    QByteArray m_partial;
    int m_run = 0;
    bool m_stopping = false;
};
