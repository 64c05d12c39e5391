// Where account.dat lives: beside a program in a folder the user may write,
// in the config folder for a program of the system's folders or one the user
// cannot write, and a first Save there makes the folder for the user alone.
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
    void firstSaveMakesThePrivateFolder();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QByteArray m_home, m_config;
};

void tst_AccountFolder::init() {
    m_home = qgetenv("HOME");
    m_config = qgetenv("XDG_CONFIG_HOME");
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir->filePath("config")));
}

void tst_AccountFolder::cleanup() {
    qputenv("HOME", m_home);
    if (m_config.isNull())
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
    QTest::addColumn<QByteArray>("home");
    QTest::addColumn<QByteArray>("xdg"); // "-": unset
    QTest::addColumn<QString>("expected");
    QTest::newRow("XDG_CONFIG_HOME") << QByteArray("/home/u") << QByteArray("/cfg") << "/cfg/quillmere";
    QTest::newRow("unset: HOME/.config")
        << QByteArray("/home/u") << QByteArray("-") << "/home/u/.config/quillmere";
    QTest::newRow("relative: ignored")
        << QByteArray("/home/u") << QByteArray("cfg") << "/home/u/.config/quillmere";
    // Nowhere else to go: beside the program, whose folder then says no at Save.
    QTest::newRow("no HOME either") << QByteArray() << QByteArray("-") << "/usr/bin";
}

void tst_AccountFolder::configFolderFollowsXdgRules() {
    QFETCH(QByteArray, home);
    QFETCH(QByteArray, xdg);
    QFETCH(QString, expected);
    qputenv("HOME", home);
    if (xdg == "-")
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", xdg);
    QCOMPARE(UserFolders::accountFolder("/usr/bin"), expected);
}

void tst_AccountFolder::firstSaveMakesThePrivateFolder() {
    // Neither the config folder nor its parent is there yet.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir->filePath("new/config")));
    const QString folder = UserFolders::accountFolder("/usr/bin");
    QCOMPARE(folder, m_dir->filePath("new/config/quillmere"));
    QVERIFY(!QFileInfo::exists(folder));
    const QString why = AccountFile::write(folder, {"pop.example.org", "me", "secret"});
    QVERIFY2(why.isEmpty(), qPrintable(why));
    QCOMPARE(readRaw(folder + "/account.dat"), QByteArray("pop.example.org\r\nme\r\nsecret\r\n"));
    QCOMPARE(modeOf(folder), 0700);
    QCOMPARE(modeOf(folder + "/account.dat"), 0600);

    // A file in the way of the folder: a clear reason, nothing written.
    const QString blocked = m_dir->filePath("blocked");
    QVERIFY(writeRaw(blocked, "not a folder"));
    const QString refused = AccountFile::write(blocked + "/quillmere", {"pop.example.org", "me", "secret"});
    QVERIFY2(refused.contains(blocked + "/quillmere/account.dat cannot be written"), qPrintable(refused));
    QCOMPARE(readRaw(blocked), QByteArray("not a folder"));
}

QTEST_MAIN(tst_AccountFolder)
#include "tst_accountfolder.moc"
