// The Debian package, made by scripts/package.sh from this build (or the one
// QUILLMERE_PACKAGE names, as CI's clean build): its name and fields, its
// files, its man pages, lintian, and the package installed by dpkg into a
// throwaway root, where the installed program, run by a user who cannot write
// its folder, sets up its account in ~/.config/quillmere on a virtual X display.
// The tests run in order: the last one removes the package again.
#include "OtherUser.h"
#include "ProcessRun.h"
#include "TestFiles.h"
#include "account/PasswordProtection.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// One PNG is expected per size, in the icon theme folder named after it: 16 gives
// hicolor/16x16/apps/quillmere.png.
const QList<int> kIconSizes{16, 22, 24, 32, 48, 64, 128, 256};

QString sourceDir() {
    return qEnvironmentVariable("QUILLMERE_SOURCE_DIR");
}

// What `dpkg-deb --contents` lists: path -> "mode owner", folders with a final "/".
QMap<QString, QString> contents(const QString& deb) {
    // The exit code is not looked at: a failed run leaves the map empty, and the comparison with
    // the expected files then fails.
    QMap<QString, QString> entries;
    const ProcessRun run = runProcess("dpkg-deb", {"--contents", deb});
    for (const QByteArray& line : run.out.split('\n')) {
        const QStringList fields = QString::fromUtf8(line).split(u' ', Qt::SkipEmptyParts);
        // A line reads "-rwxr-xr-x root/root SIZE DATE TIME ./usr/bin/quillmere", six fields at
        // least, and mid(2) drops the "./". The package's top folder, "./", therefore gets an
        // empty key. The empty piece after the last newline has no fields and is passed over.
        if (fields.size() >= 6)
            entries.insert(fields.last().mid(2), fields[0] + u' ' + fields[1]);
    }
    return entries;
}

// The gunzipped text of a file in the package.
QByteArray unpackedText(const QString& root, const QString& path) {
    if (!path.endsWith(".gz"))
        return readRaw(root + path);
    return runProcess("gzip", {"-dc", root + path}).out;
}

} // namespace

// The tests hand results on through the members: initTestCase fills m_deb and m_unpacked, the
// install test sets m_user and m_root, and the account test sets m_home, which the removal test
// reads. Reordering the slots breaks this chain.
class tst_Package : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void nameAndFields();
    void dependsNameThePackagesOfEveryLibrary();
    void contentsHaveEveryFile();
    void menuEntryAndMetainfoValidate();
    void manPagesRenderAndNameEveryOption_data();
    void manPagesRenderAndNameEveryOption();
    void lintianFindsNoError();
    void dpkgInstallsIntoAThrowawayRoot();
    void installedProgramSetsUpTheAccountInTheConfigFolder();
    void dpkgRemovesWhatItInstalled();

private:
    QString field(const QString& name) const;
    // The command line that runs the installed program as a user who may not
    // write its folder, with a home of that user's own.
    QStringList asUser(const QString& program, const QStringList& arguments) const;

    // Everything the tests write lies below this folder, which is deleted with the object.
    QTemporaryDir m_work;
    QString m_deb;
    QString m_unpacked; // dpkg-deb -x of the package
    QString m_root;     // dpkg --root
    QString m_home;
    // Empty until the install test sets it, and still empty when that test skips; the account test
    // then skips as well.
    std::optional<OtherUser> m_user;
};

// When a check fails here, Qt Test runs none of the test functions, so they may take m_deb and
// m_unpacked as valid.
void tst_Package::initTestCase() {
    QVERIFY(m_work.isValid());
    QVERIFY(!sourceDir().isEmpty());
    m_deb = qEnvironmentVariable("QUILLMERE_PACKAGE");
    if (m_deb.isEmpty()) {
        // The programs of this build, already built: the script only packages them.
        const ProcessRun run = runProcess(
            sourceDir() + "/scripts/package.sh",
            {"--build-dir", qEnvironmentVariable("QUILLMERE_BINARY_DIR"), "--out", m_work.filePath("out")},
            240000);
        QVERIFY2(run.exitCode == 0, run.err.constData());
        // The script must print the package's path as its last line of output. Trimming comes
        // first, since the final newline would otherwise make the last piece empty.
        m_deb = QString::fromUtf8(run.out.trimmed().split('\n').last());
    }
    // Catches a QUILLMERE_PACKAGE that names no file as well as a last output line that is not a
    // path.
    QVERIFY2(QFileInfo(m_deb).isFile(), qPrintable(m_deb));
    m_unpacked = m_work.filePath("unpacked");
    // Only unpacks the files: nothing is registered with dpkg and no maintainer script runs, so
    // this needs no root.
    const ProcessRun x = runProcess("dpkg-deb", {"-x", m_deb, m_unpacked});
    QVERIFY2(x.exitCode == 0, x.err.constData());
}

QString tst_Package::field(const QString& name) const {
    // Asked for a single field, dpkg-deb prints the value alone, without the "Name:" in front.
    return QString::fromUtf8(runProcess("dpkg-deb", {"--field", m_deb, name}).out.trimmed());
}

void tst_Package::nameAndFields() {
    const QString arch = QString::fromUtf8(runProcess("dpkg", {"--print-architecture"}).out.trimmed());
    QVERIFY(!arch.isEmpty());
    QCOMPARE(QFileInfo(m_deb).fileName(), QStringLiteral("quillmere_%1_%2.deb").arg(QUILLMERE_VERSION, arch));
    QCOMPARE(field("Package"), QStringLiteral("quillmere"));
    QCOMPARE(field("Version"), QStringLiteral(QUILLMERE_VERSION));
    QCOMPARE(field("Architecture"), arch);
    QCOMPARE(field("Section"), QStringLiteral("mail"));
    // Wants a name, a space and one address in angle brackets, as in "Some Name <user@host>".
    QVERIFY(field("Maintainer").contains(QRegularExpression("^.+ <[^ ]+@[^ ]+>$")));
    QVERIFY(!field("Description").isEmpty());
    // The sizes dpkg reports: within the 1 KiB rounding of each file.
    const int size = field("Installed-Size").toInt();
    // Installed-Size is in KiB. For 1000000 bytes of files the division gives 976, so 976 to 1176
    // passes. Rounding each file up adds less than 1 KiB per file, well within the 200.
    qint64 bytes = 0;
    QDirIterator it(m_unpacked, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        bytes += QFileInfo(it.next()).size();
    QVERIFY2(size >= bytes / 1024 && size <= bytes / 1024 + 200, qPrintable(QString::number(size)));
}

// Every library the two programs link comes from a package that Depends
// names, at a version this system has.
void tst_Package::dependsNameThePackagesOfEveryLibrary() {
    QMap<QString, QString> depends; // package -> "(>= version)" or empty
    for (const QString& item : field("Depends").split(u',', Qt::SkipEmptyParts)) {
        const QString entry = item.trimmed();
        // "libc6 (>= 2.34)" is split at its first space into "libc6" and "(>= 2.34)". An entry
        // with alternatives, "a | b", would leave "| b" as its version and fail the pattern
        // further down.
        const qsizetype space = entry.indexOf(u' ');
        depends.insert(space < 0 ? entry : entry.left(space), space < 0 ? QString() : entry.mid(space + 1));
    }
    QVERIFY(depends.contains("libqt6widgets6"));
    QVERIFY(depends.contains("libc6"));
    for (const char* program :
         {"usr/bin/quillmere", "usr/bin/quillmere-fetch", "usr/lib/quillmere/quillmere-readable.so",
          "usr/lib/quillmere/quillmere-secretstore.so"}) {
        const ProcessRun elf = runProcess("readelf", {"-d", m_unpacked + '/' + program});
        QVERIFY2(elf.exitCode == 0, elf.err.constData());
        // Picks the name out of the brackets: "(NEEDED) Shared library: [libc.so.6]" gives
        // libc.so.6.
        const QRegularExpression needed(QStringLiteral("\\(NEEDED\\).*\\[(.+)\\]"));
        int libraries = 0;
        for (const QByteArray& line : elf.out.split('\n')) {
            const QRegularExpressionMatch m = needed.match(QString::fromUtf8(line));
            if (!m.hasMatch())
                continue;
            ++libraries;
            // The pattern finds the library in whatever folder its package put it. It asks this
            // system's dpkg database, so the library's package must be installed here.
            const ProcessRun owner = runProcess("dpkg", {"-S", "*/" + m.captured(1)});
            QVERIFY2(owner.exitCode == 0, qPrintable(m.captured(1)));
            // "libqt6core6:amd64: /usr/lib/..."; a library may come from one of several.
            bool named = false;
            // The part before the first colon is the package name without its architecture. The
            // empty last line gives an empty name, which matches no dependency.
            for (const QByteArray& hit : owner.out.split('\n'))
                named = named || depends.contains(QString::fromUtf8(hit.split(':').first()));
            QVERIFY2(named, qPrintable(m.captured(1) + " of " + program + ": " + owner.out));
        }
        // Without this count, output in which the pattern finds nothing would pass with no library
        // checked.
        QVERIFY2(libraries > 2, program); // a module needs few, but names libc
    }
    for (auto it = depends.cbegin(); it != depends.cend(); ++it) {
        // Prints nothing on standard output for a package that dpkg does not know, which the next
        // check reports by name.
        const QString have =
            QString::fromUtf8(runProcess("dpkg-query", {"-W", "-f=${Version}", it.key()}).out.trimmed());
        QVERIFY2(!have.isEmpty(), qPrintable(it.key()));
        const QRegularExpressionMatch m = QRegularExpression("^\\(>= (.+)\\)$").match(it.value());
        if (!it.value().isEmpty()) {
            QVERIFY2(m.hasMatch(), qPrintable(it.value()));
            // Exit code 0 means the relation holds. dpkg has to do the comparing: as text, "2.9"
            // would sort after "2.36", while as versions it is the older one.
            QCOMPARE(runProcess("dpkg", {"--compare-versions", have, "ge", m.captured(1)}).exitCode, 0);
        }
    }
}

// The lists must be equal, so a file too many fails just as a missing one does. A new installed
// file has to be added here.
void tst_Package::contentsHaveEveryFile() {
    QStringList expected{"usr/bin/quillmere",
                         "usr/bin/quillmere-fetch",
                         "usr/lib/quillmere/quillmere-readable.so",
                         "usr/lib/quillmere/quillmere-secretstore.so",
                         "usr/share/applications/quillmere.desktop",
                         "usr/share/icons/hicolor/scalable/apps/quillmere.svg",
                         "usr/share/metainfo/org.example.quillmere.metainfo.xml",
                         "usr/share/man/man1/quillmere.1.gz",
                         "usr/share/man/man1/quillmere-fetch.1.gz",
                         "usr/share/doc/quillmere/copyright",
                         "usr/share/doc/quillmere/changelog.gz"};
    for (int size : kIconSizes)
        expected << QStringLiteral("usr/share/icons/hicolor/%1x%1/apps/quillmere.png").arg(size);
    // The files below are gathered in the key order of a QMap, which is sorted; the expected list
    // must be in that order too.
    expected.sort();
    const QMap<QString, QString> listed = contents(m_deb);
    QStringList files;
    for (auto it = listed.cbegin(); it != listed.cend(); ++it) {
        // The empty key is the package's top folder. Folders are checked for mode and owner but
        // left out of the file list.
        if (it.key().endsWith(u'/') || it.key().isEmpty()) {
            QCOMPARE(it.value(), QStringLiteral("drwxr-xr-x root/root"));
            continue;
        }
        files << it.key();
        // Only the two programs may be executable; the modules below usr/lib are loaded, not run,
        // and must have mode 0644.
        const bool program = it.key().startsWith("usr/bin/");
        QCOMPARE(it.value(),
                 program ? QStringLiteral("-rwxr-xr-x root/root") : QStringLiteral("-rw-r--r-- root/root"));
    }
    QCOMPARE(files, expected);
    QCOMPARE(readRaw(m_unpacked + "/usr/share/icons/hicolor/scalable/apps/quillmere.svg"),
             readRaw(sourceDir() + "/src/app/icons/quillmere.svg"));
    QCOMPARE(readRaw(m_unpacked + "/usr/share/doc/quillmere/copyright"),
             readRaw(sourceDir() + "/docs/copyright"));
    // Stripped: no symbol table left.
    const ProcessRun symbols = runProcess("readelf", {"-S", m_unpacked + "/usr/bin/quillmere"});
    // The name .symtab is exact enough: the .dynsym table, which dynamic linking needs, stays in a
    // stripped program.
    QVERIFY(!symbols.out.contains(".symtab"));
}

void tst_Package::menuEntryAndMetainfoValidate() {
    const QString entry = m_unpacked + "/usr/share/applications/quillmere.desktop";
    const ProcessRun check = runProcess("desktop-file-validate", {entry});
    // The validator can print warnings and still exit with 0, so its output must be empty as well.
    QVERIFY2(check.exitCode == 0 && check.out.isEmpty(), check.out.constData());
    const QByteArray text = readRaw(entry);
    // Started from the menu without an account, the set-up assistant opens.
    QVERIFY(text.contains("\nExec=/usr/bin/quillmere --setup-if-missing\n"));
    QVERIFY(text.contains("\nActions=setup;\n"));
    QVERIFY(text.contains("\n[Desktop Action setup]\n"));
    // The newline right after --setup matters: without it the --setup-if-missing line would match
    // here too, and a missing action command would go unnoticed.
    QVERIFY(text.contains("\nExec=/usr/bin/quillmere --setup\n"));
    // With --no-net the addresses in the file are not tried, so the result does not depend on a
    // connection.
    const ProcessRun meta =
        runProcess("appstreamcli", {"validate", "--no-net",
                                    m_unpacked + "/usr/share/metainfo/org.example.quillmere.metainfo.xml"});
    QVERIFY2(meta.exitCode == 0, meta.out.constData());
}

void tst_Package::manPagesRenderAndNameEveryOption_data() {
    QTest::addColumn<QString>("page");
    QTest::addColumn<QStringList>("options"); // besides those of the program's own --help
    QTest::addColumn<QString>("help");        // the program whose --help lists its options, or empty
    QTest::addColumn<QStringList>("texts");   // that the page must hold
    // No help program is named for this page, so its options are listed by hand and must be kept
    // up to date here.
    QTest::newRow("quillmere") << "quillmere.1.gz"
                               << QStringList{"--setup", "--setup-if-missing", "--continuous", "--hidden"}
                               << QString()
                               << QStringList{"~/.config/quillmere/account.dat", "EXIT STATUS", "/usr/bin"};
    // Only -h is listed by hand, because the pattern that reads --help captures just the long form
    // of an option.
    QTest::newRow("quillmere-fetch") << "quillmere-fetch.1.gz" << QStringList{"-h"} << "quillmere-fetch"
                                     << QStringList{"EXIT STATUS", "~/.config/quillmere"};
}

void tst_Package::manPagesRenderAndNameEveryOption() {
    QFETCH(QString, page);
    QFETCH(QStringList, options);
    QFETCH(QString, help);
    QFETCH(QStringList, texts);
    const QString file = m_unpacked + "/usr/share/man/man1/" + page;
    QVERIFY(QFileInfo::exists(file));
    // groff's warnings on: a broken macro or a bad escape shows there.
    QProcess groff;
    // The options after -P go to the terminal driver and turn off colour, bold and underlining.
    // Their control sequences would otherwise sit inside words and break the text searches below.
    groff.start("groff", {"-man", "-Tutf8", "-ww", "-P-cbou"});
    QVERIFY(groff.waitForStarted());
    groff.write(unpackedText(m_unpacked, "/usr/share/man/man1/" + page));
    // groff reads its input to the end; with the channel left open it would wait on and the check
    // below would time out.
    groff.closeWriteChannel();
    QVERIFY(groff.waitForFinished(20000));
    QCOMPARE(groff.exitCode(), 0);
    // Warnings do not change the exit code, so they are caught by wanting an empty error stream.
    QCOMPARE(groff.readAllStandardError(), QByteArray());
    const QString text = QString::fromUtf8(groff.readAllStandardOutput());
    // Ties the page to the version of this build: a page that still names another one fails.
    QVERIFY(text.contains(QStringLiteral("Quillmere %1").arg(QUILLMERE_VERSION)));
    if (!help.isEmpty()) {
        const ProcessRun run = runProcess(m_unpacked + "/usr/bin/" + help, {"--help"});
        QCOMPARE(run.exitCode, 0);
        // "  -h, --help  text" and "  --help  text" both give --help. A line that starts without a
        // space, such as a usage line, gives nothing.
        const QRegularExpression option(QStringLiteral("^\\s+(?:-\\w, )?(--[a-z-]+)"));
        for (const QByteArray& line : run.out.split('\n'))
            if (const QRegularExpressionMatch m = option.match(QString::fromUtf8(line)); m.hasMatch())
                options << m.captured(1);
        // Proof that the help text was understood: with the -h from the row, more than 10 means at
        // least ten long options were read from it.
        QVERIFY(options.size() > 10);
    }
    // The character before the option must be a space, comma, bracket or bar, so "-h" is not taken
    // as found inside "--help", where a "-" stands before it.
    for (const QString& o : options)
        QVERIFY2(text.contains(QRegularExpression("(^|[ ,(|])" + QRegularExpression::escape(o) + "\\b")),
                 qPrintable(o));
    for (const QString& t : texts)
        QVERIFY2(text.contains(t), qPrintable(t));
}

void tst_Package::lintianFindsNoError() {
    const ProcessRun run = runProcess("lintian", {"--fail-on", "error", "--display-info", m_deb}, 240000);
    QVERIFY2(run.exitCode == 0, run.out + run.err);
    // Looks for error lines in the output itself too. The first line has no newline before it and
    // needs the separate startsWith.
    QVERIFY2(!run.out.contains("\nE: ") && !run.out.startsWith("E: "), run.out.constData());
    // What is left, for the log.
    for (const QByteArray& line : run.out.split('\n'))
        if (!line.isEmpty())
            qInfo("%s", line.constData());
}

void tst_Package::dpkgInstallsIntoAThrowawayRoot() {
    // When this is empty the test skips before m_root is set, and the removal test takes the empty
    // m_root as its sign to skip.
    m_user = OtherUser::nobody();
    if (!m_user)
        QSKIP("dpkg installs and the run as another user need root");
    // Open for the user to reach the program, written by root alone.
    m_root = m_work.filePath("root");
    // With --root, dpkg keeps its database below that folder and expects these folders to be
    // there. The empty status file written next stands for a system with nothing installed.
    for (const char* dir : {"var/lib/dpkg/info", "var/lib/dpkg/updates"})
        QVERIFY(QDir().mkpath(m_root + '/' + dir));
    QVERIFY(writeRaw(m_root + "/var/lib/dpkg/status", ""));
    // QTemporaryDir makes its folder with mode 0700, through which the other user could not reach
    // the installed program.
    QVERIFY(::chmod(QFile::encodeName(m_work.path()).constData(), 0755) == 0);
    // This root holds no libraries: they are the host's, checked above.
    const ProcessRun run = runProcess(
        "dpkg", {"--root=" + m_root, "--log=" + m_work.filePath("dpkg.log"), "--force-depends", "-i", m_deb},
        120000);
    // --force-depends turns the unmet dependencies into warnings, so the exit code still tells
    // whether the install itself worked.
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const ProcessRun list = runProcess("dpkg", {"--root=" + m_root, "-L", "quillmere"});
    QVERIFY(list.out.contains("/usr/bin/quillmere\n"));
    QCOMPARE(readRaw(m_root + "/usr/bin/quillmere"), readRaw(m_unpacked + "/usr/bin/quillmere"));
    // Root owns this folder, so mode 0755 keeps the other user from writing beside the program,
    // which is what sends the account to the config folder.
    QCOMPARE(modeOf(m_root + "/usr/bin"), 0755);
}

QStringList tst_Package::asUser(const QString& program, const QStringList& arguments) const {
    // Needs m_user to hold a value; the account test skips before it gets here without one.
    // Nothing is started yet: the first entry returned is the command, the rest its arguments.
    return m_user->run(program, arguments);
}

void tst_Package::installedProgramSetsUpTheAccountInTheConfigFolder() {
    if (!m_user)
        QSKIP("needs the package installed as root");
    QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "needs an X display (run through with-xvfb.sh)");
    m_home = m_work.filePath("home");
    const QString runtime = m_work.filePath("runtime");
    // Root makes these folders, so each must be handed to the user before the program can write
    // there. XDG_RUNTIME_DIR is meant to be its user's own, with mode 0700.
    for (const QString& dir : {m_home, runtime}) {
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(m_user->own(dir));
        QVERIFY(::chmod(QFile::encodeName(dir).constData(), 0700) == 0);
    }
    // The display's key, for the user.
    const QString xauth = m_home + "/.Xauthority";
    // The copy made by root belongs to root, so it needs a new owner before the user's program can
    // rely on reading it.
    if (qEnvironmentVariableIsSet("XAUTHORITY")) {
        QVERIFY(QFile::copy(qEnvironmentVariable("XAUTHORITY"), xauth));
        QVERIFY(m_user->own(xauth));
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("HOME", m_home);
    env.insert("XAUTHORITY", xauth);
    env.insert("XDG_RUNTIME_DIR", runtime);
    // If the tester has these set, they would lead the program away from the .config folder below
    // m_home, where the checks look.
    env.remove("XDG_CONFIG_HOME");
    env.remove("XDG_STATE_HOME");
    const QString program = m_root + "/usr/bin/quillmere";
    const QString account = m_home + "/.config/quillmere/account.dat";

    // Only waits for the start, so the caller goes on while the program runs. The process stays
    // the caller's to end.
    const auto run = [&](QProcess& p, const QStringList& arguments) {
        const QStringList command = asUser(program, arguments);
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(m_home);
        p.start(command.first(), command.mid(1));
        return p.waitForStarted();
    };
    // --all wants process and title to match together, and --sync waits for such a window. timeout
    // ends the search after 20 seconds, before the wait of 25 runs out, and the result is then an
    // empty id. The process id is that of the started command, so the program must run in that
    // very process and not in a child of it.
    const auto window = [](const QProcess& p, const QString& title) {
        QProcess x;
        x.start("timeout", {"20", "xdotool", "search", "--all", "--sync", "--onlyvisible", "--pid",
                            QString::number(p.processId()), "--name", title});
        x.waitForFinished(25000);
        return QString::fromUtf8(x.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts).value(0);
    };
    // "type first secret" types "first secret", as mid(5) drops "type "; other steps are key names
    // such as Return. The focus is set again before each step, and the first step that fails ends
    // the run with false.
    const auto keys = [](const QString& id, const QStringList& steps) {
        for (const QString& step : steps) {
            const QStringList how = step.startsWith("type ")
                                        ? QStringList{"type", "--delay", "20", step.mid(5)}
                                        : QStringList{"key", step};
            if (runProcess("timeout", QStringList{"10", "xdotool", "windowfocus", "--sync", id} + how)
                    .exitCode != 0)
                return false;
        }
        return true;
    };
    const auto stop = [](QProcess& p) {
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(10000);
        }
    };

    // Without an account: the box names the file where it looked.
    {
        QProcess first;
        // A failed QVERIFY returns from the function at once; the guard still ends the program.
        // Declared after the process, it runs before the process object is destroyed.
        const auto end = qScopeGuard([&] { stop(first); });
        QVERIFY(run(first, {}));
        QByteArray err;
        QVERIFY(QTest::qWaitFor(
            [&] {
                // Each read empties the buffer and the message may come in pieces, so the pieces
                // are joined before searching.
                err += first.readAllStandardError();
                return err.contains("Looked for: " + account.toUtf8());
            },
            20000));
        // The anchors keep this from matching longer titles, such as those of the assistant and
        // the main window.
        const QString box = window(first, "^Quillmere$");
        QVERIFY(!box.isEmpty());
        QVERIFY(keys(box, {"Return"}));
        // keys() turns the event loop, which may have seen it end already.
        QVERIFY(first.state() == QProcess::NotRunning || first.waitForFinished(10000));
        QCOMPARE(first.exitCode(), 1);
    }

    // As the menu entry starts it (--setup-if-missing, no account yet): the
    // set-up assistant, the address, Enter, the server line, Tab past the
    // login to the password, Enter saves; then the main window on the account.
    QProcess setup;
    const auto end = qScopeGuard([&] { stop(setup); });
    QVERIFY(run(setup, {"--setup-if-missing"}));
    const QString assistant = window(setup, "^Set up Quillmere$");
    QVERIFY(!assistant.isEmpty());
    QVERIFY(keys(assistant, {"type alice@example.org", "Return", "type 127.0.0.1", "Tab", "Tab",
                             "type first secret", "Return"}));
    // The title is a regular expression, hence the escaped brackets. Waiting for this window also
    // gives the assistant time to save, so the file is not read too early.
    QVERIFY(!window(setup, "^Quillmere \\(DEMO\\)$").isEmpty());
    QCOMPARE(setup.state(), QProcess::Running);

    const QByteArray saved = readRaw(account);
    // The second line shows that the login was taken from the address, since no key was typed into
    // that field. The password line must begin with the marker of its protected form.
    QVERIFY2(saved.startsWith("127.0.0.1\r\nalice@example.org\r\n" + QByteArray(PasswordProtection::Marker)),
             saved.constData());
    QVERIFY(!saved.contains("first secret"));
    QCOMPARE(modeOf(account), 0600);
    QCOMPARE(modeOf(m_home + "/.config/quillmere"), 0700);
    // Shows that the program really ran as the other user: run as root, it would have left a file
    // owned by root.
    QCOMPARE(QFileInfo(account).ownerId(), m_user->uid);
    QVERIFY(!QFileInfo::exists(m_root + "/usr/bin/account.dat"));
    const QByteArray err = setup.readAllStandardError();
    // Only messages that carry the program's own prefix count; other lines on the error stream are
    // let through.
    QVERIFY2(!err.contains("Quillmere: "), err.constData());
}

void tst_Package::dpkgRemovesWhatItInstalled() {
    if (m_root.isEmpty())
        QSKIP("needs the package installed as root");
    const ProcessRun run = runProcess(
        "dpkg", {"--root=" + m_root, "--log=" + m_work.filePath("dpkg.log"), "-r", "quillmere"}, 120000);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QStringList left;
    // Folders and hidden entries are listed too, so even an empty folder left behind by the
    // package fails the test.
    QDirIterator it(m_root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = QDir(m_root).relativeFilePath(it.next());
        // dpkg's own database is below var and outlives the package, so it is left out of the
        // comparison.
        if (!path.startsWith("var"))
            left << path;
    }
    QCOMPARE(left, QStringList());
    // The user's account is the user's: no package removal touches it.
    QVERIFY(QFileInfo::exists(m_home + "/.config/quillmere/account.dat"));
}

QTEST_MAIN(tst_Package)
#include "tst_package.moc"
