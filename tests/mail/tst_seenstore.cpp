// The state file of what was seen: what it keeps, its bounds, its modes, and
// what a damaged file or a writer killed part-way leaves.
#include "ProcessRun.h"
#include "TestFiles.h"
#include "mail/SeenStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

// The key is made from "host:port" and the login together, so another login on the same server is
// another account.
const QByteArray kAccount = SeenStore::accountKey(QStringLiteral("pop.example.org:110"), "reader");

} // namespace

// The tests drive a SeenStore through add, save and load on a file in a temporary folder, and
// often read the file back with a second store, so that what is checked comes from the disk and
// not from memory. save() and load() return an empty string on success and a message otherwise.
class tst_SeenStore : public QObject {
    Q_OBJECT
private slots:
    void init();
    void keepsIdentitiesOnly();
    void identities_data();
    void identities();
    void pathAndModes();
    void boundedPerAccount();
    void boundedInAll();
    void keepOnlyForgetsTheGone();
    void unchangedIsNotWrittenAgain();
    void damagedFileIsSetAside_data();
    void damagedFileIsSetAside();
    void killedWriterLeavesOldOrNew();
    void earlierFileWithFailedFirstChecks();

private:
    // Has to match what SeenStore::defaultPath() derives from XDG_STATE_HOME; pathAndModes()
    // compares the two.
    QString path() const { return m_dir->path() + "/quillmere/state"; }
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Qt Test calls init() before each test function and each data row, so no state file carries over.
// Assigning the new folder deletes the one before it.
void tst_SeenStore::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    qputenv("XDG_STATE_HOME", QFile::encodeName(m_dir->path()));
}

void tst_SeenStore::keepsIdentitiesOnly() {
    SeenStore store(path());
    QVERIFY(!store.knows(kAccount));
    store.add(kAccount,
              SeenStore::identity("uid-1", "From: secret@example.org\r\nSubject: Private\r\n\r\nx"));
    // The same mail without a unique-id gets an identity made from its text, so the account now
    // holds two ids for it.
    store.add(kAccount, SeenStore::identity({}, "From: secret@example.org\r\nSubject: Private\r\n\r\nx"));
    store.addStlsServer(QStringLiteral("pop.example.org:110"));
    QCOMPARE(store.save(), QString());

    const QByteArray bytes = readRaw(path());
    QVERIFY(!bytes.contains("secret@example.org"));
    QVERIFY(!bytes.contains("Private"));
    QVERIFY(!bytes.contains("reader")); // the login only as part of a hash
    // A unique-id is stored as it came, on a line of its own behind "u:"; only identities made
    // from the text are hashed.
    QVERIFY(bytes.contains("u:uid-1\n"));

    SeenStore again(path());
    QCOMPARE(again.load(), QString());
    QVERIFY(again.knows(kAccount));
    QCOMPARE(again.idCount(kAccount), 2);
    QVERIFY(again.contains(kAccount, "u:uid-1"));
    QVERIFY(again.contains(kAccount,
                           SeenStore::identity({}, "From: secret@example.org\r\nSubject: Private\r\n\r\nx")));
    QCOMPARE(again.stlsServers(), QSet<QString>{"pop.example.org:110"});
    // The same server with another login is still unknown, so one reader's state does not stand
    // for another's.
    QVERIFY(!again.knows(SeenStore::accountKey(QStringLiteral("pop.example.org:110"), "other")));
}

void tst_SeenStore::identities_data() {
    QTest::addColumn<QByteArray>("uid");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("expected"); // empty: a hash of the text
    QTest::newRow("a unique-id") << QByteArray("abc-123") << QByteArray("x") << QByteArray("u:abc-123");
    QTest::newRow("none: the text's hash") << QByteArray() << QByteArray("x") << QByteArray();
    QTest::newRow("a unique-id with a space: the hash")
        << QByteArray("a b") << QByteArray("x") << QByteArray();
    // One byte more than the 70 that POP3 allows a unique-id.
    QTest::newRow("a unique-id of 71 bytes: the hash")
        << QByteArray(71, 'a') << QByteArray("x") << QByteArray();
}

void tst_SeenStore::identities() {
    QFETCH(QByteArray, uid);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, expected);
    const QByteArray id = SeenStore::identity(uid, text);
    if (!expected.isEmpty()) {
        QCOMPARE(id, expected);
        return;
    }
    QVERIFY(id.startsWith("h:"));
    // 2 characters for "h:" and 43 for the hash.
    QCOMPARE(id.size(), 45);
    // A unique-id that cannot be used is dropped entirely: the result equals that of a mail
    // without one, so the id has no part in the hash.
    QCOMPARE(id, SeenStore::identity({}, text));
    QVERIFY(id != SeenStore::identity({}, text + "y"));
}

void tst_SeenStore::pathAndModes() {
    QString problem;
    QCOMPARE(SeenStore::defaultPath(&problem), path());
    // Asking for the path creates nothing; the folder appears with the first save().
    QVERIFY(!QFileInfo::exists(m_dir->path() + "/quillmere"));
    SeenStore store(path());
    store.add(kAccount, "u:1");
    QCOMPARE(store.save(), QString());
    QCOMPARE(modeOf(m_dir->path() + "/quillmere"), 0700);
    QCOMPARE(modeOf(path()), 0600);
    // A folder others can look into is not written to.
    QVERIFY(QFile::setPermissions(m_dir->path() + "/quillmere",
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                      QFileDevice::ReadOther | QFileDevice::ExeOther));
    store.add(kAccount, "u:2");
    // The message names the mode the folder should have. The store refuses to write and does not
    // tighten the folder itself.
    QVERIFY(store.save().contains("0700"));
    QVERIFY(QFile::setPermissions(m_dir->path() + "/quillmere",
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    // Without an absolute state home or HOME there is no place.
    qputenv("XDG_STATE_HOME", "relative");
    // HOME is put back by hand below, since init() sets only XDG_STATE_HOME again.
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", "");
    QCOMPARE(SeenStore::defaultPath(&problem), QString());
    QVERIFY(!problem.isEmpty());
    qputenv("HOME", home);
}

void tst_SeenStore::boundedPerAccount() {
    SeenStore store(path());
    // The loop runs to the maximum inclusive and so adds one id too many, "u:0" up to "u:" and the
    // maximum. The oldest, "u:0", makes room and the count stays at the bound.
    for (int i = 0; i <= SeenStore::MaxIdsPerAccount; ++i)
        store.add(kAccount, "u:" + QByteArray::number(i));
    QCOMPARE(store.idCount(kAccount), SeenStore::MaxIdsPerAccount);
    QVERIFY(!store.contains(kAccount, "u:0"));
    QVERIFY(store.contains(kAccount, "u:1"));
    QVERIFY(store.contains(kAccount, "u:" + QByteArray::number(SeenStore::MaxIdsPerAccount)));
    QCOMPARE(store.save(), QString());
    QVERIFY(QFileInfo(path()).size() <= SeenStore::MaxBytes);
    SeenStore again(path());
    QCOMPARE(again.load(), QString());
    QCOMPARE(again.idCount(kAccount), SeenStore::MaxIdsPerAccount);
}

void tst_SeenStore::boundedInAll() {
    // Ten accounts of long ids would be some 70 MiB: the oldest go.
    SeenStore store(path());
    // The padding makes each id over 60 bytes long, so that two full accounts exceed MaxBytes
    // although each keeps within its own count of ids.
    const QByteArray padding(60, 'p');
    for (int a = 0; a < 2; ++a) {
        const QByteArray account = SeenStore::accountKey(QStringLiteral("s%1:110").arg(a), "x");
        for (int i = 0; i < SeenStore::MaxIdsPerAccount; ++i)
            store.add(account, "u:" + padding + QByteArray::number(i));
    }
    QCOMPARE(store.save(), QString());
    const qint64 size = QFileInfo(path()).size();
    QVERIFY2(size <= SeenStore::MaxBytes, qPrintable(QString::number(size)));
    // The lower bound shows that only as much is dropped as needed: the file ends less than 1 KiB
    // under the limit.
    QVERIFY(size > SeenStore::MaxBytes - 1024);
    const QByteArray first = SeenStore::accountKey(QStringLiteral("s0:110"), "x");
    // save() trims the store in memory as well, since this is the same object. The account added
    // first loses its oldest ids but keeps its newest, so it is not dropped as a whole.
    QVERIFY(!store.contains(first, "u:" + padding + "0"));
    QVERIFY(store.contains(first, "u:" + padding + QByteArray::number(SeenStore::MaxIdsPerAccount - 1)));
}

void tst_SeenStore::keepOnlyForgetsTheGone() {
    SeenStore store(path());
    for (const char* id : {"u:1", "u:2", "u:3"})
        store.add(kAccount, id);
    // Only ids in both lists stay: "u:1" and "u:3" are gone from the server's list and forgotten,
    // and "u:4" is not added because it was never seen.
    store.keepOnly(kAccount, {"u:2", "u:4"});
    QCOMPARE(store.idCount(kAccount), 1);
    QVERIFY(store.contains(kAccount, "u:2"));
    // A forgotten id can be added again as new, which brings the count from 1 to 2.
    store.add(kAccount, "u:1");
    QCOMPARE(store.idCount(kAccount), 2);
}

void tst_SeenStore::unchangedIsNotWrittenAgain() {
    // A save that writes puts a new file in place, so the inode number tells a rewrite from no
    // write even when the contents are the same. 0 means that stat failed.
    const auto inode = [&] {
        struct stat st {};
        return ::stat(QFile::encodeName(path()).constData(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    SeenStore store(path());
    store.add(kAccount, "u:1");
    QCOMPARE(store.save(), QString());
    const ino_t first = inode();
    QVERIFY(first != 0);
    // The same id, the account again, all ids still there: no change, no write.
    store.add(kAccount, "u:1");
    store.addAccount(kAccount);
    store.keepOnly(kAccount, {"u:1"});
    QCOMPARE(store.save(), QString());
    QCOMPARE(inode(), first);
    // Loading does not count as a change either: a store just read has nothing to save.
    SeenStore loaded(path());
    QCOMPARE(loaded.load(), QString());
    QCOMPARE(loaded.save(), QString());
    QCOMPARE(inode(), first);
    // A change is written (a new file takes the old one's place).
    store.add(kAccount, "u:2");
    QCOMPARE(store.save(), QString());
    QVERIFY(inode() != first);
}

void tst_SeenStore::damagedFileIsSetAside_data() {
    QTest::addColumn<QByteArray>("bytes");
    // The length is given because the first byte is zero: without it QByteArray would stop there
    // and the row would test an empty file.
    QTest::newRow("garbage") << QByteArray("\x00\x01garbage\xff", 11);
    QTest::newRow("no header") << QByteArray("a " + kAccount + "\nu:1\n");
    // The last line has no newline, which is how a file cut short looks, even though "u:1" reads
    // like a whole id.
    QTest::newRow("cut mid-line") << QByteArray("quillmere-state 1\na " + kAccount + "\nu:1");
    QTest::newRow("an id before any account") << QByteArray("quillmere-state 1\nu:1\n");
    QTest::newRow("a mail line") << QByteArray("quillmere-state 1\na " + kAccount + "\nSubject: hello\n");
}

void tst_SeenStore::damagedFileIsSetAside() {
    QFETCH(QByteArray, bytes);
    QVERIFY(QDir().mkpath(m_dir->path() + "/quillmere"));
    QVERIFY(QFile::setPermissions(m_dir->path() + "/quillmere",
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QFile f(path());
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Folder and file get the modes that pathAndModes() expects of a saved store, so that the
    // contents are the only thing wrong.
    QVERIFY(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    f.write(bytes);
    f.close();
    SeenStore store(path());
    const QString problem = store.load();
    QVERIFY2(problem.contains("damaged") && problem.contains(".bad"), qPrintable(problem));
    QVERIFY(!store.knows(kAccount));
    // The damaged file is moved aside with its bytes unchanged, so nothing in it is lost.
    QCOMPARE(readRaw(path() + ".bad"), bytes);
    QVERIFY(!QFileInfo::exists(path()));
    // The next save starts afresh.
    store.add(kAccount, "u:1");
    QCOMPARE(store.save(), QString());
    SeenStore again(path());
    QCOMPARE(again.load(), QString());
    QCOMPARE(again.idCount(kAccount), 1);
}

void tst_SeenStore::killedWriterLeavesOldOrNew() {
    QProcess writer;
    // A separate program is needed, since the process that writes is killed outright. It gets the
    // path as its only argument and reports each generation by a number on a line of its own.
    writer.start(SEENSTORE_WRITER, {path()});
    QVERIFY(writer.waitForStarted());
    // Killed while it writes: it always is, once it has written a few.
    QByteArray out;
    QVERIFY(QTest::qWaitFor(
        [&] {
            out += writer.readAllStandardOutput();
            return out.count('\n') >= 3;
        },
        60000));
    ::kill(pid_t(writer.processId()), SIGKILL);
    QVERIFY(writer.waitForFinished(10000));
    // Numbers printed between the last read and the kill are collected too. Without them last
    // could lag behind, and the file might hold a generation later than last + 1.
    out += writer.readAllStandardOutput();
    const int last = out.trimmed().split('\n').last().toInt();

    SeenStore store(path());
    QCOMPARE(store.load(), QString());
    QVERIFY(!QFileInfo::exists(path() + ".bad"));
    QCOMPARE(store.idCount(kAccount), 50000);
    // The generation last reported, or the one under way if its rename was done.
    const bool old = store.contains(kAccount, "u:g" + QByteArray::number(last) + "-0");
    const bool next = store.contains(kAccount, "u:g" + QByteArray::number(last + 1) + "-0");
    // Exactly one of the two has to be there. With 7 reported last, the file holds "u:g7-0" or
    // "u:g8-0"; both would be a mixture and neither a lost state.
    QVERIFY2(old != next, qPrintable(QString::number(last)));
    // The last id of the same generation is there as well, so with the count of 50000 above the
    // file is whole from its first id to its last.
    QVERIFY(store.contains(kAccount, "u:g" + QByteArray::number(old ? last : last + 1) + "-49999"));
}

// An earlier version wrote an account whose first check failed, with no
// ids: that one has no state yet; one with ids keeps them.
void tst_SeenStore::earlierFileWithFailedFirstChecks() {
    const QByteArray other = SeenStore::accountKey(QStringLiteral("pop.example.org:110"), "other");
    QVERIFY(QDir().mkpath(QFileInfo(path()).absolutePath()));
    // save() refuses a folder that others can look into, so the mode is set before the save
    // further down.
    QVERIFY(QFile::setPermissions(QFileInfo(path()).absolutePath(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // In this form an "a" line opens an account and the ids after it belong to it. kAccount is
    // followed directly by the next account and so has none.
    QVERIFY(writePrivate(path(), "quillmere-state 1\na " + kAccount + "\na " + other + "\nu:1\n"));
    SeenStore store(path());
    QCOMPARE(store.load(), QString());
    QVERIFY(!store.knows(kAccount));
    QVERIFY(store.knows(other));
    QVERIFY(store.contains(other, "u:1"));

    // Written again in the form that keeps an account of an empty mailbox.
    store.addAccount(kAccount);
    QCOMPARE(store.save(), QString());
    // The number in the header tells load() how to take an account without ids: under 1 it is left
    // out, under 2 it is kept.
    QVERIFY(readRaw(path()).startsWith("quillmere-state 2\n"));
    SeenStore again(path());
    QCOMPARE(again.load(), QString());
    QVERIFY(again.knows(kAccount));
    QCOMPARE(again.idCount(kAccount), 0);
    QVERIFY(again.contains(other, "u:1"));
}

QTEST_GUILESS_MAIN(tst_SeenStore)
#include "tst_seenstore.moc"
