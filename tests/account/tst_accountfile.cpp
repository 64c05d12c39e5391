/*
 * Checks reading and replacing of the account file, whose first three lines are server, login and
 * password, on real files in a fresh temporary folder per case. The _data slots fill tables, and
 * Qt Test runs the slot of the matching name once per row. Rows for failures carry functions: some
 * put something unusable at the path and later look whether it survived, others perform a write
 * under a given hindrance. Where file modes matter and the tests run as root, the work goes
 * through account_probe as nobody, since modes do not hold root back.
 */
#include "AccountProbe.h"
#include "ResourceLimit.h"
#include "TestFiles.h"
#include "account/AccountFile.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Goes by the effective user id, since that is the one the system's permission checks use.
bool runningAsRoot() {
    return ::geteuid() == 0;
}

} // namespace

// Qt Test runs the slots in the order declared here. Each makes its own folder, so none relies on
// a file left by another.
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

// The columns are the raw file bytes and the three values expected from them. CR, LF and CR LF
// each end a line, also when mixed in one file.
void TestAccountFile::readsValues_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("server");
    QTest::addColumn<QByteArray>("login");
    QTest::addColumn<QByteArray>("password");

    // Exactly at the limit, which is still accepted; unreadable_data() has the line that is one
    // byte longer and refused.
    const QByteArray longLine(AccountFile::MaxLineBytes, 'x');
    QTest::newRow("CR LF") << QByteArray("pop.example.org\r\nme\r\nsecret\r\n")
                           << QByteArray("pop.example.org") << QByteArray("me") << QByteArray("secret");
    QTest::newRow("lone CR") << QByteArray("s\rl\rp\r") << QByteArray("s") << QByteArray("l")
                             << QByteArray("p");
    QTest::newRow("mixed CR and CR LF")
        << QByteArray("s\rl\r\np\r") << QByteArray("s") << QByteArray("l") << QByteArray("p");
    // The first CR ends "s" on its own, because another CR follows it. The CR LF after it ends an
    // empty second line, so "p" is the third.
    QTest::newRow("CR then CR LF is an empty line")
        << QByteArray("s\r\r\np\r\n") << QByteArray("s") << QByteArray("") << QByteArray("p");
    QTest::newRow("spaces and tabs kept") << QByteArray("  s \r\n\tl\t\r\n p w \r\n") << QByteArray("  s ")
                                          << QByteArray("\tl\t") << QByteArray(" p w ");
    QTest::newRow("no final line end")
        << QByteArray("s\r\nl\r\npass") << QByteArray("s") << QByteArray("l") << QByteArray("pass");
    // QByteArray compares null and empty as equal, so a line that is missing and a line that is
    // empty pass with the same expected value.
    QTest::newRow("third line missing")
        << QByteArray("s\r\nl\r\n") << QByteArray("s") << QByteArray("l") << QByteArray();
    QTest::newRow("only the server") << QByteArray("s") << QByteArray("s") << QByteArray() << QByteArray();
    QTest::newRow("zero bytes") << QByteArray() << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("three empty lines")
        << QByteArray("\r\n\r\n\r\n") << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("fourth line ignored") << QByteArray("s\r\nl\r\np\r\nfourth\r\nfifth") << QByteArray("s")
                                         << QByteArray("l") << QByteArray("p");
    QTest::newRow("LF, as written on Linux")
        << QByteArray("s\nl\np\n") << QByteArray("s") << QByteArray("l") << QByteArray("p");
    QTest::newRow("mixed LF, CR LF and CR")
        << QByteArray("s\nl\r\np\r") << QByteArray("s") << QByteArray("l") << QByteArray("p");
    // Only CR followed by LF is a pair. Here LF ends "s", CR ends an empty second line, and "l"
    // becomes the password, not the login.
    QTest::newRow("LF then CR is two line ends")
        << QByteArray("s\n\rl") << QByteArray("s") << QByteArray() << QByteArray("l");
    QTest::newRow("CR LF then LF is an empty line")
        << QByteArray("s\r\n\np\n") << QByteArray("s") << QByteArray() << QByteArray("p");
    QTest::newRow("LF, no final line end")
        << QByteArray("s\nl\npass") << QByteArray("s") << QByteArray("l") << QByteArray("pass");
    QTest::newRow("LF, fourth line ignored")
        << QByteArray("s\nl\np\ncafile=/x\n") << QByteArray("s") << QByteArray("l") << QByteArray("p");
    // The length is given because the NUL would otherwise end the literal: 6 bytes for the first
    // line with its end, 5 for the second, 2 for the third.
    QTest::newRow("8-bit and NUL bytes kept")
        << QByteArray("h\xe9st\r\n\xfc\0x\r\np\xff", 13) << QByteArray("h\xe9st") << QByteArray("\xfc\0x", 3)
        << QByteArray("p\xff");
    QTest::newRow("longest lines") << (longLine + "\r\nl\r\n" + longLine) << longLine << QByteArray("l")
                                   << longLine;
    // The fourth line is twice the line limit, yet the file reads well: the limit refuses a file
    // only for its first three lines.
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

    // parse() works on bytes alone, so a failure here points at the splitting of lines and one
    // further down at the file handling.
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

// No file at all is a status of its own, with empty values, and must stay distinct from a file
// that is there but cannot be used.
void TestAccountFile::missingFile() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QCOMPARE(AccountFile::path(dir.path()), dir.path() + "/account.dat");
    QVERIFY(!AccountFile::exists(dir.path()));
    const AccountFile::ReadResult result = AccountFile::read(dir.path());
    QCOMPARE(result.status, AccountFile::ReadResult::Missing);
    QCOMPARE(result.values, AccountValues());
}

namespace {

// Contents that would read well, so that a refusal can only come from what a row does to the file.
const QByteArray kThreeLines = "s\r\nl\r\np\r\n";

// Something at the account path that cannot be used: how to make it, and how
// to see afterwards that it is still there as it was.
struct Unusable {
    // Both functions get the full path of the account file. They use QVERIFY and QCOMPARE, which
    // return only from the function itself, so the caller has to ask whether the test has failed.
    std::function<void(const QString& file)> make;
    std::function<void(const QString& file)> stillThere;
    bool readByOther = false; // root reads whatever the mode, so nobody reads it
};

// Uses lstat so that a link is seen as a link and not as its target. A failed lstat gives 0, which
// equals none of the types compared with it.
mode_t typeOf(const QString& file) {
    struct stat st {};
    return ::lstat(QFile::encodeName(file).constData(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

// A file of these bytes, left as it was.
Unusable fileOf(const QByteArray& bytes) {
    // The bytes are captured by value because both functions run long after fileOf() has returned.
    return {[bytes](const QString& file) { QVERIFY(writeRaw(file, bytes)); },
            [bytes](const QString& file) { QCOMPARE(readRaw(file), bytes); }};
}

} // namespace

// Lets a table column hold an Unusable; QTest::addColumn needs the type to be known to Qt's
// meta-type system.
Q_DECLARE_METATYPE(Unusable)

void TestAccountFile::unreadable_data() {
    QTest::addColumn<Unusable>("unusable");
    QTest::addColumn<QString>("reasonPart");
    // Creating "inside" makes account.dat itself a folder, and one with contents, so the later
    // check also shows that nothing in it was cleared away.
    QTest::newRow("folder named account.dat")
        << Unusable{[](const QString& file) { QVERIFY(QDir().mkpath(file + "/inside")); },
                    [](const QString& file) {
                        QCOMPARE(typeOf(file), mode_t(S_IFDIR));
                        QVERIFY(QFileInfo::exists(file + "/inside"));
                    }}
        << "folder";
    // Mode 0 keeps even the owner out, so the check afterwards first gives the owner access again
    // and then compares the bytes. The expected text lacks its first letter to match "Permission"
    // and "permission" alike.
    QTest::newRow("no read permission")
        << Unusable{[](const QString& file) {
                        QVERIFY(writeRaw(file, kThreeLines));
                        QVERIFY(QFile::setPermissions(file, {}));
                    },
                    [](const QString& file) {
                        QVERIFY(
                            QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
                        QCOMPARE(readRaw(file), kThreeLines);
                    },
                    true}
        << "ermission";
    // The link must count as present though its target is not. The check afterwards also looks for
    // the target, since a write that followed the link would have created "gone".
    QTest::newRow("link to nothing")
        << Unusable{[](const QString& file) { QVERIFY(QFile::link(QFileInfo(file).path() + "/gone", file)); },
                    [](const QString& file) {
                        QCOMPARE(typeOf(file), mode_t(S_IFLNK));
                        QVERIFY(!QFileInfo::exists(QFileInfo(file).path() + "/gone"));
                    }}
        << "does not exist";
    // Opening a FIFO for reading normally waits until something opens it for writing, and nothing
    // here does, so a plain open would hang the test.
    QTest::newRow("FIFO, which would block")
        << Unusable{
               [](const QString& file) { QVERIFY(::mkfifo(QFile::encodeName(file).constData(), 0600) == 0); },
               [](const QString& file) { QCOMPARE(typeOf(file), mode_t(S_IFIFO)); }}
        << "not an ordinary file";
    // 9 bytes of good lines and 65536 more make 65545. The surplus sits on the fourth line, where
    // the line limit does not refuse a file, so only the file size can be the reason.
    QTest::newRow("larger than 64 KiB")
        << fileOf(kThreeLines + QByteArray(AccountFile::MaxFileBytes, 'x')) << "is larger than 65536 bytes";
    QTest::newRow("line longer than 4 KiB")
        << fileOf("s\r\n" + QByteArray(AccountFile::MaxLineBytes + 1, 'l') + "\r\np\r\n")
        << "Line 2 of the account file";
}

// A file that is there but cannot be used is reported, not taken for a missing
// one, and a save does not put a new file in its place.
void TestAccountFile::unreadable() {
    QFETCH(Unusable, unusable);
    QFETCH(QString, reasonPart);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = AccountFile::path(dir.path());
    unusable.make(file);
    // A failed QVERIFY in make() has left only make(); without this check the test would go on
    // with a file that was never set up.
    if (QTest::currentTestFailed())
        return;

    QVERIFY(AccountFile::exists(dir.path()));
    int status = -1;
    QString reason;
    QString refused;
    if (unusable.readByOther && runningAsRoot()) {
        // The file is nobody's, and read by nobody.
        const std::optional<OtherUser> nobody = OtherUser::nobody();
        // The folder changes hands too, because QTemporaryDir makes it for its creator alone and
        // nobody could not enter it otherwise.
        QVERIFY(nobody && nobody->own(file) && nobody->own(dir.path()));
        const QStringList read = runProbe(nobody, {"read", dir.path()});
        const QStringList written = runProbe(nobody, {"write", dir.path(), "new", "new", "new"});
        // runProbe() returns an empty list when the probe fails, so the sizes are checked before
        // any line is taken by index. The probe's read prints status and reason, its write only
        // the reason.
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
        // The write is expected to refuse for the same cause as the read, which is why both
        // reasons are matched against one text below.
        refused = AccountFile::write(dir.path(), {"new", "new", "new"});
    }
    QCOMPARE(status, int(AccountFile::ReadResult::Unreadable));
    QVERIFY2(reason.contains(reasonPart), qPrintable(reason));
    QVERIFY2(reason.contains(file), qPrintable(reason));
    QVERIFY2(refused.contains(reasonPart), qPrintable(refused));
    unusable.stillThere(file);
}

// The last column holds the exact bytes expected on disk. Each value gets CR LF after it, an empty
// one included, so three empty values make a file of 6 bytes.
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
    // Replacing a longer file must leave nothing of its three lines behind.
    QVERIFY(writeRaw(AccountFile::path(dir.path()), QByteArray(500, 'o') + "\r\nold\r\nold"));

    const AccountValues values{server, login, password};
    // An empty reason is how write() reports success.
    QCOMPARE(AccountFile::write(dir.path(), values), QString());
    QCOMPARE(readRaw(AccountFile::path(dir.path())), bytes);
    QCOMPARE(AccountFile::read(dir.path()).values, values);
    // Hidden entries are listed as well, so a leftover temporary file shows up even if its name
    // begins with a dot.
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
    // Opens the file to group and others before the second write. Expecting 0600 afterwards shows
    // that a replacement does not take over the mode of the file it replaces.
    QVERIFY(::chmod(QFile::encodeName(file).constData(), 0664) == 0);
    const QString replaced = AccountFile::write(dir.path(), {"s2", "l2", "p2"});
    ::umask(oldMask);

    QCOMPARE(created, QString());
    QCOMPARE(createdMode, 0600);
    QCOMPARE(replaced, QString());
    QCOMPARE(modeOf(file), 0600);
    QCOMPARE(readRaw(file), QByteArray("s2\r\nl2\r\np2\r\n"));
}

namespace {

// Why a write fails; the folder holds the old account file unless noFolder.
struct WriteFailure {
    // Runs the write (AccountFile::write or the probe) as the cause needs and
    // returns its reason.
    std::function<QString(const QString& folder, const AccountValues& values)> write;
    // Makes the test pass the path of a folder that does not exist, and expect that the write did
    // not create it.
    bool noFolder = false;
};

// For causes that lie in the folder or the values and need no setting up.
QString plainWrite(const QString& folder, const AccountValues& values) {
    return AccountFile::write(folder, values);
}

// The kernel refuses writes beyond the limit, as a full disk would.
WriteFailure sizeLimit(rlim_t bytes) {
    return {[bytes](const QString& folder, const AccountValues& values) {
        const FileSizeLimit limit{bytes};
        // The text returned here does not hold the file's path, so the test fails on its check of
        // the reason and shows this text instead of taking it for a refused write.
        if (!limit.ok())
            return QStringLiteral("no limit set");
        return AccountFile::write(folder, values);
    }};
}

QString intoReadOnlyFolder(const QString& folder, const AccountValues& values) {
    // Set up before the mode is changed, so each way out gives the owner write access back.
    // Without that QTemporaryDir could not remove the account file when an ordinary user runs the
    // tests.
    const auto restore = qScopeGuard([&] {
        QFile::setPermissions(folder,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    });
    if (!QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner))
        return QStringLiteral("no mode set");
    if (!runningAsRoot())
        return AccountFile::write(folder, values);
    // Root writes into folders whatever their mode: the folder is nobody's,
    // and written to by nobody.
    const std::optional<OtherUser> nobody = OtherUser::nobody();
    // The file goes to nobody as well as the folder, so that only the folder's missing write
    // permission stands in the way.
    if (!nobody || !nobody->own(folder) || !nobody->own(AccountFile::path(folder)))
        return QStringLiteral("not given to nobody");
    const QStringList written =
        runProbe(nobody, {"write", folder, QString::fromLatin1(values.Server),
                          QString::fromLatin1(values.Login), QString::fromLatin1(values.Password)});
    // A probe that failed gives no lines. The substitute text lacks the path and so fails the
    // caller's check.
    return written.size() == 1 ? written[0] : QStringLiteral("no answer from the probe");
}

} // namespace

Q_DECLARE_METATYPE(WriteFailure)

void TestAccountFile::failedWriteKeepsOldFile_data() {
    QTest::addColumn<WriteFailure>("failure");
    QTest::addColumn<int>("serverSize");
    // A small file fails only when the last buffered bytes go out at commit.
    QTest::newRow("disk full, small file") << sizeLimit(8) << 20;
    QTest::newRow("disk full, large file") << sizeLimit(4096) << 64 * 1024;
    QTest::newRow("folder not writable") << WriteFailure{intoReadOnlyFolder} << 20;
    // The second member sets noFolder, so the write meets a path whose last folder is absent.
    QTest::newRow("folder missing") << WriteFailure{plainWrite, true} << 20;
    // What the reader would refuse is not written either.
    QTest::newRow("line longer than 4 KiB") << WriteFailure{plainWrite} << int(AccountFile::MaxLineBytes) + 1;
}

// Each cause must yield a reason that names the account file, and must leave the old bytes in
// place, or the folder still absent.
void TestAccountFile::failedWriteKeepsOldFile() {
    QFETCH(WriteFailure, failure);
    QFETCH(int, serverSize);
    QTemporaryDir base;
    QVERIFY(base.isValid());
    const QString folder = failure.noFolder ? base.path() + "/not-there" : base.path();
    const QString file = AccountFile::path(folder);
    const QByteArray old = "old.example.org\r\nold-login\r\nold-password\r\n";
    if (!failure.noFolder)
        QVERIFY(writeRaw(file, old));

    // The server is a run of serverSize letters, the one value whose length a row can choose;
    // login and password stay short.
    const QString reason = failure.write(folder, {QByteArray(serverSize, 's'), "new-login", "new-password"});
    QVERIFY2(reason.contains(file), qPrintable(reason));
    if (failure.noFolder) {
        QVERIFY(!QFileInfo::exists(folder));
        return;
    }
    QCOMPARE(readRaw(file), old);
    // No half-written temporary file is left beside it.
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"account.dat"});
}

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestAccountFile)
#include "tst_accountfile.moc"
