// Start at login: the Settings item writes and removes the autostart entry;
// the entry validates, and its Exec line, run, starts the real program
// continuous and hidden in the tray of a watcher on the test's private bus.
#include "AccountWindow.h"
#include "BoxRecorder.h"
#include "ProcessRun.h"
#include "ProgramCopy.h"
#include "StatusNotifierWatcher.h"
#include "TestFiles.h"
#include "app/Background.h"
#include "desktop/Autostart.h"
#include "desktop/TrayIcon.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The arguments of an Exec value as a launcher reads them: the string escapes
// first, then the Exec key's own quoting.
QStringList execArguments(const QString& value) {
    QString unescaped;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == u'\\' && i + 1 < value.size()) {
            const QChar next = value[++i];
            unescaped += next == u's' ? QChar(u' ') : next == u'n' ? QChar(u'\n') : next;
        } else {
            unescaped += value[i];
        }
    }
    QStringList arguments;
    QString current;
    bool quoted = false;
    bool any = false;
    for (qsizetype i = 0; i < unescaped.size(); ++i) {
        const QChar c = unescaped[i];
        if (quoted && c == u'\\' && i + 1 < unescaped.size()) {
            current += unescaped[++i];
        } else if (c == u'"') {
            quoted = !quoted;
            any = true;
        } else if (c == u' ' && !quoted) {
            if (any || !current.isEmpty())
                arguments << current.replace(QStringLiteral("%%"), QStringLiteral("%"));
            current.clear();
            any = false;
        } else {
            current += c;
        }
    }
    if (any || !current.isEmpty())
        arguments << current.replace(QStringLiteral("%%"), QStringLiteral("%"));
    return arguments;
}

QString entryLine(const QByteArray& entry, const QByteArray& key) {
    for (const QByteArray& line : entry.split('\n'))
        if (line.startsWith(key + '='))
            return QString::fromUtf8(line.mid(key.size() + 1));
    return QString();
}

QString execLine(const QByteArray& entry) {
    return entryLine(entry, "Exec");
}

// A string value with its escapes undone.
QString stringValue(const QString& value) {
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == u'\\' && i + 1 < value.size()) {
            const QChar next = value[++i];
            out += next == u's'   ? QChar(u' ')
                   : next == u'n' ? QChar(u'\n')
                   : next == u't' ? QChar(u'\t')
                                  : next;
        } else {
            out += value[i];
        }
    }
    return out;
}

} // namespace

class tst_Autostart : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void execQuoting_data();
    void execQuoting();
    void itemWritesAndRemovesTheEntry();
    void commentIsTheMenuEntrys();
    void launcherSkipsTheEntryOnceTheProgramIsGone();
    void entryStartsTheProgramContinuousAndHidden();
    void hiddenWithoutTrayStillShows();

private:
    QAction* item() const { return m_window->findChild<QAction*>(QStringLiteral("mnuStartAtLogin")); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<BoxRecorder> m_boxes;
    std::unique_ptr<frmMain> m_window;
};

void tst_Autostart::initTestCase() {
    QVERIFY2(qEnvironmentVariableIsSet("QUILLMERE_PRIVATE_BUS"),
             "run through tests/support/with-session-bus.sh");
}

void tst_Autostart::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir->path() + "/config home"));
    qputenv("XDG_STATE_HOME", QFile::encodeName(m_dir->path() + "/state"));
    m_boxes = std::make_unique<BoxRecorder>();
}

void tst_Autostart::cleanup() {
    m_window.reset();
    m_boxes.reset();
    m_dir.reset();
}

void tst_Autostart::execQuoting_data() {
    QTest::addColumn<QString>("program");
    QTest::newRow("plain") << "/usr/bin/quillmere";
    QTest::newRow("spaces") << "/opt/my apps/quill mere/quillmere";
    QTest::newRow("quotes, dollar, backtick, backslash") << "/tmp/a \"b\" $HOME `x` back\\slash/quillmere";
    QTest::newRow("percent, not a field code") << "/tmp/100%u/quillmere";
    QTest::newRow("shell characters") << "/tmp/a;b&c|d(e)*?#~'/quillmere";
}

void tst_Autostart::execQuoting() {
    QFETCH(QString, program);
    const QString exec = execLine(Autostart::entryText(program));
    QCOMPARE(execArguments(exec), (QStringList{program, "--continuous", "--hidden"}));
    // TryExec is a path, not a command line: no quotes, only the string escapes.
    QCOMPARE(stringValue(entryLine(Autostart::entryText(program), "TryExec")), program);
    // Written where the test can validate it.
    QVERIFY2(Autostart::enable(program).isEmpty(), qPrintable(Autostart::enable(program)));
    const ProcessRun check = runProcess("desktop-file-validate", {Autostart::entryPath()});
    QVERIFY2(check.exitCode == 0, check.out.constData());
    QVERIFY2(check.out.isEmpty(), check.out.constData());
}

void tst_Autostart::itemWritesAndRemovesTheEntry() {
    m_window = openAccountWindow(m_dir->path(), "127.0.0.1\r\nreader\r\nsecret\r\n", 10000);
    QVERIFY(m_window);
    new Background(m_window.get(), StartOptions{}, 0);
    QVERIFY(item());
    QVERIFY(item()->isCheckable());
    QVERIFY(!item()->isChecked());
    QCOMPARE(item()->text(), QStringLiteral("&Start at login"));

    item()->trigger();
    QVERIFY(item()->isChecked());
    const QString path = m_dir->path() + "/config home/autostart/quillmere.desktop";
    QCOMPARE(Autostart::entryPath(), path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray entry = file.readAll();
    QCOMPARE(execArguments(execLine(entry)),
             (QStringList{QApplication::applicationFilePath(), "--continuous", "--hidden"}));
    QCOMPARE(runProcess("desktop-file-validate", {path}).exitCode, 0);

    item()->trigger();
    QVERIFY(!item()->isChecked());
    QVERIFY(!QFile::exists(path));

    // A file made elsewhere shows when the menu opens.
    QVERIFY(Autostart::enable("/usr/bin/quillmere").isEmpty());
    emit m_window->findChild<QMenu*>(QStringLiteral("mnuSettings"))->aboutToShow();
    QVERIFY(item()->isChecked());
    QVERIFY(m_boxes->texts().isEmpty());
}

void tst_Autostart::commentIsTheMenuEntrys() {
    const QByteArray menu =
        readRaw(qEnvironmentVariable("QUILLMERE_SOURCE_DIR") + "/src/app/quillmere.desktop.in");
    QVERIFY(!entryLine(menu, "Comment").isEmpty());
    QCOMPARE(entryLine(Autostart::entryText("/usr/bin/quillmere"), "Comment"), entryLine(menu, "Comment"));
}

// GLib's launcher, as GNOME's session starts autostart entries: it starts the
// program while it is there (so it reads TryExec's path as written) and
// refuses the entry once it is gone.
void tst_Autostart::launcherSkipsTheEntryOnceTheProgramIsGone() {
    // No "%": GLib looks for the program before it undoes "%%".
    const QString folder = m_dir->path() + "/a \"b\" $HOME back\\slash";
    QVERIFY(QDir().mkpath(folder));
    const QString program = folder + "/quillmere";
    const QString record = m_dir->filePath("arguments");
    QVERIFY(writeRaw(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$QUILLMERE_RECORD.part\"\n"
                              "mv \"$QUILLMERE_RECORD.part\" \"$QUILLMERE_RECORD\"\n"));
    QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(Autostart::enable(program).isEmpty());
    qputenv("QUILLMERE_RECORD", QFile::encodeName(record));

    const ProcessRun present = runProcess("gio", {"launch", Autostart::entryPath()});
    QVERIFY2(present.exitCode == 0, present.err.constData());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 10000);
    QCOMPARE(readRaw(record), QByteArray("--continuous\n--hidden\n"));

    QVERIFY(QFile::remove(record));
    QVERIFY(QFile::remove(program));
    const ProcessRun gone = runProcess("gio", {"launch", Autostart::entryPath()});
    QCOMPARE(gone.exitCode, 1);
    QVERIFY2(gone.err.contains("Unable to load"), gone.err.constData());
    QVERIFY(!QFile::exists(record));
}

void tst_Autostart::entryStartsTheProgramContinuousAndHidden() {
    // The program and its account in a folder whose path has spaces, quotes,
    // a dollar, a percent and a backslash.
    ProgramCopy copy(m_dir->path() + "/my programs/quill \"mere\" $HOME 100%u back\\slash",
                     m_dir->path() + "/runtime", m_dir->path() + "/state");
    // A server that takes the start's check and says nothing, so the mode stays.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    QVERIFY(copy.writeAccount("127.0.0.1:" + QByteArray::number(silent.serverPort()) +
                              "\r\nreader\r\nsecret\r\n"));
    QVERIFY(Autostart::enable(copy.program()).isEmpty());
    QFile file(Autostart::entryPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList arguments = execArguments(execLine(file.readAll()));
    QCOMPARE(arguments.value(0), copy.program());
    const ProcessRun check = runProcess("desktop-file-validate", {Autostart::entryPath()});
    QVERIFY2(check.exitCode == 0 && check.out.isEmpty(), check.out.constData());

    StatusNotifierWatcher watcher;
    QVERIFY2(watcher.start(), qPrintable(watcher.errorString()));
    QVERIFY(copy.start(arguments.value(0), arguments.mid(1))->waitForStarted());
    QVERIFY(QTest::qWaitFor([&] { return !watcher.items.isEmpty(); }, 20000));
    // Hidden: the menu offers to show the window; continuous: its mode is marked.
    QTRY_VERIFY(watcher.menuEntry("Show").id != 0);
    QCOMPARE(watcher.menuEntry("Continous Check").toggleState, 1);
    QCOMPARE(watcher.menuEntry("Stop checking").toggleState, 0);
    // The start's own check came at once (no network watch on this bus).
    QTRY_VERIFY_WITH_TIMEOUT(silent.hasPendingConnections(), 10000);
}

void tst_Autostart::hiddenWithoutTrayStillShows() {
    m_window = openAccountWindow(m_dir->path(), "127.0.0.1\r\nreader\r\nsecret\r\n", 10000);
    QVERIFY(m_window);
    m_window->hide();
    StartOptions options;
    options.hidden = true;
    // No watcher on this bus and no X11 tray offscreen: nothing to bring it back from.
    auto* background = new Background(m_window.get(), options, 24 * 3600 * 1000);
    QTRY_VERIFY(background->tray()->isDecided());
    QVERIFY(!background->tray()->isShown());
    QVERIFY(m_window->isVisible());
}

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    tst_Autostart test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_autostart.moc"
