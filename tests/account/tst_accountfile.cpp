#include "AccountProbe.h"
#include "ResourceLimit.h"
#include "TestFiles.h"
#include "account/AccountFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool runningAsRoot() {
    return ::geteuid() == 0;
}

} // namespace

class TestAccountFile : public QObject {
    Q_OBJECT
private slots:
    void readsValues_data();
    void readsValues();
    void missingFile();
    void unreadable_data();
    void unreadable();
    void writesThreeLines_data();
    void writesThreeLines();
    void writtenFileIsPrivate();
    void failedWriteKeepsOldFile_data();
    void failedWriteKeepsOldFile();
};

void TestAccountFile::readsValues_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("server");
    QTest::addColumn<QByteArray>("login");
    QTest::addColumn<QByteArray>("password");

    const QByteArray longLine(AccountFile::MaxLineBytes, 'x');
    QTest::newRow("CR LF") << QByteArray("pop.example.org\r\nme\r\nsecret\r\n")
                           << QByteArray("pop.example.org") << QByteArray("me") << QByteArray("secret");
    QTest::newRow("lone CR") << QByteArray("s\rl\rp\r") << QByteArray("s") << QByteArray("l")
                             << QByteArray("p");
    QTest::newRow("mixed CR and CR LF")
        << QByteArray("s\rl\r\np\r") << QByteArray("s") << QByteArray("l") << QByteArray("p");
    QTest::newRow("CR then CR LF is an empty line")
        << QByteArray("s\r\r\np\r\n") << QByteArray("s") << QByteArray("") << QByteArray("p");
    QTest::newRow("spaces and tabs kept") << QByteArray("  s \r\n\tl\t\r\n p w \r\n") << QByteArray("  s ")
                                          << QByteArray("\tl\t") << QByteArray(" p w ");
    QTest::newRow("no final line end")
        << QByteArray("s\r\nl\r\npass") << QByteArray("s") << QByteArray("l") << QByteArray("pass");
    QTest::newRow("third line missing")
        << QByteArray("s\r\nl\r\n") << QByteArray("s") << QByteArray("l") << QByteArray();
    QTest::newRow("only the server") << QByteArray("s") << QByteArray("s") << QByteArray() << QByteArray();
    QTest::newRow("zero bytes") << QByteArray() << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("three empty lines")
        << QByteArray("\r\n\r\n\r\n") << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("fourth line ignored") << QByteArray("s\r\nl\r\np\r\nfourth\r\nfifth") << QByteArray("s")
                                         << QByteArray("l") << QByteArray("p");
    QTest::newRow("lone LF stays in the value") << QByteArray("s\nt\r\nl\n\r\n\np\n") << QByteArray("s\nt")
                                                << QByteArray("l\n") << QByteArray("\np\n");
    QTest::newRow("LF-only file is one value")
        << QByteArray("s\nl\np\n") << QByteArray("s\nl\np\n") << QByteArray() << QByteArray();
    QTest::newRow("LF CR") << QByteArray("s\n\rl") << QByteArray("s\n") << QByteArray("l") << QByteArray();
    QTest::newRow("8-bit and NUL bytes kept")
        << QByteArray("h\xe9st\r\n\xfc\0x\r\np\xff", 13) << QByteArray("h\xe9st") << QByteArray("\xfc\0x", 3)
        << QByteArray("p\xff");
    QTest::newRow("longest lines") << (longLine + "\r\nl\r\n" + longLine) << longLine << QByteArray("l")
                                   << longLine;
    QTest::newRow("long lines after the third are not read")
        << ("s\r\nl\r\np\r\n" + longLine + longLine) << QByteArray("s") << QByteArray("l") << QByteArray("p");
}

// Every case goes through a real file as well as through parse().
void TestAccountFile::readsValues() {
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, server);
    QFETCH(QByteArray, login);
    QFETCH(QByteArray, password);
    const AccountValues expected{server, login, password};

    QCOMPARE(AccountFile::parse(bytes), expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeRaw(AccountFile::path(dir.path()), bytes));
    QVERIFY(AccountFile::exists(dir.path()));
    const AccountFile::ReadResult result = AccountFile::read(dir.path());
    QCOMPARE(result.status, AccountFile::ReadResult::Ok);
    QVERIFY(result.reason.isEmpty());
    QCOMPARE(result.values.Server, server);
    QCOMPARE(result.values.Login, login);
    QCOMPARE(result.values.Password, password);
}

void TestAccountFile::missingFile() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QCOMPARE(AccountFile::path(dir.path()), dir.path() + "/account.dat");
    QVERIFY(!AccountFile::exists(dir.path()));
    const AccountFile::ReadResult result = AccountFile::read(dir.path());
    QCOMPARE(result.status, AccountFile::ReadResult::Missing);
    QCOMPARE(result.values, AccountValues());
}

void TestAccountFile::unreadable_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reasonPart");
    QTest::newRow("folder named account.dat") << "folder"
                                              << "folder";
    QTest::newRow("no read permission") << "mode 000"
                                        << "ermission";
    QTest::newRow("link to nothing") << "dangling link"
                                     << "does not exist";
    QTest::newRow("FIFO, which would block") << "fifo"
                                             << "not an ordinary file";
    QTest::newRow("larger than 64 KiB") << "too large"
                                        << "is larger than 65536 bytes";
    QTest::newRow("line longer than 4 KiB") << "long line"
                                            << "Line 2 of the account file";
}

// A file that is there but cannot be used is reported, not taken for a missing
// one, and a save does not put a new file in its place.
void TestAccountFile::unreadable() {
    QFETCH(QString, kind);
    QFETCH(QString, reasonPart);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = AccountFile::path(dir.path());
    const QByteArray content = "s\r\nl\r\np\r\n";
    if (kind == "folder") {
        QVERIFY(QDir().mkpath(file + "/inside"));
    } else if (kind == "mode 000") {
        QVERIFY(writeRaw(file, content));
        QVERIFY(QFile::setPermissions(file, {}));
    } else if (kind == "fifo") {
        QVERIFY(::mkfifo(QFile::encodeName(file).constData(), 0600) == 0);
    } else if (kind == "too large") {
        QVERIFY(writeRaw(file, content + QByteArray(AccountFile::MaxFileBytes, 'x')));
    } else if (kind == "long line") {
        QVERIFY(writeRaw(file, "s\r\n" + QByteArray(AccountFile::MaxLineBytes + 1, 'l') + "\r\np\r\n"));
    } else {
        QVERIFY(QFile::link(dir.path() + "/gone", file));
    }
    const QByteArray before = kind == "fifo" ? QByteArray() : readRaw(file);

    QVERIFY(AccountFile::exists(dir.path()));
    int status = -1;
    QString reason;
    QString refused;
    if (kind == "mode 000" && runningAsRoot()) {
        // Root reads whatever the mode: the file is nobody's, and read by nobody.
        const std::optional<OtherUser> nobody = OtherUser::nobody();
        QVERIFY(nobody && nobody->own(file) && nobody->own(dir.path()));
        const QStringList read = runProbe(nobody, {"read", dir.path()});
        const QStringList written = runProbe(nobody, {"write", dir.path(), "new", "new", "new"});
        QCOMPARE(read.size(), 2);
        QCOMPARE(written.size(), 1);
        status = read[0].toInt();
        reason = read[1];
        refused = written[0];
    } else {
        const AccountFile::ReadResult result = AccountFile::read(dir.path());
        QCOMPARE(result.values, AccountValues());
        status = result.status;
        reason = result.reason;
        refused = AccountFile::write(dir.path(), {"new", "new", "new"});
    }
    QCOMPARE(status, int(AccountFile::ReadResult::Unreadable));
    QVERIFY2(reason.contains(reasonPart), qPrintable(reason));
    QVERIFY2(reason.contains(file), qPrintable(reason));
    QVERIFY2(refused.contains(reasonPart), qPrintable(refused));
    struct stat st {};
    QCOMPARE(::lstat(QFile::encodeName(file).constData(), &st), 0);
    if (kind == "folder") {
        QVERIFY(S_ISDIR(st.st_mode));
        QVERIFY(QFileInfo::exists(file + "/inside"));
    } else if (kind == "mode 000") {
        QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QCOMPARE(readRaw(file), content);
    } else if (kind == "fifo") {
        QVERIFY(S_ISFIFO(st.st_mode));
    } else if (kind == "too large" || kind == "long line") {
        QCOMPARE(readRaw(file), before);
    } else {
        QVERIFY(S_ISLNK(st.st_mode));
        QVERIFY(!QFileInfo::exists(dir.path() + "/gone"));
    }
}

void TestAccountFile::writesThreeLines_data() {
    QTest::addColumn<QByteArray>("server");
    QTest::addColumn<QByteArray>("login");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("plain") << QByteArray("pop.example.org") << QByteArray("me") << QByteArray("pw")
                           << QByteArray("pop.example.org\r\nme\r\npw\r\n");
    QTest::newRow("all empty") << QByteArray() << QByteArray() << QByteArray() << QByteArray("\r\n\r\n\r\n");
    QTest::newRow("empty login") << QByteArray("s") << QByteArray() << QByteArray("p")
                                 << QByteArray("s\r\n\r\np\r\n");
    QTest::newRow("spaces and 8-bit")
        << QByteArray(" s ") << QByteArray("\xe9") << QByteArray("p ") << QByteArray(" s \r\n\xe9\r\np \r\n");
}

void TestAccountFile::writesThreeLines() {
    QFETCH(QByteArray, server);
    QFETCH(QByteArray, login);
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Replacing a longer file must leave nothing of it behind.
    QVERIFY(writeRaw(AccountFile::path(dir.path()), QByteArray(500, 'o') + "\r\nold\r\nold\r\nold\r\n"));

    const AccountValues values{server, login, password};
    QCOMPARE(AccountFile::write(dir.path(), values), QString());
    QCOMPARE(readRaw(AccountFile::path(dir.path())), bytes);
    QCOMPARE(AccountFile::read(dir.path()).values, values);
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"account.dat"});
}

void TestAccountFile::writtenFileIsPrivate() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = AccountFile::path(dir.path());
    // With no umask to lean on, the mode must come from the writer itself.
    const mode_t oldMask = ::umask(0);
    const QString created = AccountFile::write(dir.path(), {"s", "l", "p"});
    const int createdMode = modeOf(file);
    QVERIFY(::chmod(QFile::encodeName(file).constData(), 0664) == 0);
    const QString replaced = AccountFile::write(dir.path(), {"s2", "l2", "p2"});
    ::umask(oldMask);

    QCOMPARE(created, QString());
    QCOMPARE(createdMode, 0600);
    QCOMPARE(replaced, QString());
    QCOMPARE(modeOf(file), 0600);
    QCOMPARE(readRaw(file), QByteArray("s2\r\nl2\r\np2\r\n"));
}

void TestAccountFile::failedWriteKeepsOldFile_data() {
    QTest::addColumn<QString>("cause");
    QTest::addColumn<int>("serverSize");
    QTest::addColumn<int>("sizeLimit");
    // A small file fails only when the last buffered bytes go out at commit.
    QTest::newRow("disk full, small file") << "size limit" << 20 << 8;
    QTest::newRow("disk full, large file") << "size limit" << 64 * 1024 << 4096;
    QTest::newRow("folder not writable") << "read-only folder" << 20 << 0;
    QTest::newRow("folder missing") << "no folder" << 20 << 0;
    // What the reader would refuse is not written either.
    QTest::newRow("line longer than 4 KiB") << "long line" << int(AccountFile::MaxLineBytes) + 1 << 0;
}

void TestAccountFile::failedWriteKeepsOldFile() {
    QFETCH(QString, cause);
    QFETCH(int, serverSize);
    QFETCH(int, sizeLimit);
    QTemporaryDir base;
    QVERIFY(base.isValid());
    const QString folder = cause == "no folder" ? base.path() + "/not-there" : base.path();
    const QString file = AccountFile::path(folder);
    const QByteArray old = "old.example.org\r\nold-login\r\nold-password\r\n";
    if (cause != "no folder")
        QVERIFY(writeRaw(file, old));
    const AccountValues bigger{QByteArray(serverSize, 's'), "new-login", "new-password"};

    QString reason;
    if (cause == "size limit") {
        // The kernel refuses writes beyond the limit, as a full disk would.
        const FileSizeLimit limit{rlim_t(sizeLimit)};
        QVERIFY(limit.ok());
        reason = AccountFile::write(folder, bigger);
    } else if (cause == "read-only folder") {
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        if (runningAsRoot()) {
            // Root writes into folders whatever their mode: the folder is
            // nobody's, and written to by nobody.
            const std::optional<OtherUser> nobody = OtherUser::nobody();
            QVERIFY(nobody && nobody->own(folder) && nobody->own(file));
            const QStringList written =
                runProbe(nobody, {"write", folder, QString::fromLatin1(bigger.Server),
                                  QString::fromLatin1(bigger.Login), QString::fromLatin1(bigger.Password)});
            QCOMPARE(written.size(), 1);
            reason = written[0];
        } else {
            reason = AccountFile::write(folder, bigger);
        }
        QFile::setPermissions(folder,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    } else {
        reason = AccountFile::write(folder, bigger);
    }

    QVERIFY(!reason.isEmpty());
    QVERIFY2(reason.contains(file), qPrintable(reason));
    if (cause == "no folder") {
        QVERIFY(!QFileInfo::exists(folder));
        return;
    }
    QCOMPARE(readRaw(file), old);
    // No half-written temporary file is left beside it.
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"account.dat"});
}

QTEST_GUILESS_MAIN(TestAccountFile)
#include "tst_accountfile.moc"
