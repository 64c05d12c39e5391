#include "OtherUser.h"

#include <QDir>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>

// Both executables are started as another user with core dumps allowed by the
// shell, then crashed: no core file, and the kernel treats them as not
// dumpable. A plain program started the same way shows that the test would
// see a core if one came.
class TestHardening : public QObject {
    Q_OBJECT
private slots:
    void noCoreDumps_data();
    void noCoreDumps();
};

namespace {

// Who owns /proc/PID/status: the process's own user, or root when the
// process is not dumpable (the kernel's sign of PR_SET_DUMPABLE 0).
int statusOwner(qint64 pid) {
    struct stat st {};
    const QByteArray path = "/proc/" + QByteArray::number(pid) + "/status";
    return ::stat(path.constData(), &st) == 0 ? int(st.st_uid) : -1;
}

QByteArray coreLimit(qint64 pid) {
    QFile limits(QStringLiteral("/proc/%1/limits").arg(pid));
    if (!limits.open(QIODevice::ReadOnly))
        return "<none>";
    for (const QByteArray& line : limits.readAll().split('\n')) {
        if (line.startsWith("Max core file size"))
            return line.mid(26).simplified();
    }
    return "<none>";
}

} // namespace

void TestHardening::noCoreDumps_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("protectedProcess");
    QTest::newRow("quillmere") << QStringLiteral(QUILLMERE_EXE) << true;
    QTest::newRow("quillmere-fetch") << QStringLiteral(FETCH_EXE) << true;
    QTest::newRow("unprotected sleep, for comparison") << QStringLiteral("/bin/sleep") << false;
}

void TestHardening::noCoreDumps() {
    QFETCH(QString, program);
    QFETCH(bool, protectedProcess);
    const std::optional<OtherUser> nobody = OtherUser::nobody();
    if (!nobody)
        QSKIP("runs the programs as nobody, which needs root (CI runs as root)");
    QFile pattern("/proc/sys/kernel/core_pattern");
    QVERIFY(pattern.open(QIODevice::ReadOnly));
    const bool coresLandInFolder = !pattern.readAll().startsWith('|');

    QTemporaryDir base;
    QVERIFY(base.isValid());
    QVERIFY(QFile::setPermissions(base.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                   QFile::ReadOther | QFile::ExeOther));
    // The program's own folder (no account.dat there) is also where it runs
    // and where a core file would go.
    const QString folder = base.filePath("run");
    QVERIFY(QDir().mkdir(folder));
    const QString copy = folder + '/' + QFileInfo(program).fileName();
    QVERIFY(QFile::copy(program, copy));
    QVERIFY(nobody->own(folder));

    QTcpServer silent; // accepts the fetch tool and never says a word
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    QStringList arguments;
    if (program.endsWith("quillmere-fetch"))
        arguments = QStringList{"--host", "127.0.0.1", "--port", QString::number(silent.serverPort()),
                                "--user", "u",         "--pass", "p"};
    else if (!protectedProcess)
        arguments = QStringList{"600"};

    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", folder);
    env.insert("TMPDIR", folder);
    env.remove("XDG_RUNTIME_DIR");
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(folder);
    const QStringList command = nobody->run(
        "/bin/sh", QStringList{"-c", "ulimit -c unlimited && exec \"$0\" \"$@\"", copy} + arguments);
    process.start(command.first(), command.mid(1));
    QVERIFY(process.waitForStarted());
    const qint64 pid = process.processId();

    // Wait until the program is well past its start.
    QByteArray err;
    if (program.endsWith("quillmere-fetch")) {
        QVERIFY(silent.waitForNewConnection(30000));
    } else if (protectedProcess) {
        QVERIFY(QTest::qWaitFor(
            [&] {
                err += process.readAllStandardError();
                return err.contains("Database file 'account.dat' not found!");
            },
            30000));
    } else {
        QVERIFY(QTest::qWaitFor(
            [&] {
                QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
                return comm.open(QIODevice::ReadOnly) && comm.readAll() == "sleep\n";
            },
            30000));
    }
    const int owner = statusOwner(pid);
    const QByteArray limit = coreLimit(pid);
    ::kill(pid_t(pid), SIGSEGV);
    QVERIFY(process.waitForFinished(30000));

    const QStringList cores = QDir(folder).entryList({"core*"}, QDir::Files);
    if (protectedProcess) {
        QCOMPARE(owner, 0);
        QCOMPARE(limit, QByteArray("0 0 bytes"));
        QCOMPARE(cores, QStringList());
    } else {
        QCOMPARE(owner, int(nobody->uid));
        QCOMPARE(limit, QByteArray("unlimited unlimited bytes"));
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
        if (!coresLandInFolder)
            QSKIP("core_pattern hands cores to a program, so none lands in the folder to compare with");
        QCOMPARE(cores.size(), 1);
    }
}

QTEST_GUILESS_MAIN(TestHardening)
#include "tst_hardening.moc"
