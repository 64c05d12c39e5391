#include "Settle.h"
#include "TestFiles.h"
#include "account/PasswordProtection.h"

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
    // configHome: where a saved password's key file goes (no secret store here).
    Copy(const QString& folder, const QString& runtimeDir, const QStringList& arguments = {},
         const QString& configHome = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("XDG_RUNTIME_DIR", runtimeDir);
        // A bus that is not there: with none set, libsecret would start one on the
        // display, and a keyring that asks for a password on it.
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillmere-no-bus");
        if (!configHome.isEmpty())
            env.insert("XDG_CONFIG_HOME", configHome);
        process.setProcessEnvironment(env);
        process.setProgram(folder + "/quillmere");
        process.setArguments(arguments);
        process.start();
    }
    ~Copy() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(Settle::ProgramTimeoutMs);
        }
    }
    bool waitForStderr(const QString& text, int ms = Settle::ProgramTimeoutMs) {
        return QTest::qWaitFor(
            [&] {
                err += process.readAllStandardError();
                return QString::fromUtf8(err).contains(text);
            },
            ms);
    }
    // The id of a visible window of this process whose title matches the
    // pattern, once there is one. A search of its own each time: one search
    // can end (or hang) at an X error when a window goes while it looks.
    QString window(const QString& titlePattern, int ms = Settle::ProgramTimeoutMs) {
        QString id;
        const bool found = QTest::qWaitFor(
            [&] {
                id = findWindow(titlePattern);
                return !id.isEmpty();
            },
            ms);
        return found ? id : QString();
    }
    // The same, now; empty when there is none.
    QString findWindow(const QString& titlePattern) {
        QProcess x;
        x.start("timeout", {"10", "xdotool", "search", "--all", "--onlyvisible", "--pid",
                            QString::number(process.processId()), "--name", titlePattern});
        x.waitForFinished(15000);
        return QString::fromUtf8(x.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts).value(0);
    }
    // What the program is doing, for a failure's message: its state, its
    // standard error, and the names of all its windows.
    QByteArray describe() {
        err += process.readAllStandardError();
        QProcess x;
        x.start("sh", {"-c", "for w in $(xdotool search --all --pid " + QString::number(process.processId()) +
                                 "); do xdotool getwindowname $w; done"});
        x.waitForFinished(Settle::ProgramTimeoutMs);
        return "state " + QByteArray::number(int(process.state())) + ", exit " +
               QByteArray::number(process.exitCode()) + ", stderr: " + err +
               "; windows: " + x.readAllStandardOutput().replace('\n', " | ");
    }
    bool hasWindow(const QString& titlePattern) { return !findWindow(titlePattern).isEmpty(); }
    static bool pressEnter(const QString& window) { return keys(window, {"Return"}); }
    // Keys (xdotool key names) or, after "type", text, in order, to the focused control of window.
    static bool keys(const QString& window, const QStringList& steps) {
        for (const QString& step : steps) {
            QProcess x;
            const QStringList how = step.startsWith("type ")
                                        ? QStringList{"type", "--delay", "20", step.mid(5)}
                                        : QStringList{"key", step};
            x.start("timeout", QStringList{QString::number(Settle::ProgramTimeoutMs / 1000), "xdotool",
                                           "windowfocus", "--sync", window} +
                                   how);
            if (!x.waitForFinished(Settle::ProgramTimeoutMs + 5000) || x.exitCode() != 0)
                return false;
        }
        return true;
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
    void setupWritesTheAccountThenStarts_data();
    void setupWritesTheAccountThenStarts();
    void setupIfMissingOpensTheAssistantOnlyWithoutAnAccount();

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
    QVERIFY(app.process.waitForFinished(Settle::ProgramTimeoutMs));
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
    QVERIFY2(!mainWindow.isEmpty(), first->describe().constData());

    {
        Copy second(folder, m_runtime);
        QVERIFY(second.waitForStderr("Quillmere: Cannot load twice!\nYou've loaded one copy already!"));
        const QString box = second.window("^Quillmere$");
        QVERIFY(!box.isEmpty());
        QVERIFY(!second.hasWindow("DEMO"));
        QVERIFY(Copy::pressEnter(box));
        QVERIFY(second.process.waitForFinished(Settle::ProgramTimeoutMs));
        QCOMPARE(second.process.exitCode(), 0);
    }
    QCOMPARE(first->process.state(), QProcess::Running);
    QVERIFY(first->hasWindow("^Quillmere \\(DEMO\\)$"));
    QVERIFY(first->err.isEmpty() && first->process.readAllStandardError().isEmpty());

    // A copy that died leaves its lock behind; the next start takes it over.
    first->process.kill();
    QVERIFY(first->process.waitForFinished(Settle::ProgramTimeoutMs));
    first.reset();
    Copy third(folder, m_runtime);
    QVERIFY2(!third.window("^Quillmere \\(DEMO\\)$").isEmpty(), third.describe().constData());
    QVERIFY(!QString::fromUtf8(third.process.readAllStandardError()).contains("Cannot load twice"));
}

void TestStartup::setupWritesTheAccountThenStarts_data() {
    QTest::addColumn<QByteArray>("before"); // the account file, or "-" for none
    QTest::addColumn<QStringList>("keys");  // to the assistant, which opens with the focus on the address
    QTest::addColumn<QByteArray>("head");   // the file's first two lines afterwards, or "-" for none
    QTest::addColumn<QByteArray>("tail");   // what follows its third line
    // Address, Enter; server line, login, password (another provider: no choice of the way in), Enter.
    QTest::newRow("no file: Save creates it")
        << QByteArray("-") << QStringList{"type alice@example.org", "Return", "type 127.0.0.1", "Tab", "Tab",
                                          "type first secret",      "Return"}
        << QByteArray("127.0.0.1\r\nalice@example.org\r\n") << QByteArray();
    QTest::newRow("no file: Esc creates none")
        << QByteArray("-") << QStringList{"type alice@example.org", "Escape"} << QByteArray("-")
        << QByteArray();
    // The password box holds the old one: it is typed over.
    QTest::newRow("a file: its values, the password new, saved")
        << QByteArray("127.0.0.1\nalice\nold\nscope=pop\n\ncolour=blue")
        << QStringList{"Return", "Tab", "Tab", "ctrl+a", "type new secret", "Return"}
        << QByteArray("127.0.0.1\r\nalice\r\n") << QByteArray("scope=pop\n\ncolour=blue");
}

// The real program with --setup: the set-up assistant first, then the usual start on
// what is in the file.
void TestStartup::setupWritesTheAccountThenStarts() {
    QFETCH(QByteArray, before);
    QFETCH(QStringList, keys);
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, tail);
    const QString folder = installCopy(before == "-" ? nullptr : &before);
    const QString account = folder + "/account.dat";
    Copy app(folder, m_runtime, {"--setup"}, m_dir->filePath("config"));
    const QString assistant = app.window("^Set up Quillmere$");
    QVERIFY2(!assistant.isEmpty(), app.describe().constData());
    QVERIFY(!app.hasWindow("DEMO"));
    QVERIFY(Copy::keys(assistant, keys));

    if (head == "-") {
        // Nothing written: the usual start finds no file, says where it looked, and ends.
        QVERIFY(
            app.waitForStderr("Quillmere: ERROR: Database file 'account.dat' not found!\nProgram will end.\n"
                              "Looked for: " +
                              account + "\nRun quillmere --setup to create it."));
        QVERIFY(Copy::pressEnter(app.window("^Quillmere$")));
        QVERIFY(app.process.waitForFinished(Settle::ProgramTimeoutMs));
        QCOMPARE(app.process.exitCode(), 1);
        QVERIFY(!QFileInfo::exists(account));
        return;
    }
    // The main window opens on the saved account, without a box about it.
    QVERIFY(!app.window("^Quillmere \\(DEMO\\)$").isEmpty());
    QVERIFY(app.process.state() != QProcess::NotRunning);
    const QByteArray saved = readRaw(account);
    QVERIFY2(saved.startsWith(head) && saved.endsWith("\r\n" + tail), saved.constData());
    const QByteArray line3 = saved.mid(head.size(), saved.size() - head.size() - tail.size() - 2);
    QVERIFY2(line3.startsWith(PasswordProtection::Marker), line3.constData());
    QCOMPARE(modeOf(account), 0600);
    app.err += app.process.readAllStandardError();
    QVERIFY2(!app.err.contains("Error on Account"), app.err.constData());
}

// As the menu entry starts the program: the assistant while there is no
// account, the usual start once there is one.
void TestStartup::setupIfMissingOpensTheAssistantOnlyWithoutAnAccount() {
    const QByteArray account("127.0.0.1\r\nuser\r\nsecret\r\n");
    {
        Copy app(installCopy(&account), m_runtime, {"--setup-if-missing"});
        QVERIFY(!app.window("^Quillmere \\(DEMO\\)$").isEmpty());
        QVERIFY(!app.hasWindow("^Set up Quillmere$"));
    }
    const QString folder = installCopy(nullptr);
    Copy app(folder, m_runtime, {"--setup-if-missing"}, m_dir->filePath("config"));
    const QString assistant = app.window("^Set up Quillmere$");
    QVERIFY(!assistant.isEmpty());
    QVERIFY(!app.hasWindow("DEMO"));
    QVERIFY(Copy::keys(assistant, {"type bob@example.org", "Return", "type 127.0.0.1", "Tab", "Tab",
                                   "type his secret", "Return"}));
    QVERIFY(!app.window("^Quillmere \\(DEMO\\)$").isEmpty());
    QVERIFY(
        readRaw(folder + "/account.dat").startsWith("127.0.0.1\r\nbob@example.org\r\n{quillmere-sealed}"));
    app.err += app.process.readAllStandardError();
    QVERIFY2(!app.err.contains("Error on Account"), app.err.constData());
}

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
