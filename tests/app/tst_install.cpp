// The per-user install from this build into a private home, through the
// README's command (scripts/install.sh): where each file goes, the validators
// of the desktop, the installed programs at work, and the uninstall. The
// tests run in order: the last one uninstalls.
#include "DovecotServer.h"
#include "OtherUser.h"
#include "ProcessRun.h"
#include "TestFiles.h"
#include "desktop/Autostart.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

namespace {

// Both the expected file list and the icon test go through these sizes, so a size added here must
// also be installed.
const QList<int> kIconSizes{16, 22, 24, 32, 48, 64, 128, 256};
const QString kMetainfo = QStringLiteral("share/metainfo/org.example.quillmere.metainfo.xml");
// The list of what the install made. The uninstall works from its "file" and "dir" lines, which
// uninstallRemovesOnlyWhatInstallMade() extends by hand.
const QString kRecord = QStringLiteral("share/quillmere/installed");

QString sourceDir() {
    return qEnvironmentVariable("QUILLMERE_SOURCE_DIR");
}

// Every file and folder below root, relative to it, folders with a final "/".
QStringList tree(const QString& root) {
    QStringList entries;
    // Links to folders are not entered, as FollowSymlinks is not given, but isDir() follows them:
    // a link to a folder is listed once with a final "/", and nothing behind it appears.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        entries << QDir(root).relativeFilePath(info.filePath()) + (info.isDir() ? "/" : "");
    }
    // The iterator promises no order, and the callers compare whole lists.
    entries.sort();
    return entries;
}

// Sorted the same way as tree(), so that the two can be compared directly. It comes to 18 files:
// the 10 named here and one PNG for each of the 8 sizes.
QStringList installedFiles() {
    QStringList files{"bin/quillmere",
                      "bin/quillmere-fetch",
                      "lib/quillmere/quillmere-readable.so",
                      "lib/quillmere/quillmere-secretstore.so",
                      "share/applications/quillmere.desktop",
                      "share/icons/hicolor/scalable/apps/quillmere.svg",
                      kMetainfo,
                      "share/man/man1/quillmere.1",
                      "share/man/man1/quillmere-fetch.1",
                      kRecord};
    for (int size : kIconSizes)
        files << QStringLiteral("share/icons/hicolor/%1x%1/apps/quillmere.png").arg(size);
    files.sort();
    return files;
}

// The value of key in the [Desktop Entry] group, with the string escapes undone.
QString desktopValue(const QByteArray& entry, const QByteArray& key) {
    // Takes the first line with this key, whatever group it stands in. To read a later group, pass
    // the text from that group's heading on, as the test of the setup action does.
    for (const QByteArray& line : entry.split('\n')) {
        // The "=" belongs to the match, so that "Name" does not find a translated "Name[de]="
        // line.
        if (!line.startsWith(key + '='))
            continue;
        const QString raw = QString::fromUtf8(line.mid(key.size() + 1));
        QString value;
        for (qsizetype i = 0; i < raw.size(); ++i) {
            // A backslash that ends the value has nothing to escape and is kept as it is.
            if (raw[i] != u'\\' || i + 1 == raw.size()) {
                value += raw[i];
                continue;
            }
            // Other escaped characters stand for themselves, so a doubled backslash becomes one.
            // In an Exec value that one may still be an escape of the Exec rules, which
            // execProgram() undoes.
            const QChar next = raw[++i];
            value += next == u's'   ? QChar(u' ')
                     : next == u't' ? QChar(u'\t')
                     : next == u'n' ? QChar(u'\n')
                                    : next;
        }
        return value;
    }
    // A missing key and an empty value give the same answer.
    return QString();
}

// The program of an Exec value: quotes and escapes of the Exec rules undone.
QString execProgram(const QString& exec) {
    // Expects a value that desktopValue() has already unescaped. For example, "/a dir/100%%" in
    // quotes followed by --setup gives /a dir/100%: the quoted space is kept, %% becomes %, and
    // the first space outside the quotes ends the program.
    QString program;
    bool quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (c == u'"') {
            quoted = !quoted;
        } else if (quoted && c == u'\\' && i + 1 < exec.size()) {
            program += exec[++i];
        } else if (c == u'%' && i + 1 < exec.size() && exec[i + 1] == u'%') {
            program += c;
            ++i;
        } else if (!quoted && c == u' ') {
            break;
        } else {
            program += c;
        }
    }
    return program;
}

} // namespace

// The slots share the install made by initTestCase(). Those that read it must stand before
// uninstallLeavesOnlyTheAccount(), which removes it; the ones after that install into prefixes of
// their own.
class tst_Install : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void filesGoWhereTheyBelong();
    void iconsAreDrawnAtEverySize();
    void desktopEntryValidatesAndStartsTheInstalledProgram();
    void metainfoValidates();
    void menuEntryWithoutAccountOpensTheAssistant();
    void installedFetchToolFetchesFromDovecot();
    void installedProgramStartsWithAccountBesideIt_data();
    void installedProgramStartsWithAccountBesideIt();
    void installRefusesAnUnsafePrefix_data();
    void installRefusesAnUnsafePrefix();
    void uninstallLeavesOnlyTheAccount();
    void uninstallRemovesOnlyWhatInstallMade();
    void uninstallTurnsOffStartAtLogin_data();
    void uninstallTurnsOffStartAtLogin();

private:
    ProcessRun installScript(const QStringList& arguments);
    QString path(const QString& relative) const { return m_prefix + '/' + relative; }

    // Holds the private home and the prefixes that lie beside it, and takes them all away when the
    // test object is destroyed.
    QTemporaryDir m_root;
    QString m_home;
    QString m_prefix;
    // Lies in the home but outside the prefix, so an uninstall has to leave it untouched.
    QString m_keyFile;
};

ProcessRun tst_Install::installScript(const QStringList& arguments) {
    // The build of this test, already built: the script only installs from it.
    qputenv("BUILD_DIR", qgetenv("QUILLMERE_BINARY_DIR"));
    // Set in the test's own process, so both variables stay set for the tests that follow, not
    // just for this run.
    qputenv("HOME", m_home.toLocal8Bit());
    return runProcess(sourceDir() + "/scripts/install.sh", arguments, 240000);
}

void tst_Install::initTestCase() {
    QVERIFY(m_root.isValid());
    QVERIFY(!sourceDir().isEmpty());
    // Characters a menu entry must quote or escape.
    m_home = m_root.filePath(QStringLiteral("home dir $HOME 100%"));
    m_prefix = m_home + "/.local";
    m_keyFile = m_home + "/.config/quillmere/account.key";
    QVERIFY(QDir().mkpath(QFileInfo(m_keyFile).path()));
    // Known bytes, compared again after the uninstall.
    QVERIFY(writeRaw(m_keyFile, QByteArray(32, 'k')));

    // Every test that uses path() builds on this install. When a check in initTestCase() fails,
    // QtTest runs none of the tests.
    const ProcessRun run = installScript({"--prefix", m_prefix});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    // Its last line says how to start the set-up.
    QVERIFY2(run.out.trimmed().split('\n').last().contains("set up the account with " +
                                                           m_prefix.toLocal8Bit() + "/bin/quillmere --setup"),
             run.out.constData());
}

void tst_Install::filesGoWhereTheyBelong() {
    QStringList files;
    for (const QString& entry : tree(m_prefix))
        if (!entry.endsWith('/'))
            files << entry;
    QCOMPARE(files, installedFiles());
    for (const char* program : {"bin/quillmere", "bin/quillmere-fetch"})
        QVERIFY2(QFileInfo(path(program)).isExecutable(), program);
    QCOMPARE(readRaw(path("share/icons/hicolor/scalable/apps/quillmere.svg")),
             readRaw(sourceDir() + "/src/app/icons/quillmere.svg"));
    // The install brings no account with it. menuEntryWithoutAccountOpensTheAssistant() depends on
    // that too, as it needs a start that finds none.
    QVERIFY(!QFile::exists(path("bin/account.dat")));
}

void tst_Install::iconsAreDrawnAtEverySize() {
    for (int size : kIconSizes) {
        const QString file = path(QStringLiteral("share/icons/hicolor/%1x%1/apps/quillmere.png").arg(size));
        QImage icon;
        QVERIFY2(icon.load(file, "PNG"), qPrintable(file));
        QCOMPARE(icon.size(), QSize(size, size));
        QVERIFY(icon.hasAlphaChannel());
        // Transparent corner, the red disc in the middle.
        QCOMPARE(qAlpha(icon.pixel(0, 0)), 0);
        // Half way across and three quarters down: (8, 11) at size 16 and (128, 191) at size 256.
        const QRgb middle = icon.pixel(size / 2, size * 3 / 4 - 1);
        QVERIFY2(qAlpha(middle) == 255, qPrintable(QString::number(size)));
    }
}

void tst_Install::desktopEntryValidatesAndStartsTheInstalledProgram() {
    const QString file = path("share/applications/quillmere.desktop");
    const ProcessRun check = runProcess("desktop-file-validate", {file});
    QVERIFY2(check.exitCode == 0, check.out + check.err);
    // The validator can end with 0 and still print warnings or hints, so silence is asked for as
    // well.
    QCOMPARE(check.out + check.err, QByteArray());

    const QByteArray entry = readRaw(file);
    QVERIFY(entry.startsWith("[Desktop Entry]\n"));
    // Started from the menu without an account, the program opens its set-up assistant.
    const QString program = '"' + QString(path("bin/quillmere")).replace("$", "\\$").replace("%", "%%") + '"';
    // desktopValue() undoes only the string escapes, so the value still has its quotes, \$ and %%.
    // The next check undoes these too and must arrive at the plain path.
    QCOMPARE(desktopValue(entry, "Exec"), program + " --setup-if-missing");
    QCOMPARE(execProgram(desktopValue(entry, "Exec")), path("bin/quillmere"));
    QCOMPARE(desktopValue(entry, "Categories"), QStringLiteral("Network;Email;"));
    QCOMPARE(desktopValue(entry, "Icon"), QStringLiteral("quillmere"));
    QCOMPARE(desktopValue(entry, "Type"), QStringLiteral("Application"));

    // The menu's second entry for the program: the set-up assistant first.
    QCOMPARE(desktopValue(entry, "Actions"), QStringLiteral("setup;"));
    // The match starts at the line break before the heading, so the group begins one character
    // later. Its text runs to the end of the entry, and the first Name and Exec in it are the
    // action's own, not those of the main group.
    const qsizetype action = entry.indexOf("\n[Desktop Action setup]\n");
    QVERIFY(action > 0);
    const QByteArray group = entry.mid(action + 1);
    QCOMPARE(desktopValue(group, "Name"), QStringLiteral("Set up the account"));
    QCOMPARE(desktopValue(group, "Exec"), program + " --setup");
}

// The menu entry's command as the desktop runs it, on the test's X display,
// with no account.dat yet: the set-up assistant opens; Esc then leaves the
// usual start, which finds no file and ends.
void tst_Install::menuEntryWithoutAccountOpensTheAssistant() {
    QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "needs an X display (run through with-xvfb.sh)");
    QVERIFY(!QFile::exists(path("bin/account.dat")));
    const QString exec = desktopValue(readRaw(path("share/applications/quillmere.desktop")), "Exec");
    const QString program = execProgram(exec);
    // The start below passes this argument by itself, so the entry has to end with the same one.
    QVERIFY(exec.endsWith(" --setup-if-missing"));
    QTemporaryDir runtime;
    // The XDG rules ask for a runtime folder that only its owner can use.
    QVERIFY(QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("HOME", m_home);
    env.insert("XDG_CONFIG_HOME", m_home + "/.config");
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    // Set to an address where nothing listens, not removed: this test has a display, and without
    // the variable libdbus would start a bus of its own.
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillmere-no-bus");
    // What the desktop's libraries keep (caches, fonts) stays out of the home the uninstall test reads.
    QTemporaryDir elsewhere;
    for (const char* name : {"XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
        env.insert(name, elsewhere.filePath(name));
    QProcess app;
    app.setProcessEnvironment(env);
    app.setWorkingDirectory(m_root.path());
    app.start(program, {"--setup-if-missing"});
    // A failing QVERIFY returns from the test at once; the guard ends the program on that way out
    // too, before its runtime folder is deleted.
    const auto stop = qScopeGuard([&] {
        app.kill();
        app.waitForFinished(10000);
    });
    QVERIFY(app.waitForStarted());
    // Gives the id of the first visible window of this process with that title, or an empty string
    // if none comes. xdotool waits for the window, timeout ends it after 15 seconds, and the 20
    // seconds of runProcess() leave room for that.
    const auto window = [&app](const QString& title) {
        const ProcessRun x = runProcess("timeout",
                                        {"15", "xdotool", "search", "--all", "--sync", "--onlyvisible",
                                         "--pid", QString::number(app.processId()), "--name", title},
                                        20000);
        return QString::fromUtf8(x.out).split('\n', Qt::SkipEmptyParts).value(0);
    };
    const QString assistant = window("^Set up Quillmere$");
    QVERIFY(!assistant.isEmpty());
    // The key goes to whichever window has the focus, so the assistant is focused first, and
    // --sync waits until it is.
    const ProcessRun esc =
        runProcess("timeout", {"10", "xdotool", "windowfocus", "--sync", assistant, "key", "Escape"}, 15000);
    QCOMPARE(esc.exitCode, 0);
    QByteArray err;
    QVERIFY(QTest::qWaitFor(
        [&] {
            // Collected over the calls, as the message may arrive in pieces.
            err += app.readAllStandardError();
            return err.contains("Quillmere: ERROR: Database file 'account.dat' not found!");
        },
        20000));
    // Leaving the assistant with Esc must not have written an account.
    QVERIFY(!QFile::exists(path("bin/account.dat")));
}

void tst_Install::metainfoValidates() {
    const ProcessRun check =
        runProcess("appstreamcli", {"validate", "--no-net", "--explain", path(kMetainfo)});
    // With --no-net the validator does not try the links in the file, so the result doesn't depend
    // on a network.
    QVERIFY2(check.exitCode == 0, check.out + check.err);

    QXmlStreamReader xml(readRaw(path(kMetainfo)));
    // The stack holds the names of the open elements, and joined they form the key: the text of
    // name inside component goes to "component/name".
    QMap<QString, QString> seen; // element path -> text
    QStringList stack;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            stack << xml.name().toString();
            // Adds no text but makes the key, so an empty element is present as well. Elements
            // with the same path, such as several p, share one key and their texts are joined.
            seen[stack.join('/')] += QString();
        } else if (xml.isEndElement()) {
            stack.removeLast();
        } else if (xml.isCharacters() && !xml.isWhitespace()) {
            seen[stack.join('/')] += xml.text().toString().simplified();
        }
    }
    // An error also ends the loop above, so a file broken half way has to be told apart from one
    // read to its end.
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(seen.value("component/name"), QStringLiteral("Quillmere"));
    QVERIFY(!seen.value("component/summary").isEmpty());
    QVERIFY(!seen.value("component/description/p").isEmpty());
    QVERIFY(seen.value("component/screenshots/screenshot/image").startsWith("https://"));
    QCOMPARE(seen.value("component/launchable"), QStringLiteral("quillmere.desktop"));
}

void tst_Install::installedFetchToolFetchesFromDovecot() {
    // The second body starts with a dot. POP3 doubles such a dot on the wire, so the saved file
    // equals the message only if the tool takes the extra one away again.
    const QList<QByteArray> messages{
        "From: a@example.org\r\nSubject: one\r\nMessage-ID: <1@install.test>\r\n\r\nfirst\r\n",
        "From: b@example.org\r\nSubject: two\r\nMessage-ID: <2@install.test>\r\n\r\n.dotted\r\n"};
    DovecotServer server;
    QVERIFY2(server.start("reader", "secret", messages), qPrintable(server.errorString()));
    QTemporaryDir out;
    const ProcessRun run = runProcess(path("bin/quillmere-fetch"),
                                      {"--host", "127.0.0.1", "--port", QString::number(server.port()),
                                       "--user", "reader", "--pass", "secret", "--out", out.path()});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    // The files are named by the message's number, which ties 1.eml to messages[0] and 2.eml to
    // messages[1] below.
    QCOMPARE(QDir(out.path()).entryList(QDir::Files, QDir::Name), QStringList({"1.eml", "2.eml"}));
    QCOMPARE(readRaw(out.filePath("1.eml")), messages[0]);
    QCOMPARE(readRaw(out.filePath("2.eml")), messages[1]);
}

void tst_Install::installedProgramStartsWithAccountBesideIt_data() {
    QTest::addColumn<QByteArray>("account");
    // The whole text expected from the program's boxes, with its line break; empty when no box may
    // come.
    QTest::addColumn<QString>("said");
    QTest::newRow("complete account") << QByteArray("127.0.0.1\r\nreader\r\nsecret\r\n") << QString();
    // The box proves that it read the file beside it, in PREFIX/bin.
    QTest::newRow("empty password") << QByteArray("127.0.0.1\r\nreader\r\n\r\n")
                                    << "Quillmere: Error on Account data file. Correct it!\n";
}

void tst_Install::installedProgramStartsWithAccountBesideIt() {
    QFETCH(QByteArray, account);
    QFETCH(QString, said);
    // Replaces the account of the row before and stays there afterwards, so a test that needs the
    // file to be missing must stand earlier.
    QVERIFY(writeAccountBytes(path("bin"), account));
    QTemporaryDir runtime;
    QVERIFY(QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", m_home);
    env.insert("XDG_CONFIG_HOME", m_home + "/.config");
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    // Offscreen: with a display libdbus would start a bus of its own in the home.
    env.remove("DISPLAY");
    // Both copies are started through this, so they share one runtime folder and with it one lock.
    const auto start = [&](QProcess& p) {
        p.setProcessEnvironment(env);
        // Started from elsewhere: the program finds its folder by itself.
        p.setWorkingDirectory(m_root.path());
        p.start(path("bin/quillmere"), QStringList());
    };
    QProcess first;
    const auto stop = qScopeGuard([&] {
        first.kill();
        first.waitForFinished(10000);
    });
    start(first);
    QVERIFY(first.waitForStarted());
    QByteArray err;
    // A row without a box has no message to wait for; the lock file below then shows that the
    // start has got far enough.
    if (!said.isEmpty()) {
        QVERIFY(QTest::qWaitFor(
            [&] {
                err += first.readAllStandardError();
                return err.contains(said.toUtf8());
            },
            20000));
    }

    // It takes the single-copy lock, and holds it: a second start is refused.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(runtime.filePath("quillmere.lock")), 20000);
    // Started only once the lock file is there. Started together, either copy could have become
    // the one that is refused.
    QProcess second;
    start(second);
    QByteArray secondErr;
    QVERIFY(QTest::qWaitFor(
        [&] {
            secondErr += second.readAllStandardError();
            return secondErr.contains("Quillmere: Cannot load twice!");
        },
        20000));
    second.kill();
    QVERIFY(second.waitForFinished(10000));

    // The refused start must not have ended the copy that holds the lock.
    QCOMPARE(first.state(), QProcess::Running);
    err += first.readAllStandardError();
    // What its boxes said; the platform's own warnings aside.
    QString boxes;
    // Each kept line gets back the line break that split() took, so that the result can equal the
    // expected text exactly.
    for (const QString& line : QString::fromUtf8(err).split('\n', Qt::SkipEmptyParts))
        if (line.startsWith(QStringLiteral("Quillmere: ")))
            boxes += line + '\n';
    QCOMPARE(boxes, said);
}

void tst_Install::installRefusesAnUnsafePrefix_data() {
    QTest::addColumn<QString>("name");   // the prefix, in a folder of its own
    QTest::addColumn<int>("mode");       // of the prefix made beforehand; 0: not made
    QTest::addColumn<bool>("foreign");   // the prefix given to another user
    QTest::addColumn<QString>("linked"); // a path below the prefix made a link to outside
    QTest::addColumn<QByteArray>("said");
    // With mode 0 the prefix is not made, so its name alone is the reason for the refusal.
    QTest::newRow("line break in the prefix")
        << "pre\nfix" << 0 << false << QString() << QByteArray("contains a control character");
    QTest::newRow("escape in the prefix")
        << "pre\x1b[31mfix" << 0755 << false << QString() << QByteArray("contains a control character");
    QTest::newRow("prefix others may write") << "prefix" << 0777 << false << QString()
                                             << QByteArray("may be written by group or others (mode 777)");
    // The leading 2 is the setgid bit, as folders shared by a group often have it; the message has
    // to show all four digits.
    QTest::newRow("prefix the group may write")
        << "prefix" << 02775 << false << QString()
        << QByteArray("may be written by group or others (mode 2775)");
    QTest::newRow("prefix of another user")
        << "prefix" << 0755 << true << QString() << QByteArray("belongs to another user");
    // "." stands for the prefix itself; the other rows name a path below it.
    QTest::newRow("prefix is a link") << "prefix" << 0755 << false << "." << QByteArray("symbolic link");
    QTest::newRow("bin is a link") << "prefix" << 0755 << false << "bin" << QByteArray("symbolic link");
    QTest::newRow("program is a link")
        << "prefix" << 0755 << false << "bin/quillmere" << QByteArray("symbolic link");
    QTest::newRow("icon folder is a link")
        << "prefix" << 0755 << false << "share/icons/hicolor/16x16" << QByteArray("symbolic link");
}

// Through the script (which checks before it builds) and straight through
// CMake: refused with the reason, and nothing written anywhere.
void tst_Install::installRefusesAnUnsafePrefix() {
    QFETCH(QString, name);
    QFETCH(int, mode);
    QFETCH(bool, foreign);
    QFETCH(QString, linked);
    QFETCH(QByteArray, said);
    // Empty when the test can't act as another user; only the row that gives the prefix away needs
    // one.
    const std::optional<OtherUser> other = OtherUser::nobody();
    if (foreign && !other)
        QSKIP("giving a folder to another user needs root");

    QTemporaryDir sandbox;
    QVERIFY(sandbox.isValid());
    const QString prefix = sandbox.filePath(name);
    const QString outside = sandbox.filePath("outside");
    QVERIFY(QDir().mkpath(outside + "/bin"));
    // The links lead here, so an install that followed one would change this file or add others
    // beside it.
    QVERIFY(writeRaw(outside + "/bin/quillmere", "keep"));
    if (mode) {
        QVERIFY(QDir().mkpath(prefix));
        // Set explicitly, as the mode of a newly made folder is cut by the umask: with 022, a
        // wanted 0777 would come out as 0755 and the row would test nothing.
        QVERIFY(::chmod(QFile::encodeName(prefix).constData(), mode_t(mode)) == 0);
    }
    if (foreign)
        QVERIFY(other->own(prefix));
    if (linked == ".") {
        // The folder was just made for its mode, and the link needs its name.
        QVERIFY(QDir().rmdir(prefix));
        QVERIFY(QFile::link(outside, prefix));
    } else if (!linked.isEmpty()) {
        // Only the last part of the path becomes a link. For "bin/quillmere", bin is a real folder
        // in the prefix and quillmere in it leads outside.
        QVERIFY(QDir().mkpath(QFileInfo(prefix + '/' + linked).path()));
        // bin and bin/quillmere exist outside already; the icon folder is made now, so that its
        // link has a target too.
        QVERIFY(QFileInfo::exists(outside + '/' + linked) || QDir().mkpath(outside + '/' + linked));
        QVERIFY(QFile::link(outside + '/' + linked, prefix + '/' + linked));
    }
    // Taken after all the set-up, so any file or folder that a refused install leaves behind shows
    // as a difference, in the prefix as well as outside.
    const QStringList before = tree(sandbox.path());

    // Both installs run while this list is built, so each comparison below sees what the two of
    // them left together.
    const QList<ProcessRun> runs{
        installScript({"--prefix", prefix}),
        runProcess("cmake", {"--install", qEnvironmentVariable("QUILLMERE_BINARY_DIR"), "--prefix", prefix})};
    for (const ProcessRun& run : runs) {
        QVERIFY2(run.exitCode != 0, run.out.constData());
        QVERIFY2(run.err.contains(said), run.err.constData());
        QVERIFY2(run.err.contains("Nothing was installed."), run.err.constData());
        QCOMPARE(tree(sandbox.path()), before);
        QCOMPARE(readRaw(outside + "/bin/quillmere"), QByteArray("keep"));
    }
}

void tst_Install::uninstallLeavesOnlyTheAccount() {
    QVERIFY(writeAccountBytes(path("bin"), "127.0.0.1\r\nreader\r\nsecret\r\n"));
    const ProcessRun run = installScript({"--uninstall", "--prefix", m_prefix});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    // The whole home is compared, not just the prefix, so leavings of the earlier tests would show
    // here too. The bin folder stays only because account.dat is in it; share and lib are gone.
    QCOMPARE(tree(m_home), QStringList({".config/", ".config/quillmere/", ".config/quillmere/account.key",
                                        ".local/", ".local/bin/", ".local/bin/account.dat"}));
    QCOMPARE(readRaw(path("bin/account.dat")), QByteArray("127.0.0.1\r\nreader\r\nsecret\r\n"));
    QCOMPARE(readRaw(m_keyFile), QByteArray(32, 'k'));

    // A second uninstall finds nothing and says so.
    const ProcessRun again = installScript({"--uninstall", "--prefix", m_prefix});
    QCOMPARE(again.exitCode, 1);
    QVERIFY2(again.err.contains("nothing to uninstall"), again.err.constData());
}

void tst_Install::uninstallRemovesOnlyWhatInstallMade() {
    // A prefix the desktop already uses: its folders and others' files stay.
    const QString prefix = m_root.filePath("shared");
    QVERIFY(QDir().mkpath(prefix + "/share/applications"));
    QVERIFY(writeRaw(prefix + "/share/applications/other.desktop", "[Desktop Entry]\n"));
    // Made before the install, so it is not the install's to remove, even when it is empty.
    QVERIFY(QDir().mkpath(prefix + "/bin"));
    // Links someone put into the prefix, to a folder and a file outside it.
    const QString outside = m_root.filePath("outside");
    QVERIFY(QDir().mkpath(outside + "/apps"));
    QVERIFY(writeRaw(outside + "/apps/victim", "keep"));
    QVERIFY(writeRaw(outside + "/file", "keep"));
    QVERIFY(QFile::link(outside + "/apps", prefix + "/share/linked"));
    QVERIFY(QFile::link(outside + "/file", prefix + "/share/linked-file"));
    // What must be left at the end, apart from the account. The two links are part of it, the one
    // to a folder listed as "share/linked/".
    const QStringList before = tree(prefix);

    // Installed twice, straight through CMake: the second install keeps the
    // first one's folders on its list.
    for (int i = 0; i < 2; ++i) {
        // In the second round the folders exist already. If the list named only what that round
        // had made, the uninstall would leave the icon folders behind and the comparison at the
        // end would fail.
        const ProcessRun install = runProcess(
            "cmake", {"--install", qEnvironmentVariable("QUILLMERE_BINARY_DIR"), "--prefix", prefix});
        QVERIFY2(install.exitCode == 0, install.err.constData());
    }
    QVERIFY(QFile::exists(prefix + "/share/icons/hicolor/16x16/apps/quillmere.png"));

    // A list tampered with names nothing outside and never the account.
    QVERIFY(writeAccountBytes(prefix + "/bin", "host\r\nuser\r\npass\r\n"));
    // Lines are added after the real ones, so the uninstall has to pass over the bad lines and
    // still remove everything the install made.
    QFile record(prefix + '/' + kRecord);
    QVERIFY(record.open(QIODevice::Append));
    // The lines try the account, a way out through "..", a full path, the prefix's parent, a file
    // behind a linked folder, the links themselves, and the linked folder again with a final "/.".
    record.write("file bin/account.dat\nfile ../outside/file\nfile " + outside.toLocal8Bit() +
                 "/file\ndir ..\nfile share/linked/victim\ndir share/linked\nfile share/linked-file\n"
                 "dir share/linked/.\n");
    record.close();

    qputenv("HOME", m_home.toLocal8Bit());
    const ProcessRun run =
        runProcess(sourceDir() + "/scripts/install.sh", {"--uninstall", "--prefix", prefix});
    // Refused lines are reported but do not make the uninstall fail.
    QVERIFY2(run.exitCode == 0, run.err.constData());
    // The account was written after the list was taken, so it is added here and the list sorted
    // again to match tree().
    QStringList expected = QStringList(before) << "bin/account.dat";
    expected.sort();
    QCOMPARE(tree(prefix), expected);
    QCOMPARE(readRaw(outside + "/apps/victim"), QByteArray("keep"));
    QCOMPARE(readRaw(outside + "/file"), QByteArray("keep"));
    for (const char* link : {"share/linked", "share/linked-file"})
        QVERIFY2(run.err.contains("refused, passes through the symbolic link " + prefix.toLocal8Bit() + '/' +
                                  link),
                 run.err.constData());
}

void tst_Install::uninstallTurnsOffStartAtLogin_data() {
    QTest::addColumn<QString>("entry"); // whose entry is there: ours, old (no TryExec), other, link
    QTest::addColumn<bool>("viaLink");  // the uninstall names the prefix through a link
    QTest::addColumn<bool>("removed");
    QTest::addColumn<QString>("said"); // ENTRY stands for the entry's path
    QTest::newRow("the uninstalled program's") << "ours" << false << true << "Start at login is turned off";
    QTest::newRow("written before TryExec") << "old" << false << true << "Start at login is turned off";
    QTest::newRow("the prefix named through a link")
        << "ours" << true << true << "Start at login is turned off";
    QTest::newRow("another copy's") << "other" << false << false
                                    << "Start at login stays on for /opt/other copy/quillmere: ENTRY";
    QTest::newRow("a link") << "link" << false << false
                            << "Start at login is left as it is, as ENTRY is no plain file";
}

// The entry the program writes names it by its full path, as the kernel
// gives it (links resolved); the uninstall takes away only one for the
// program it removes.
void tst_Install::uninstallTurnsOffStartAtLogin() {
    QFETCH(QString, entry);
    QFETCH(bool, viaLink);
    QFETCH(bool, removed);
    QFETCH(QString, said);
    QTemporaryDir sandbox;
    QVERIFY(sandbox.isValid());
    // Space, dollar and percent are written quoted or escaped in the entry, so the uninstall has
    // to undo them before it can recognise its own program.
    const QString prefix = sandbox.filePath("pre fix $HOME 100%");
    const ProcessRun install =
        runProcess("cmake", {"--install", qEnvironmentVariable("QUILLMERE_BINARY_DIR"), "--prefix", prefix});
    QVERIFY2(install.exitCode == 0, install.err.constData());
    const QString config = sandbox.filePath("config");
    // Set before the first use of Autostart, whose entryPath() lies below this folder, and still
    // set when the uninstall script runs.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    // The sandbox is deleted at the end of the row, and the variable must not go on naming a
    // folder in it.
    const auto unset = qScopeGuard([] { qunsetenv("XDG_CONFIG_HOME"); });
    const QString program = prefix + "/bin/quillmere";
    if (entry == "link") {
        const QString elsewhere = sandbox.filePath("elsewhere.desktop");
        // The text names the very program that is uninstalled, so being a link is the only reason
        // for the entry to stay.
        QVERIFY(writeRaw(elsewhere, Autostart::entryText(program)));
        QVERIFY(QDir().mkpath(config + "/autostart"));
        QVERIFY(QFile::link(elsewhere, Autostart::entryPath()));
    } else {
        QVERIFY(Autostart::enable(entry == "other" ? "/opt/other copy/quillmere" : program).isEmpty());
    }
    if (entry == "old") {
        QByteArray text = readRaw(Autostart::entryPath());
        // Starting at the line break before the key takes out exactly one line: in
        // "A\nTryExec=x\nB" the match is at 1 and the next break at 11, so 10 characters go and
        // "A\nB" is left.
        const qsizetype at = text.indexOf("\nTryExec=");
        QVERIFY(at > 0);
        text.remove(at, text.indexOf('\n', at + 1) - at);
        QVERIFY(writeRaw(Autostart::entryPath(), text));
    }
    // Read after the edit for "old", so it holds the entry as the uninstall finds it.
    const QByteArray before = readRaw(Autostart::entryPath());
    QString named = prefix;
    // The entry goes on naming the program below the real prefix, while the script is given only
    // the link; comparing the two as text would not match.
    if (viaLink) {
        named = sandbox.filePath("linked prefix");
        QVERIFY(QFile::link(prefix, named));
    }

    const ProcessRun run =
        runProcess(sourceDir() + "/scripts/install.sh", {"--uninstall", "--prefix", named});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    // The program goes in every row, also where the entry for start at login is kept.
    QVERIFY(!QFileInfo::exists(program));
    QCOMPARE(QFileInfo::exists(Autostart::entryPath()), !removed);
    if (!removed)
        QCOMPARE(readRaw(Autostart::entryPath()), before);
    // Only the rows that keep the entry have ENTRY in their text; the others are searched for as
    // they stand.
    QVERIFY2(run.out.contains(QString(said).replace("ENTRY", Autostart::entryPath()).toUtf8()),
             run.out.constData());
}

QTEST_MAIN(tst_Install)
#include "tst_install.moc"
