#include "Settle.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

// Starts the real program from a folder of its own and drives its windows on
// the test's X display with xdotool.
class Copy {
public:
    Copy(const QString& folder, const QString& runtimeDir) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("XDG_RUNTIME_DIR", runtimeDir);
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        process.setProcessEnvironment(env);
        process.setProgram(folder + "/quillmere");
        process.start();
    }
    ~Copy() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    bool waitForStderr(const QString& text, int ms = 15000) {
        return QTest::qWaitFor(
            [&] {
                err += process.readAllStandardError();
                return QString::fromUtf8(err).contains(text);
            },
            ms);
    }
    // The id of a visible window of this process whose title matches the pattern.
    QString window(const QString& titlePattern, int seconds = 15) {
        QProcess x;
        x.start("timeout", {QString::number(seconds), "xdotool", "search", "--all", "--sync", "--onlyvisible",
                            "--pid", QString::number(process.processId()), "--name", titlePattern});
        x.waitForFinished((seconds + 5) * 1000);
        return QString::fromUtf8(x.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts).value(0);
    }
    bool hasWindow(const QString& titlePattern) {
        QProcess x;
        x.start("xdotool", {"search", "--all", "--onlyvisible", "--pid", QString::number(process.processId()),
                            "--name", titlePattern});
        x.waitForFinished(10000);
        return !x.readAllStandardOutput().trimmed().isEmpty();
    }
    static bool pressEnter(const QString& window) {
        QProcess x;
        x.start("timeout", {"10", "xdotool", "windowfocus", "--sync", window, "key", "Return"});
        return x.waitForFinished(15000) && x.exitCode() == 0;
    }
    QProcess process;
    QByteArray err;
};

class TestStartup : public QObject {
    Q_OBJECT
private slots:
    void init();
    void missingAccountFileEnds();
    void emptyPasswordWarnsAndStaysOpen();
    void secondCopyIsRefused();

private:
    QString installCopy(const QByteArray* account);
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_runtime;
};

void TestStartup::init() {
    QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "needs an X display (run through with-xvfb.sh)");
    m_dir = std::make_unique<QTemporaryDir>();
    m_runtime = m_dir->filePath("runtime");
    QVERIFY(QDir().mkpath(m_runtime));
    QFile::setPermissions(m_runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QString TestStartup::installCopy(const QByteArray* account) {
    const QString folder = m_dir->filePath(QString("app%1").arg(QDir(m_dir->path()).count()));
    QDir().mkpath(folder);
    QFile::copy(QStringLiteral(QUILLMERE_EXE), folder + "/quillmere");
    if (account)
        writeAccountBytes(folder, *account);
    return folder;
}

void TestStartup::missingAccountFileEnds() {
    Copy app(installCopy(nullptr), m_runtime);
    QVERIFY(app.waitForStderr("Quillmere: ERROR: Database file 'account.dat' not found!\nProgram will end."));
    const QString box = app.window("^Quillmere$");
    QVERIFY(!box.isEmpty());
    QVERIFY(!app.hasWindow("DEMO"));
    QVERIFY(Copy::pressEnter(box));
    QVERIFY(app.process.waitForFinished(10000));
    QCOMPARE(app.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.process.exitCode(), 1);
}

void TestStartup::emptyPasswordWarnsAndStaysOpen() {
    const QByteArray account("127.0.0.1\r\nuser\r\n\r\n");
    Copy app(installCopy(&account), m_runtime);
    QVERIFY(app.waitForStderr("Quillmere: Error on Account data file. Correct it!"));
    QVERIFY(!app.window("^Quillmere \\(DEMO\\)$").isEmpty());
    const QString box = app.window("^Quillmere$");
    QVERIFY(!box.isEmpty());
    QVERIFY(Copy::pressEnter(box));
    // The box is gone: the program has handled the key; had it meant to end, it would be ending now.
    QCOMPARE_SETTLED(!app.hasWindow("^Quillmere$"), app.process.state(), QProcess::Running);
    QVERIFY(app.hasWindow("^Quillmere \\(DEMO\\)$"));
}

void TestStartup::secondCopyIsRefused() {
    const QByteArray account("127.0.0.1\r\nuser\r\nsecret\r\n");
    const QString folder = installCopy(&account);
    auto first = std::make_unique<Copy>(folder, m_runtime);
    const QString mainWindow = first->window("^Quillmere \\(DEMO\\)$");
    QVERIFY(!mainWindow.isEmpty());

    {
        Copy second(folder, m_runtime);
        QVERIFY(second.waitForStderr("Quillmere: Cannot load twice!\nYou've loaded one copy already!"));
        const QString box = second.window("^Quillmere$");
        QVERIFY(!box.isEmpty());
        QVERIFY(!second.hasWindow("DEMO"));
        QVERIFY(Copy::pressEnter(box));
        QVERIFY(second.process.waitForFinished(10000));
        QCOMPARE(second.process.exitCode(), 0);
    }
    QCOMPARE(first->process.state(), QProcess::Running);
    QVERIFY(first->hasWindow("^Quillmere \\(DEMO\\)$"));
    QVERIFY(first->err.isEmpty() && first->process.readAllStandardError().isEmpty());

    // A copy that died leaves its lock behind; the next start takes it over.
    first->process.kill();
    QVERIFY(first->process.waitForFinished(5000));
    first.reset();
    Copy third(folder, m_runtime);
    QVERIFY(!third.window("^Quillmere \\(DEMO\\)$").isEmpty());
    QVERIFY(!QString::fromUtf8(third.process.readAllStandardError()).contains("Cannot load twice"));
}

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
