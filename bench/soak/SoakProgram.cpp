/*
 * Runs a copy of the executable as a child process in a private folder, under a clock that the
 * caller can shift. The constructor lays out the folders and the environment, start() launches the
 * child in them, and stop() ends it. The offset set by setTime() is shared: the child reads it
 * from a file, and now() adds it to the real clock. Standard error is cut into lines stamped with
 * that simulated time and the run number, while memory and CPU figures come from /proc while the
 * child runs.
 */
#include "SoakProgram.h"

#include "ProcStatus.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <csignal>
#include <fstream>

SoakProgram::SoakProgram(const QString& folder, const QString& executable, const QString& faketimeLibrary,
                         Clock clock)
    : m_folder(folder), m_program(folder + QStringLiteral("/bin/quillmere")),
      m_faketimeFile(folder + QStringLiteral("/faketime")), m_realClock(std::move(clock)) {
    QDir().mkpath(folder + QStringLiteral("/bin"));
    // QFile::copy does not overwrite, so a copy left by an earlier run has to go first.
    QFile::remove(m_program);
    QFile::copy(executable, m_program);
    for (const char* sub : {"home", "config", "state"})
        QDir().mkpath(folder + u'/' + QLatin1String(sub));
    const QString runtime = folder + QStringLiteral("/runtime");
    QDir().mkpath(runtime);
    // The XDG rules want the runtime folder open to its owner alone, mode 0700.
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    setTime(m_realClock());

    m_env = QProcessEnvironment::systemEnvironment();
    m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    m_env.insert(QStringLiteral("HOME"), folder + QStringLiteral("/home"));
    m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), folder + QStringLiteral("/config"));
    m_env.insert(QStringLiteral("XDG_STATE_HOME"), folder + QStringLiteral("/state"));
    m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    // One zone without summer time: every day has 96 quarters.
    m_env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    m_env.insert(QStringLiteral("LD_PRELOAD"), faketimeLibrary);
    m_env.insert(QStringLiteral("FAKETIME_TIMESTAMP_FILE"), m_faketimeFile);
    // Read at every look at the clock, so that a jump is seen at once.
    m_env.insert(QStringLiteral("FAKETIME_NO_CACHE"), QStringLiteral("1"));
    // An instrumented build would otherwise refuse a library loaded before its runtime.
    const QString asan = m_env.value(QStringLiteral("ASAN_OPTIONS"));
    m_env.insert(QStringLiteral("ASAN_OPTIONS"),
                 asan + (asan.isEmpty() ? "" : ":") + QStringLiteral("verify_asan_link_order=0"));
}

SoakProgram::~SoakProgram() {
    if (running()) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
}

void SoakProgram::setTime(qint64 simulatedMs) {
    m_offsetMs = simulatedMs - m_realClock();
    // Replaced whole: a half-written file would be read as no offset at all.
    QSaveFile file(m_faketimeFile);
    if (file.open(QIODevice::WriteOnly)) {
        // libfaketime needs an explicit sign; number() writes the minus itself, so just the plus
        // is added. An offset of 3000000 ms becomes "+3000.000s".
        file.write(
            QByteArray::number(double(m_offsetMs) / 1000.0, 'f', 3).prepend(m_offsetMs >= 0 ? "+" : "") +
            "s\n");
        file.commit();
    }
}

qint64 SoakProgram::now() const {
    return m_realClock() + m_offsetMs;
}

bool SoakProgram::start(const QStringList& arguments) {
    if (running())
        return true;
    delete m_process;
    m_process = new QProcess(this);
    m_process->setProcessEnvironment(m_env);
    m_process->setProgram(m_program);
    m_process->setArguments(arguments);
    m_process->setStandardOutputFile(QProcess::nullDevice());
    // Counted before the process starts, so its lines carry the new number; the first run is 1.
    ++m_run;
    connect(m_process, &QProcess::readyReadStandardError, this, &SoakProgram::readErrors);
    connect(m_process, &QProcess::finished, this, [this] {
        // Fetches what is still buffered before the exit is counted.
        readErrors();
        if (!m_stopping)
            ++exits;
    });
    m_stopping = false;
    m_process->start();
    return m_process->waitForStarted(10000);
}

bool SoakProgram::stop(int waitMs) {
    if (!running())
        return true;
    // Set before the signal, because the finished handler runs inside waitForFinished and would
    // otherwise count this as an unexpected exit.
    m_stopping = true;
    ::kill(pid_t(m_process->processId()), SIGTERM);
    const bool ended = m_process->waitForFinished(waitMs);
    // A child that outlasts the wait is killed, and the caller learns of it from the false result.
    if (!ended) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
    readErrors();
    return ended;
}

void SoakProgram::readErrors() {
    if (!m_process)
        return;
    // A read may end in mid-line; the rest stays in m_partial until its newline comes. The time
    // stamped is that of reading, not of writing.
    m_partial += m_process->readAllStandardError();
    qsizetype end;
    while ((end = m_partial.indexOf('\n')) >= 0) {
        lines.append(Line{now(), m_run, m_partial.left(end)});
        m_partial.remove(0, end + 1);
    }
}

long SoakProgram::statusKiB(const char* name) const {
    return running() ? ::statusKiB(name, "/proc/" + std::to_string(pid()) + "/status") : -1;
}

long long SoakProgram::cpuNs() const {
    if (!running())
        return -1;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid());
    long long total = 0;
    bool any = false;
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        std::ifstream file(
            QFile::encodeName(tasks + u'/' + task + QStringLiteral("/schedstat")).toStdString());
        // The first field of schedstat is the time spent on the CPU in ns. A thread that ends
        // between the listing and the read leaves -1 and is skipped.
        long long ns = -1;
        if (file >> ns) {
            total += ns;
            any = true;
        }
    }
    return any ? total : -1;
}
