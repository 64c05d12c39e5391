// Where account.dat lives: beside a program in a folder the user may write,
// in the config folder for a program of the system's folders or one the user
// cannot write, which is made for the user alone.
#include "OtherUser.h"
#include "TestFiles.h"
#include "account/AccountFile.h"
#include "platform/UserFolders.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

class tst_AccountFolder : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void chosenFolder_data();
    void chosenFolder();
    void configFolderFollowsXdgRules_data();
    void configFolderFollowsXdgRules();
    void configFolderIsMadeForTheUserAlone();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QByteArray m_home, m_config;
    bool m_hadConfig = false;
};

void tst_AccountFolder::init() {
    m_home = qgetenv("HOME");
    m_config = qgetenv("XDG_CONFIG_HOME");
    m_hadConfig = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir->filePath("config")));
}

void tst_AccountFolder::cleanup() {
    qputenv("HOME", m_home);
    if (!m_hadConfig)
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", m_config);
    m_dir.reset();
}

void tst_AccountFolder::chosenFolder_data() {
    QTest::addColumn<QString>("program"); // a path, or below the test's folder when relative
    QTest::addColumn<int>("mode");        // of that folder when the test makes it; 0: made elsewhere
    QTest::addColumn<bool>("beside");
    QTest::newRow("a folder of the user's") << "mine" << 0700 << true;
    QTest::newRow("a folder the user may not write") << "locked" << 0555 << false;
    // Root may write there, and still it holds no one's account.
    QTest::newRow("/usr/bin") << "/usr/bin" << 0 << false;
    QTest::newRow("/bin") << "/bin" << 0 << false;
    QTest::newRow("/usr/local/bin") << "/usr/local/bin" << 0 << false;
    QTest::newRow("a link to /usr/bin") << "link" << 0 << false;
    QTest::newRow("a folder that is not there") << "missing" << 0 << false;
}

void tst_AccountFolder::chosenFolder() {
    QFETCH(QString, program);
    QFETCH(int, mode);
    QFETCH(bool, beside);
    // Root may write any folder: the locked one is tried as another user.
    if (mode == 0555 && ::geteuid() == 0) {
        const std::optional<OtherUser> other = OtherUser::nobody();
        QVERIFY(other);
        const ProcessRun run = other->runThisRow();
        QVERIFY2(run.exitCode == 0, run.out + run.err);
        return;
    }
    QString folder = program;
    if (QDir::isRelativePath(program)) {
        folder = m_dir->filePath(program);
        if (program == "link")
            QVERIFY(QFile::link("/usr/bin", folder));
        else if (mode)
            QVERIFY(QDir().mkpath(folder) &&
                    ::chmod(QFile::encodeName(folder).constData(), mode_t(mode)) == 0);
    }
    if (!QFileInfo(QDir::cleanPath(folder)).exists() && program.startsWith('/'))
        QSKIP("this system has no such folder");
    const QString config = m_dir->filePath("config") + "/quillmere";
    QCOMPARE(UserFolders::accountFolder(folder), beside ? folder : config);
}

void tst_AccountFolder::configFolderFollowsXdgRules_data() {
    QTest::addColumn<QString>("home"); // T: the test's folder
    QTest::addColumn<QString>("xdg");  // "-": unset
    QTest::addColumn<QString>("expected");
    QTest::newRow("XDG_CONFIG_HOME") << "T/home"
                                     << "T/cfg"
                                     << "T/cfg/quillmere";
    QTest::newRow("unset: HOME/.config") << "T/home"
                                         << "-"
                                         << "T/home/.config/quillmere";
    QTest::newRow("relative: ignored") << "T/home"
                                       << "cfg"
                                       << "T/home/.config/quillmere";
    // Nowhere else to go: beside the program, whose folder then says no at Save.
    QTest::newRow("no HOME either") << ""
                                    << "-"
                                    << "/usr/bin";
}

void tst_AccountFolder::configFolderFollowsXdgRules() {
    QFETCH(QString, home);
    QFETCH(QString, xdg);
    QFETCH(QString, expected);
    const auto place = [this](QString path) { return path.replace("T/", m_dir->path() + '/'); };
    qputenv("HOME", QFile::encodeName(place(home)));
    if (xdg == "-")
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(place(xdg)));
    QCOMPARE(UserFolders::accountFolder("/usr/bin"), place(expected));
}

void tst_AccountFolder::configFolderIsMadeForTheUserAlone() {
    // Neither the config folder nor its parent is there yet.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir->filePath("new/config")));
    const QString folder = UserFolders::accountFolder("/usr/bin");
    QCOMPARE(folder, m_dir->filePath("new/config/quillmere"));
    QCOMPARE(modeOf(folder), 0700);
    QCOMPARE(modeOf(m_dir->filePath("new/config")), 0700);
    const QString why = AccountFile::write(folder, {"pop.example.org", "me", "secret"});
    QVERIFY2(why.isEmpty(), qPrintable(why));
    QCOMPARE(readRaw(folder + "/account.dat"), QByteArray("pop.example.org\r\nme\r\nsecret\r\n"));
    QCOMPARE(modeOf(folder + "/account.dat"), 0600);

    // A folder that is there keeps its mode; the file keeps its place.
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0750) == 0);
    QCOMPARE(UserFolders::accountFolder("/usr/bin"), folder);
    QCOMPARE(modeOf(folder), 0750);

    // A file in the way of the folder: Save says why, and nothing is written.
    QVERIFY(QDir().mkpath(m_dir->filePath("blocked")));
    QVERIFY(writeRaw(m_dir->filePath("blocked/quillmere"), "not a folder"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir->filePath("blocked")));
    const QString refused = UserFolders::accountFolder("/usr/bin");
    QCOMPARE(refused, m_dir->filePath("blocked/quillmere"));
    const QString reason = AccountFile::write(refused, {"pop.example.org", "me", "secret"});
    QVERIFY2(reason.contains(refused + "/account.dat"), qPrintable(reason));
    QCOMPARE(readRaw(refused), QByteArray("not a folder"));
}

QTEST_MAIN(tst_AccountFolder)
#include "tst_accountfolder.moc"
