#include "ResourceLimit.h"
#include "Settle.h"
#include "StoreCalls.h"
#include "TestFiles.h"
#include "account/AccountStore.h"
#include "account/KeyFileBackend.h"
#include "account/KeyStore.h"
#include "account/PasswordProtection.h"
#include "account/SecretStoreBackend.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <optional>
#include <qt6keychain/keychain.h>
#include <sys/stat.h>

// Built twice: against a real, unlocked gnome-keyring (run inside
// with-keyring.sh), and with no session bus at all, where the key must go to
// the private key file instead.
#ifndef QUILLMERE_REAL_SECRET_STORE
#error "QUILLMERE_REAL_SECRET_STORE must be 0 or 1"
#endif
// Tested with plain if statements, so both branches are compiled in either build and only the
// matching one runs.
constexpr bool WithStore = QUILLMERE_REAL_SECRET_STORE;

namespace {

// Milliseconds, the upper limit for each single wait on a job, a process or a callback, not for a
// whole test.
constexpr int Patience = 15000;

// Turns an asynchronous keychain job into a blocking call. True means only that the job ended;
// whether it succeeded is in job->error(), which the callers read for themselves.
bool finish(QKeychain::Job* job) {
    // The callers keep their jobs on the stack, so a job must not delete itself when it is done.
    job->setAutoDelete(false);
    job->setKey(QString::fromLatin1(SecretStoreBackend::EntryName));
    // The spy has to be connected before start(), or a job that finishes at once would go
    // unnoticed.
    QSignalSpy spy(job, &QKeychain::Job::finished);
    job->start();
    // wait() reports only signals that arrive while it waits, so a finish already counted is
    // checked first; otherwise such a job would cost the full 15 seconds and then look like a
    // timeout.
    return spy.count() > 0 || spy.wait(Patience);
}

// What the secret store holds for us, asked directly, not through KeyStore.
struct StoreEntry {
    // Stays in place when the job times out, so silence is taken neither for success nor for a
    // missing entry.
    QKeychain::Error error = QKeychain::OtherError;
    QByteArray bytes;
};
StoreEntry readStoreEntry() {
    QKeychain::ReadPasswordJob job(QString::fromLatin1(SecretStoreBackend::ServiceName));
    StoreEntry entry;
    if (finish(&job)) {
        entry.error = job.error();
        entry.bytes = job.binaryData();
    }
    return entry;
}

// Puts any bytes in as they are, so tests can plant a good key as well as a useless entry.
bool writeStoreEntry(const QByteArray& bytes) {
    QKeychain::WritePasswordJob job(QString::fromLatin1(SecretStoreBackend::ServiceName));
    job.setBinaryData(bytes);
    return finish(&job) && job.error() == QKeychain::NoError;
}

// The outcome is not passed on, because an entry that was never there is a normal case. init()
// reads the entry afterwards to be sure it is gone.
void deleteStoreEntry() {
    QKeychain::DeletePasswordJob job(QString::fromLatin1(SecretStoreBackend::ServiceName));
    finish(&job);
}

QByteArray lineThree(const QString& folder) {
    return AccountFile::parse(readRaw(AccountFile::path(folder))).Password;
}

} // namespace

// Qt Test calls initTestCase() once and init() before each test and each data row, so no row sees
// a key left by an earlier one. KeyStore is a single shared object, which is why its memory has to
// be cleared as well as the two places.
class TestAccountStore : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void roundTrip_data();
    void roundTrip();
    void keyIsReusedAndCached();
    void plainPasswordReadUnchanged_data();
    void plainPasswordReadUnchanged();
    void updateSealsLineThreeAndKeepsTheRest();
    void brokenProtectedLine_data();
    void brokenProtectedLine();
    void lostKeyReportedThenReplaced();
    void keyFromTheOtherPlace();
    void unusableKeyPlace_data();
    void unusableKeyPlace();
    void diskFullWhileSaving();
    void callbacksComeLaterAndOnlyToLiveContexts();
    void requestsRunInOrder();
    void failuresPassedOn_data();
    void failuresPassedOn();

private:
    // Spelled out here rather than asked of the code under test; initTestCase() checks that the
    // two agree.
    QString keyFile() const { return m_config.path() + "/quillmere/account.key"; }
    void verifyKeyPlace();

    // XDG_CONFIG_HOME points into this folder for the whole run, so it has to last as long as the
    // test object.
    QTemporaryDir m_config;
};

// Sets the environment before the first keychain job and before a key file path is worked out, so
// the user's own configuration folder is not touched.
void TestAccountStore::initTestCase() {
    QVERIFY(m_config.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    if (WithStore) {
        QVERIFY2(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"), "run me through with-keyring.sh");
    } else {
        // No bus, so no secret store can answer.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillmere-no-bus");
        qunsetenv("DISPLAY");
    }
    // If the paths differed, the checks that no key file exists would look in the wrong place and
    // pass for nothing.
    QCOMPARE(KeyFileBackend::defaultPath(), keyFile());
}

void TestAccountStore::init() {
    // Every test starts as a first run: no key anywhere, none in memory.
    KeyStore::instance().forget();
    QFile::remove(keyFile());
    if (WithStore) {
        deleteStoreEntry();
        // An entry that survived the delete would be picked up as the existing key, and tests that
        // expect a new one would mislead.
        QCOMPARE(readStoreEntry().error, QKeychain::EntryNotFound);
    }
}

// The key is where this kind of desktop should keep it, and only there.
void TestAccountStore::verifyKeyPlace() {
    // Read in both builds: with a store it must give the key, without one the kind of error
    // matters.
    const StoreEntry entry = readStoreEntry();
    if (WithStore) {
        QCOMPARE(entry.error, QKeychain::NoError);
        QCOMPARE(entry.bytes.size(), qsizetype(SecretKey::Size));
        QVERIFY(!QFileInfo::exists(keyFile()));
        // The desktop's own tool finds the same key under the program's name.
        QProcess tool;
        tool.start("secret-tool", {"lookup", "server", SecretStoreBackend::ServiceName, "user",
                                   SecretStoreBackend::EntryName});
        QVERIFY(tool.waitForFinished(Patience));
        // The entry holds binary data, which the tool prints as base64 text with white space
        // around it, so the output is trimmed and decoded before it is compared.
        QCOMPARE(QByteArray::fromBase64(tool.readAllStandardOutput().trimmed()), entry.bytes);
    } else {
        // EntryNotFound would mean that a store did answer, which must not happen in the build
        // without a bus.
        QVERIFY(entry.error != QKeychain::NoError && entry.error != QKeychain::EntryNotFound);
        QVERIFY(QFileInfo::exists(keyFile()));
        // Only the owner may read the key, and only the owner may enter the folder that holds it.
        QCOMPARE(modeOf(keyFile()), 0600);
        QCOMPARE(modeOf(QFileInfo(keyFile()).absolutePath()), 0700);
        QCOMPARE(readRaw(keyFile()).size(), qsizetype(SecretKey::Size));
    }
}

void TestAccountStore::roundTrip_data() {
    QTest::addColumn<QByteArray>("server");
    QTest::addColumn<QByteArray>("login");
    QTest::addColumn<QByteArray>("password");
    QTest::newRow("ordinary") << QByteArray("pop.example.org") << QByteArray("me") << QByteArray("s3cret-pw");
    QTest::newRow("spaces kept") << QByteArray(" pop ") << QByteArray(" me") << QByteArray("  pass word  ");
    QTest::newRow("32 characters") << QByteArray("s") << QByteArray("l")
                                   << QByteArray("abcdefghijklmnopqrstuvwxyz012345");
    QTest::newRow("exactly one pad block") << QByteArray("s") << QByteArray("l") << QByteArray(64, 'q');
    // As long as fits, sealed, on a line of at most 4 KiB.
    QTest::newRow("2 KiB") << QByteArray("s") << QByteArray("l") << QByteArray(2048, 'z');
    // Byte 0xFF can't occur in UTF-8, so a detour of the password through UTF-8 text would change
    // it and fail the comparison.
    QTest::newRow("8-bit") << QByteArray("s") << QByteArray("l") << QByteArray("p\xe4sswort\xff");
    // A new password that happens to begin with the marker must be sealed like any other, not
    // taken for a line that is sealed already.
    QTest::newRow("looks like the marker")
        << QByteArray("s") << QByteArray("l") << (QByteArray(PasswordProtection::Marker) + "abcdef");
    QTest::newRow("empty password") << QByteArray("s") << QByteArray("l") << QByteArray();
}

void TestAccountStore::roundTrip() {
    QFETCH(QByteArray, server);
    QFETCH(QByteArray, login);
    QFETCH(QByteArray, password);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const AccountValues values{server, login, password};

    const auto error = saveNow(dir.path(), values);
    QVERIFY(error);
    QCOMPARE(*error, QString());

    const QByteArray raw = readRaw(AccountFile::path(dir.path()));
    QVERIFY(raw.startsWith(server + "\r\n" + login + "\r\n"));
    QVERIFY(raw.endsWith("\r\n"));
    // One line end for each of server, login and password. An empty password still gets its own,
    // as in "s\r\nl\r\n\r\n".
    QCOMPARE(raw.count("\r\n"), 3);
    const QByteArray line = lineThree(dir.path());
    QCOMPARE(modeOf(AccountFile::path(dir.path())), 0600);
    if (password.isEmpty()) {
        QCOMPARE(line, QByteArray());
        // Nothing to protect, so no key is made.
        QVERIFY(!QFileInfo::exists(keyFile()));
        QCOMPARE(readStoreEntry().error, WithStore ? QKeychain::EntryNotFound : readStoreEntry().error);
    } else {
        QVERIFY(line.startsWith(PasswordProtection::Marker));
        // The search begins after the marker, because the row whose password starts with the
        // marker would otherwise find its first six characters there.
        QVERIFY(!line.mid(qsizetype(sizeof(PasswordProtection::Marker))).contains(password.left(6)));
        // Eight base64 characters stand for exactly the first six bytes, so this catches a
        // password that was merely encoded and not sealed.
        QVERIFY(!line.contains(password.toBase64().left(8)));
        // A space, a CR or an LF inside the sealed text could be mistaken for layout or end the
        // line early.
        for (char c : line)
            QVERIFY2(c > ' ' && c < 127, "line 3 must be printable");
        verifyKeyPlace();
    }

    // Read back as at a later start: the key comes from its place, not memory.
    KeyStore::instance().forget();
    const auto loaded = loadNow(dir.path());
    QVERIFY(loaded);
    QCOMPARE(loaded->file.status, AccountFile::ReadResult::Ok);
    QCOMPARE(loaded->passwordError, QString());
    QCOMPARE(loaded->file.values, values);
}

// Follows one key through its life: two saves share it, the copy in memory outlives the stored
// one, and after forget() nothing can open the line any more.
void TestAccountStore::keyIsReusedAndCached() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QCOMPARE(saveNow(dir.path(), {"s", "l", "first-password"}).value_or("timeout"), QString());
    const QByteArray firstLine = lineThree(dir.path());
    // The same password on purpose, so a difference between the two lines can come only from the
    // sealing.
    QCOMPARE(saveNow(dir.path(), {"s", "l", "first-password"}).value_or("timeout"), QString());
    // A fresh nonce each time, under the one key.
    QVERIFY(lineThree(dir.path()) != firstLine);
    // Taken straight from the place of this build, so opening both lines with it proves that the
    // second save made no new key.
    const QByteArray key = WithStore ? readStoreEntry().bytes : readRaw(keyFile());
    SecretKey stored;
    QVERIFY(SecretKey::fromBytes(key, stored));
    QByteArray opened;
    QCOMPARE(PasswordProtection::open(firstLine, {stored}, opened), PasswordProtection::Opened::Ok);
    QCOMPARE(opened, QByteArray("first-password"));
    QCOMPARE(PasswordProtection::open(lineThree(dir.path()), {stored}, opened),
             PasswordProtection::Opened::Ok);

    // Taken away behind the program's back: the key in memory still serves.
    if (WithStore)
        deleteStoreEntry();
    else
        QVERIFY(QFile::remove(keyFile()));
    auto loaded = loadNow(dir.path());
    QVERIFY(loaded);
    QCOMPARE(loaded->file.values.Password, QByteArray("first-password"));

    KeyStore::instance().forget();
    loaded = loadNow(dir.path());
    QVERIFY(loaded);
    // With both copies gone the load still answers, but with a reason and an empty password
    // instead of the sealed text.
    QVERIFY(!loaded->passwordError.isEmpty());
    QCOMPARE(loaded->file.values.Password, QByteArray());
}

void TestAccountStore::plainPasswordReadUnchanged_data() {
    QTest::addColumn<QByteArray>("password");
    QTest::newRow("word") << QByteArray("hunter2");
    QTest::newRow("spaces") << QByteArray("  spaced out ");
    // Only the marker decides whether a line is protected. Text that merely looks encoded is an
    // ordinary password, and so are the two near misses of the marker below.
    QTest::newRow("base64-looking") << QByteArray("c2VjcmV0cGFzc3dvcmQ=");
    QTest::newRow("marker without its brace") << QByteArray("quillmere-sealed}AAAA");
    QTest::newRow("marker cut short") << QByteArray("{quillmere-seale");
    QTest::newRow("empty") << QByteArray();
}

void TestAccountStore::plainPasswordReadUnchanged() {
    QFETCH(QByteArray, password);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const AccountValues values{"pop.example.org", "me", password};
    QCOMPARE(AccountFile::write(dir.path(), values), QString());
    const QByteArray before = readRaw(AccountFile::path(dir.path()));

    const auto loaded = loadNow(dir.path());
    QVERIFY(loaded);
    QCOMPARE(loaded->file.status, AccountFile::ReadResult::Ok);
    QCOMPARE(loaded->passwordError, QString());
    QCOMPARE(loaded->file.values, values);
    // A load doesn't turn a plain line into a sealed one; sealing happens when a password is saved
    // or updated.
    QCOMPARE(readRaw(AccountFile::path(dir.path())), before);
    // Reading a plain password needs no key, so none is made.
    QVERIFY(!QFileInfo::exists(keyFile()));
}

// What a sign-in writes: a new line 3, sealed, and a setting; the other
// lines stay as the user wrote them.
void TestAccountStore::updateSealsLineThreeAndKeepsTheRest() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Plain LF line ends, so each line that gets rewritten shows itself by the CRLF it receives.
    QVERIFY(writeAccountBytes(dir.path(), "pop3s://s\nme\nold\ncafile=/c.pem\ntoken=old\n# mine\n"));
    QCOMPARE(updateNow(dir.path(), {.server = {},
                                    .login = {},
                                    .password = "new-password",
                                    .settings = {{AccountSettings::Token, "t2"}}})
                 .value_or("timeout"),
             QString());
    const QByteArray raw = readRaw(AccountFile::path(dir.path()));
    const QByteArray line = lineThree(dir.path());
    QVERIFY(line.startsWith(PasswordProtection::Marker));
    QCOMPARE(raw, "pop3s://s\nme\n" + line + "\r\ncafile=/c.pem\ntoken=t2\r\n# mine\n");

    KeyStore::instance().forget();
    const auto loaded = loadNow(dir.path());
    QVERIFY(loaded);
    QCOMPARE(loaded->file.values, (AccountValues{"pop3s://s", "me", "new-password"}));
    QCOMPARE(loaded->file.settings.value(AccountSettings::Token), QByteArray("t2"));
    QCOMPARE(loaded->file.settings.value(AccountSettings::CaFile), QByteArray("/c.pem"));
    QCOMPARE(loaded->file.settings.problems().size(), 1);

    // The editor's Save, through the store, keeps them too.
    QCOMPARE(saveNow(dir.path(), {"s", "l", "p"}).value_or("timeout"), QString());
    QVERIFY(readRaw(AccountFile::path(dir.path())).endsWith("\r\ncafile=/c.pem\ntoken=t2\r\n# mine\n"));
}

namespace {

// Turns a good protected line into a broken one.
using Damage = std::function<QByteArray(const QByteArray& line)>;

} // namespace

// Lets a data row carry the function as a column. The macro specializes a Qt template, so it must
// stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Damage)

void TestAccountStore::brokenProtectedLine_data() {
    QTest::addColumn<Damage>("damage");
    // Captured by value below, because the rows' functions run after this function has returned.
    const QByteArray marker(PasswordProtection::Marker);
    QTest::newRow("marker only") << Damage([marker](const QByteArray&) { return marker; });
    QTest::newRow("not base64") << Damage([marker](const QByteArray&) { return marker + "@@not*base64##"; });
    // Well-formed base64, 40 characters for 30 bytes, so it is the length that must be noticed and
    // not the encoding.
    QTest::newRow("too short") << Damage(
        [marker](const QByteArray&) { return marker + QByteArray(30, 'A').toBase64(); });
    QTest::newRow("one character changed") << Damage([marker](QByteArray line) {
        // The middle of the part after the marker. With a marker of 18 and a line of 118
        // characters this is 59 + 9 = 68, which is 50 characters into the 100 that follow the
        // marker.
        const qsizetype at = line.size() / 2 + marker.size() / 2;
        // The new character always differs from the old one and belongs to the base64 alphabet, so
        // the line still decodes and the change has to be found when it is opened.
        line[at] = line.at(at) == 'A' ? 'B' : 'A';
        return line;
    });
    // Four characters are one whole base64 group, so the rest still decodes and only data is
    // lacking.
    QTest::newRow("cut short") << Damage([](const QByteArray& line) { return line.chopped(4); });
    // The other key is thrown away at once, so neither key place holds it and the line can't be
    // opened.
    QTest::newRow("sealed under another key") << Damage([](const QByteArray&) {
        return PasswordProtection::protect("the-real-password", SecretKey::generate());
    });
}

void TestAccountStore::brokenProtectedLine() {
    QFETCH(Damage, damage);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QCOMPARE(saveNow(dir.path(), {"pop.example.org", "me", "the-real-password"}).value_or("timeout"),
             QString());
    const QByteArray line = damage(lineThree(dir.path()));
    QCOMPARE(AccountFile::write(dir.path(), {"pop.example.org", "me", line}), QString());
    const QByteArray before = readRaw(AccountFile::path(dir.path()));

    KeyStore::instance().forget();
    const auto loaded = loadNow(dir.path());
    QVERIFY(loaded);
    QCOMPARE(loaded->file.status, AccountFile::ReadResult::Ok);
    QCOMPARE(loaded->file.values.Server, QByteArray("pop.example.org"));
    QCOMPARE(loaded->file.values.Login, QByteArray("me"));
    QCOMPARE(loaded->file.values.Password, QByteArray());
    QVERIFY2(loaded->passwordError.contains("line 3 of " + AccountFile::path(dir.path()) + " "),
             qPrintable(loaded->passwordError));
    QVERIFY(!loaded->passwordError.contains("the-real-password"));
    QCOMPARE(readRaw(AccountFile::path(dir.path())), before);
}

void TestAccountStore::lostKeyReportedThenReplaced() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QCOMPARE(saveNow(dir.path(), {"s", "l", "old-password"}).value_or("timeout"), QString());
    const QByteArray oldKey = WithStore ? readStoreEntry().bytes : readRaw(keyFile());
    init(); // key gone from its place and from memory

    auto loaded = loadNow(dir.path());
    QVERIFY(loaded);
    QCOMPARE(loaded->file.values.Password, QByteArray());
    QVERIFY2(loaded->passwordError.contains("key"), qPrintable(loaded->passwordError));
    QVERIFY2(loaded->passwordError.contains("line 3 of " + AccountFile::path(dir.path()) + " "),
             qPrintable(loaded->passwordError));
    // Looking for a key to read with must not make one.
    QVERIFY(!QFileInfo::exists(keyFile()));

    QCOMPARE(saveNow(dir.path(), {"s", "l", "new-password"}).value_or("timeout"), QString());
    verifyKeyPlace();
    const QByteArray newKey = WithStore ? readStoreEntry().bytes : readRaw(keyFile());
    QVERIFY(newKey != oldKey);
    KeyStore::instance().forget();
    loaded = loadNow(dir.path());
    QVERIFY(loaded);
    QCOMPARE(loaded->passwordError, QString());
    QCOMPARE(loaded->file.values.Password, QByteArray("new-password"));
}

// A key file left from a run without a store, or a store key from a run with
// one: either opens the lines sealed under it.
void TestAccountStore::keyFromTheOtherPlace() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const SecretKey fileKey = SecretKey::generate();
    QVERIFY(QDir().mkpath(QFileInfo(keyFile()).absolutePath()));
    QVERIFY(writeRaw(keyFile(), fileKey.toBytes()));
    // A key file that other users can read is refused, so the mode must be set before the first
    // load.
    QVERIFY(QFile::setPermissions(keyFile(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const QByteArray fileKeyBytes = readRaw(keyFile());

    QCOMPARE(
        AccountFile::write(dir.path(), {"s", "l", PasswordProtection::protect("under-file-key", fileKey)}),
        QString());
    auto loaded = loadNow(dir.path());
    QVERIFY(loaded);
    QCOMPARE(loaded->passwordError, QString());
    QCOMPARE(loaded->file.values.Password, QByteArray("under-file-key"));

    // A save keeps using the key that exists rather than making a second one.
    QCOMPARE(saveNow(dir.path(), {"s", "l", "saved-again"}).value_or("timeout"), QString());
    QCOMPARE(readRaw(keyFile()), fileKeyBytes);
    QByteArray opened;
    QCOMPARE(PasswordProtection::open(lineThree(dir.path()), {fileKey}, opened),
             PasswordProtection::Opened::Ok);
    QCOMPARE(opened, QByteArray("saved-again"));
    if (!WithStore)
        return;
    // The save used the key from the file and did not copy it into the store.
    QCOMPARE(readStoreEntry().error, QKeychain::EntryNotFound);

    // Both places hold a key: each opens its own lines, new lines use the store's.
    const SecretKey storeKey = SecretKey::generate();
    QVERIFY(writeStoreEntry(storeKey.toBytes()));
    // Without this the key already in memory would do, and the new store entry would not be looked
    // up.
    KeyStore::instance().forget();
    for (const SecretKey& key : {fileKey, storeKey}) {
        QCOMPARE(AccountFile::write(dir.path(), {"s", "l", PasswordProtection::protect("either-key", key)}),
                 QString());
        loaded = loadNow(dir.path());
        QVERIFY(loaded);
        QCOMPARE(loaded->passwordError, QString());
        QCOMPARE(loaded->file.values.Password, QByteArray("either-key"));
    }
    QCOMPARE(saveNow(dir.path(), {"s", "l", "newest"}).value_or("timeout"), QString());
    // With two keys at hand, only the store's is tried here, which shows which one sealed the new
    // line.
    QCOMPARE(PasswordProtection::open(lineThree(dir.path()), {storeKey}, opened),
             PasswordProtection::Opened::Ok);
    QCOMPARE(opened, QByteArray("newest"));
}

namespace {

// A place where the key cannot be read: how to make it, and how to see that it was left alone.
struct UnusableKey {
    // A failed check inside these functions leaves only the function itself, so the test asks
    // currentTestFailed() after calling each of them.
    std::function<void()> make;
    std::function<void()> leftAlone;
};

} // namespace

Q_DECLARE_METATYPE(UnusableKey)

void TestAccountStore::unusableKeyPlace_data() {
    QTest::addColumn<UnusableKey>("place");
    QTest::newRow("damaged key file")
        << UnusableKey{[this] { QVERIFY(writeRaw(keyFile(), "too short")); },
                       [this] { QCOMPARE(readRaw(keyFile()), QByteArray("too short")); }};
    // The inner folder makes the place non-empty, and its survival shows that nothing was cleared
    // away to make room.
    QTest::newRow("key file is a folder")
        << UnusableKey{[this] { QVERIFY(QDir().mkpath(keyFile() + "/inside")); },
                       [this] { QVERIFY(QFileInfo::exists(keyFile() + "/inside")); }};
    // leftAlone checks nothing in this row, because a useless entry is expected to be replaced.
    if (WithStore)
        QTest::newRow("damaged store entry")
            << UnusableKey{[] { QVERIFY(writeStoreEntry("too short")); }, [] {}};
}

// A key file that cannot be used is never replaced: it may be the only key to
// an older line. Without a store, saving then fails, says why and keeps the
// old account file. A useless store entry is simply replaced.
void TestAccountStore::unusableKeyPlace() {
    QFETCH(UnusableKey, place);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray old = "s\r\nl\r\nold-plain\r\n";
    QVERIFY(writeRaw(AccountFile::path(dir.path()), old));
    // make() writes straight to the key path, so the folder above it has to exist already.
    QVERIFY(QDir().mkpath(QFileInfo(keyFile()).absolutePath()));
    place.make();
    if (QTest::currentTestFailed())
        return;

    const auto error = saveNow(dir.path(), {"s", "l", "new-password"});
    QVERIFY(error);
    place.leftAlone();
    if (QTest::currentTestFailed())
        return;

    if (WithStore) {
        QCOMPARE(*error, QString());
        // The planted entry "too short" has 9 bytes, so the size of a key shows that a real one
        // took its place.
        QCOMPARE(readStoreEntry().bytes.size(), qsizetype(SecretKey::Size));
        KeyStore::instance().forget();
        const auto loaded = loadNow(dir.path());
        QVERIFY(loaded);
        QCOMPARE(loaded->file.values.Password, QByteArray("new-password"));
    } else {
        QVERIFY2(error->contains(keyFile()) && error->contains("left as it is"), qPrintable(*error));
        QCOMPARE(readRaw(AccountFile::path(dir.path())), old);
    }
    // QFile::remove(), which init() relies on, can't delete a folder, so the folder row would
    // otherwise spoil the tests after it. The second call takes care of the plain file.
    QDir(keyFile()).removeRecursively();
    QFile::remove(keyFile());
}

// With the key file or the account file refused by the disk, nothing is left
// half written and the old account file stays as it was.
void TestAccountStore::diskFullWhileSaving() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray old = "s\r\nl\r\n\r\n";
    QVERIFY(writeRaw(AccountFile::path(dir.path()), old));

    // Declared outside the block, so that the checks run after the limit has gone out of scope.
    std::optional<QString> error;
    {
        // Sixteen bytes hold neither the 32-byte key nor the new first line, which alone takes 15
        // + 2 = 17 bytes. The old file was written before the limit began.
        const FileSizeLimit limit(16); // less than a key, less than the new file
        QVERIFY(limit.ok());
        error = saveNow(dir.path(), {"pop.example.org", "me", "a-password"});
    }

    QVERIFY(error);
    QVERIFY2(!error->isEmpty(), "a refused write was taken for success");
    // With a store the key never becomes a file, so the account file is the first write to be
    // refused. Without one the key file comes first, and the save stops there.
    QVERIFY2(error->contains(WithStore ? AccountFile::path(dir.path()) : keyFile()), qPrintable(*error));
    QCOMPARE(readRaw(AccountFile::path(dir.path())), old);
    // Hidden entries are listed too, so a temporary file left behind would show up.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"account.dat"});
    QVERIFY(!QFileInfo::exists(keyFile()));
    const QString keyFolder = QFileInfo(keyFile()).absolutePath();
    QVERIFY(QDir(keyFolder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

void TestAccountStore::callbacksComeLaterAndOnlyToLiveContexts() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QCOMPARE(AccountFile::write(dir.path(), {"s", "l", "p"}), QString());

    QObject context;
    bool loaded = false;
    bool saved = false;
    AccountStore::load(dir.path(), &context, [&](const AccountStore::Loaded&) { loaded = true; });
    AccountStore::save(dir.path(), {"s", "l", ""}, &context, [&](const QString&) { saved = true; });
    // Both flags must still be false here, as no event loop has run since the calls.
    QVERIFY(!loaded);
    QVERIFY(!saved);
    QTRY_VERIFY_WITH_TIMEOUT(loaded && saved, Patience);

    // Callbacks for a context that is gone never run; a save still happens.
    bool lateLoad = false;
    bool lateSave = false;
    auto* doomed = new QObject;
    AccountStore::load(dir.path(), doomed, [&](const AccountStore::Loaded&) { lateLoad = true; });
    AccountStore::save(dir.path(), {"s", "l", "written-anyway"}, doomed,
                       [&](const QString&) { lateSave = true; });
    // Deleted before the event loop runs, so both requests are still waiting for their answers.
    delete doomed;
    // Requests run in order: once this later one has answered, the two above are done.
    const auto after = loadNow(dir.path());
    QVERIFY(after);
    QCOMPARE(after->file.values.Password, QByteArray("written-anyway"));
    // Lets queued events run, so a callback that was wrongly kept would fire before the two checks
    // below.
    Settle::drain();
    QVERIFY(!lateLoad);
    QVERIFY(!lateSave);
}

// Queues saves and loads alternately without waiting, so each load must see exactly the save
// before it.
void TestAccountStore::requestsRunInOrder() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QObject context;
    QList<QByteArray> seen;
    const auto record = [&](const AccountStore::Loaded& loaded) { seen << loaded.file.values.Password; };
    AccountStore::save(dir.path(), {"s", "l", "first"}, &context, {});
    AccountStore::load(dir.path(), &context, record);
    // An empty password needs no key, so this save has the least to wait for and would be the
    // first to overtake the others.
    AccountStore::save(dir.path(), {"s", "l", ""}, &context, {});
    AccountStore::load(dir.path(), &context, record);
    AccountStore::save(dir.path(), {"s", "l", "third"}, &context, {});
    AccountStore::load(dir.path(), &context, record);
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 3, Patience);
    QCOMPARE(seen, (QList<QByteArray>{"first", "", "third"}));
}

void TestAccountStore::failuresPassedOn_data() {
    QTest::addColumn<bool>("folderMissing"); // else account.dat is a folder
    QTest::newRow("folder missing") << true;
    QTest::newRow("account.dat is a folder") << false;
}

void TestAccountStore::failuresPassedOn() {
    QFETCH(bool, folderMissing);
    QTemporaryDir base;
    QVERIFY(base.isValid());
    const QString folder = folderMissing ? base.path() + "/gone" : base.path();
    // Something inside makes the folder non-empty, and shows later that the save did not remove
    // it.
    if (!folderMissing)
        QVERIFY(QDir().mkpath(AccountFile::path(folder) + "/inside"));

    const auto error = saveNow(folder, {"s", "l", "pw-for-nowhere"});
    QVERIFY(error);
    QVERIFY2(error->contains(AccountFile::path(folder)), qPrintable(*error));
    const auto loaded = loadNow(folder);
    QVERIFY(loaded);
    if (folderMissing) {
        QCOMPARE(loaded->file.status, AccountFile::ReadResult::Missing);
        // A save into a missing folder fails rather than creating the folder.
        QVERIFY(!QFileInfo::exists(folder));
    } else {
        QCOMPARE(loaded->file.status, AccountFile::ReadResult::Unreadable);
        QVERIFY(!loaded->file.reason.isEmpty());
        QVERIFY(QFileInfo::exists(AccountFile::path(folder) + "/inside"));
    }
}

// A QCoreApplication supplies the event loop that jobs and callbacks need, and it runs without a
// display.
QTEST_GUILESS_MAIN(TestAccountStore)
#include "tst_accountstore.moc"
