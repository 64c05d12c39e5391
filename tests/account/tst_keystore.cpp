#include "AccountProbe.h"
#include "StoreCalls.h"
#include "TestFiles.h"
#include "account/KeyFileBackend.h"
#include "account/KeyStore.h"
#include "account/PasswordProtection.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

using Outcome = KeyBackend::Outcome;

namespace {

// Stands in for the desktop's secret store (tst_accountstore_keyring uses the
// real one): it answers later, from the event loop, as QtKeychain does.
class FakeStore : public KeyBackend {
public:
    Outcome readOutcome = Outcome::NotFound; // NotFound or Unavailable
    bool takesKeys = true;
    // Empty until a write succeeds. Once set, a read returns it whatever readOutcome says.
    std::optional<SecretKey> held;
    // Counts attempts, refused ones included, so 0 proves that no new key was offered to the
    // store.
    int writes = 0;

    // The members are looked at when the queued work runs, not when read() is called, so a write
    // queued earlier is already visible. The work uses this object, which must still exist by
    // then.
    void read(Done done) override {
        later([this, done] {
            Answer answer;
            if (held) {
                answer.outcome = Outcome::Ok;
                answer.key = *held;
            } else {
                answer.outcome = readOutcome;
                answer.reason = readOutcome == Outcome::NotFound
                                    ? QStringLiteral("The store holds no key.")
                                    : QStringLiteral("The store did not answer.");
            }
            done(answer);
        });
    }
    void write(const SecretKey& key, Done done) override {
        // Counted during the call itself, ahead of the queued answer.
        ++writes;
        later([this, key, done] {
            Answer answer;
            if (takesKeys) {
                held = key;
                answer.outcome = Outcome::Ok;
                answer.key = key;
            } else {
                answer.outcome = Outcome::WriteFailed;
                answer.reason = QStringLiteral("The store did not take the key.");
            }
            done(answer);
        });
    }

private:
    static void later(std::function<void()> work) {
        // A queued call waits for the event loop even on the same thread. A direct one would run
        // the callback inside read() or write(), and code that depends on a later answer would go
        // untested.
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
    }
};

// The sealed text as stored, so that a test can try a key of its own on it.
QByteArray lineThree(const QString& folder) {
    return AccountFile::parse(readRaw(AccountFile::path(folder))).Password;
}

// Failure gives a text that no test uses as a password, so a line that can't be opened differs
// from one with an empty password, and the comparison shows the reason.
QByteArray openedWith(const QByteArray& line, const SecretKey& key) {
    QByteArray plain;
    return PasswordProtection::open(line, {key}, plain) == PasswordProtection::Opened::Ok ? plain
                                                                                          : "<not opened>";
}

// Looks at the path itself and doesn't follow a symbolic link. The mask drops the file type and
// keeps the permission and special bits; a missing path gives -1, so the "absent" row compares
// equal before and after.
int lmodeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

} // namespace

// Works on the one KeyStore of the process. Tests that save or load hand it fresh backends; the
// key file checks leave it alone and use a separate process or the static path function.
class TestKeyStore : public QObject {
    Q_OBJECT
private slots:
    void cleanup();
    void storeAndKeyFile_data();
    void storeAndKeyFile();
    void keyFileTrust_data();
    void keyFileTrust();
    void configFolderRules_data();
    void configFolderRules();
    void noHomeIsSaidClearly();

private:
    // Takes ownership of the store. The caller may go on looking at it through its own pointer,
    // but only until the backends are replaced again.
    void useBackends(FakeStore* store, const QString& keyFile) {
        KeyStore::instance().setBackends(std::unique_ptr<KeyBackend>(store),
                                         std::make_unique<KeyFileBackend>(keyFile));
    }
    // Read when the test object is built, before a test can change the environment.
    const QByteArray m_home = qgetenv("HOME");
    const QByteArray m_config = qgetenv("XDG_CONFIG_HOME");
};

void TestKeyStore::cleanup() {
    qputenv("HOME", m_home);
    // A null array means the variable was not set at all, which is not the same as set to an empty
    // text, so it is removed again rather than set.
    if (m_config.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", m_config);
}

void TestKeyStore::storeAndKeyFile_data() {
    QTest::addColumn<QString>("store");    // answers, fails (no answer), write fails
    QTest::addColumn<QString>("file");     // absent, present (holds the old key), damaged, untrusted (0644)
    QTest::addColumn<QString>("loadPart"); // in the error opening the old line; empty: it opens
    QTest::addColumn<QString>("savePart"); // in the error saving; empty: saved
    QTest::addColumn<QString>("sealedBy"); // the new line's key: store, old, new file
    // Pieces of the messages to look for. An empty piece in a row means that the step must
    // succeed.
    const char* const noFile = "There is no key file";
    const char* const damaged = "is damaged";
    const char* const loose = "mode 0644";
    const char* const kept = "would replace that key file";
    // Builds the row's name from its two conditions, so a failure names the pair it belongs to.
    auto row = [](const char* store, const char* file, const char* loadPart, const char* savePart,
                  const char* sealedBy) {
        QTest::addRow("store %s, key file %s", store, file)
            << store << file << loadPart << savePart << sealedBy;
    };
    row("answers", "absent", noFile, "", "store");
    // A key that exists already wins over making one, even though the store would accept a new
    // key.
    row("answers", "present", "", "", "old");
    // A damaged key file doesn't stop the save here, because the new key goes to the store and the
    // file can stay.
    row("answers", "damaged", damaged, "", "store");
    row("answers", "untrusted", loose, "", "store");
    row("fails", "absent", noFile, "", "new file");
    row("fails", "present", "", "", "old");
    // With no store the new key would have to go where the damaged file is, so the save is refused
    // instead of overwriting it.
    row("fails", "damaged", damaged, kept, "");
    row("fails", "untrusted", loose, loose, "");
    // The store says that it has no key and then refuses the new one, so the key goes to the file
    // after all.
    row("write fails", "absent", noFile, "", "new file");
    row("write fails", "present", "", "", "old");
    row("write fails", "damaged", damaged, kept, "");
    row("write fails", "untrusted", loose, loose, "");
}

// Which key opens an old line and which one seals the next, for every kind of
// secret store against every state of the key file. A key file in the way is
// never replaced, and no mode is ever changed.
void TestKeyStore::storeAndKeyFile() {
    QFETCH(QString, store);
    QFETCH(QString, file);
    QFETCH(QString, loadPart);
    QFETCH(QString, savePart);
    QFETCH(QString, sealedBy);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Neither folder exists yet. In the "absent" rows the save has to create them itself, and the
    // mode of the inner one is checked below.
    const QString keyFile = dir.filePath("config/quillmere/account.key");
    auto* fake = new FakeStore;
    // "write fails" reads like "answers", as an empty store; the two differ only in takesKeys.
    fake->readOutcome = store == "fails" ? Outcome::Unavailable : Outcome::NotFound;
    fake->takesKeys = store == "answers";
    useBackends(fake, keyFile);

    const SecretKey old = SecretKey::generate();
    if (file != "absent") {
        QVERIFY(QDir().mkpath(QFileInfo(keyFile).absolutePath()));
        QVERIFY(writeRaw(keyFile, file == "damaged" ? QByteArray("short") : old.toBytes()));
        // Set explicitly, so that the mode doesn't depend on the umask of the run.
        QCOMPARE(::chmod(QFile::encodeName(keyFile).constData(), file == "untrusted" ? 0644 : 0600), 0);
    }
    const QByteArray keyBefore = readRaw(keyFile);
    const int modeBefore = modeOf(keyFile);
    // Sealed under the old key in every row, but only the "present" rows hold that key in a usable
    // file, so only they can open the line.
    QCOMPARE(AccountFile::write(dir.path(), {"s", "l", PasswordProtection::protect("old-password", old)}),
             QString());

    const auto loaded = loadNow(dir.path());
    QVERIFY(loaded);
    if (loadPart.isEmpty()) {
        QCOMPARE(loaded->passwordError, QString());
        QCOMPARE(loaded->file.values.Password, QByteArray("old-password"));
    } else {
        QVERIFY2(loaded->passwordError.contains(loadPart), qPrintable(loaded->passwordError));
        QVERIFY2(loaded->passwordError.contains(keyFile), qPrintable(loaded->passwordError));
        QCOMPARE(loaded->file.values.Password, QByteArray());
    }

    // Read after the load, as the state that a refused save must leave.
    const QByteArray accountBefore = readRaw(AccountFile::path(dir.path()));
    const auto error = saveNow(dir.path(), {"s", "l", "new-password"});
    QVERIFY(error);
    if (savePart.isEmpty()) {
        QCOMPARE(*error, QString());
    } else {
        QVERIFY2(error->contains(savePart) && error->contains(keyFile), qPrintable(*error));
        QCOMPARE(readRaw(AccountFile::path(dir.path())), accountBefore);
    }
    if (file != "absent") {
        QCOMPARE(readRaw(keyFile), keyBefore);
        QCOMPARE(modeOf(keyFile), modeBefore);
    }

    const QByteArray line = lineThree(dir.path());
    if (sealedBy == "store") {
        // Exactly one write, so one key was made and it was offered once.
        QCOMPARE(fake->writes, 1);
        QVERIFY(fake->held);
        QCOMPARE(openedWith(line, *fake->held), QByteArray("new-password"));
        // The save neither created a key file beside the store's key nor removed the one in the
        // way.
        QCOMPARE(QFileInfo::exists(keyFile), file != "absent");
    } else if (sealedBy == "old") {
        QCOMPARE(fake->writes, 0); // the key there is used, no second one made
        QCOMPARE(openedWith(line, old), QByteArray("new-password"));
    } else if (sealedBy == "new file") {
        QCOMPARE(modeOf(keyFile), 0600);
        QCOMPARE(modeOf(QFileInfo(keyFile).absolutePath()), 0700);
        SecretKey made;
        QVERIFY(SecretKey::fromBytes(readRaw(keyFile), made));
        QCOMPARE(openedWith(line, made), QByteArray("new-password"));
        // The key lives in one place only: when it went to the file, the store must have none.
        QVERIFY(!fake->held);
    }
    // The save was refused in these rows, so there is no new line to read back.
    if (sealedBy.isEmpty())
        return;
    // As at the next start: the key comes from its place, not from memory.
    KeyStore::instance().forget();
    const auto again = loadNow(dir.path());
    QVERIFY(again);
    QCOMPARE(again->passwordError, QString());
    QCOMPARE(again->file.values.Password, QByteArray("new-password"));
}

void TestKeyStore::keyFileTrust_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("asNobody"); // the reader runs as nobody, in a folder of nobody's
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("reasonPart");
    QTest::newRow("regular, 0600") << "regular" << false << "Ok"
                                   << "";
    QTest::newRow("0644, seen by others") << "0644" << true << "Untrusted"
                                          << "can be read or changed by other users (mode 0644)";
    // This file also has mode 0644, yet the reason must be its owner, so ownership is reported
    // ahead of the mode.
    QTest::newRow("planted by another user") << "foreign" << true << "Untrusted"
                                             << "belongs to another user (uid 0)";
    QTest::newRow("symbolic link to a good key") << "symlink" << false << "Untrusted"
                                                 << "is a symbolic link";
    QTest::newRow("FIFO") << "fifo" << false << "Untrusted"
                          << "is not a regular file";
    QTest::newRow("folder") << "folder" << false << "Untrusted"
                            << "is a folder";
    // One byte less than a key, the nearest length that must still be refused.
    QTest::newRow("31 bytes") << "short" << false << "Damaged"
                              << "must hold 32 bytes";
    QTest::newRow("absent") << "absent" << false << "NotFound"
                            << "There is no key file";
}

// The key file is read by a process of its own (as the user it belongs to,
// or as another one), so that a read that blocks cannot hang this test.
void TestKeyStore::keyFileTrust() {
    QFETCH(QString, kind);
    QFETCH(bool, asNobody);
    QFETCH(QString, outcome);
    QFETCH(QString, reasonPart);
    const std::optional<OtherUser> nobody = OtherUser::nobody();
    // Without the right to act as another user, only the two rows that need it are skipped.
    if (asNobody && !nobody)
        QSKIP("acting as nobody needs root (CI runs as root)");
    QTemporaryDir base;
    QVERIFY(base.isValid());
    // A temporary folder is open to its owner alone. The other user has to pass through it to
    // reach the key, so reading and entering are allowed here.
    QVERIFY(QFile::setPermissions(base.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                   QFile::ReadOther | QFile::ExeOther));
    const QString folder = base.filePath("quillmere");
    QVERIFY(QDir().mkdir(folder));
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString key = folder + "/account.key";
    const QString target = base.filePath("elsewhere.key");

    const QByteArray good = SecretKey::generate().toBytes();
    if (kind == "regular" || kind == "0644" || kind == "foreign") {
        QVERIFY(writeRaw(key, good));
        // The mode is 0644 for "foreign" as well, so that the other user could read the file and
        // only the check of its owner can refuse it.
        QCOMPARE(::chmod(QFile::encodeName(key).constData(), kind == "regular" ? 0600 : 0644), 0);
    } else if (kind == "symlink") {
        QVERIFY(writeRaw(target, good));
        // The target would pass as a key file by itself, so the refusal can only be due to the
        // link.
        QCOMPARE(::chmod(QFile::encodeName(target).constData(), 0600), 0);
        QVERIFY(QFile::link(target, key));
    } else if (kind == "fifo") {
        // Opening a FIFO for reading normally blocks until a writer comes, and none ever comes
        // here.
        QCOMPARE(::mkfifo(QFile::encodeName(key).constData(), 0600), 0);
    } else if (kind == "folder") {
        QVERIFY(QDir().mkdir(key));
    } else if (kind == "short") {
        QVERIFY(writeRaw(key, good.left(31)));
        QCOMPARE(::chmod(QFile::encodeName(key).constData(), 0600), 0);
    }
    // Done last, once the files are in place. The folder changes hands in both rows, but the key
    // only in "0644"; in "foreign" it stays with root, hence uid 0 in the expected reason.
    if (asNobody) {
        QVERIFY(nobody->own(folder));
        if (kind == "0644")
            QVERIFY(nobody->own(key));
    }
    const int modeBefore = lmodeOf(key);
    const int targetBefore = modeOf(target);

    // The probe answers in three lines: the outcome, the time the read took and the reason.
    const QStringList lines = runProbe(asNobody ? nobody : std::nullopt, {"key", key});
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0], outcome);
    // The read never waits on what is at the path, a FIFO included.
    QVERIFY2(lines[1].toInt() < 1000, qPrintable(lines[1]));
    QVERIFY2(lines[2].contains(reasonPart), qPrintable(lines[2]));
    // A refusal must name the path, so that the user knows which file is meant.
    if (outcome != "Ok")
        QVERIFY2(lines[2].contains(key), qPrintable(lines[2]));

    // Read, never mended: no mode was changed, here or at a link's target.
    QCOMPARE(lmodeOf(key), modeBefore);
    QCOMPARE(modeOf(target), targetBefore);
    if (kind == "0644" || kind == "foreign" || kind == "regular")
        QCOMPARE(readRaw(key), good);
}

void TestKeyStore::configFolderRules_data() {
    // "<unset>" removes the variable, while an empty text sets it to nothing; the two are tried
    // separately.
    QTest::addColumn<QString>("config"); // XDG_CONFIG_HOME; "<unset>"
    QTest::addColumn<QString>("home");   // HOME; "<unset>"
    QTest::addColumn<QString>("path");   // the key file, or empty
    QTest::addColumn<QString>("problem");
    QTest::newRow("absolute XDG_CONFIG_HOME") << "/x/config"
                                              << "/h"
                                              << "/x/config/quillmere/account.key"
                                              << "";
    // Falls back to .config under HOME, so "config" with "/h" gives /h/.config and nothing
    // relative to the current folder.
    QTest::newRow("relative XDG_CONFIG_HOME is ignored") << "config"
                                                         << "/h"
                                                         << "/h/.config/quillmere/account.key"
                                                         << "";
    QTest::newRow("empty XDG_CONFIG_HOME") << ""
                                           << "/h"
                                           << "/h/.config/quillmere/account.key"
                                           << "";
    // HOME ends in a slash here, and the result must not contain a double one.
    QTest::newRow("no XDG_CONFIG_HOME") << "<unset>"
                                        << "/h/"
                                        << "/h/.config/quillmere/account.key"
                                        << "";
    // HOME isn't needed as long as XDG_CONFIG_HOME is absolute.
    QTest::newRow("absolute XDG_CONFIG_HOME, no HOME") << "/x/config"
                                                       << "<unset>"
                                                       << "/x/config/quillmere/account.key"
                                                       << "";
    QTest::newRow("no HOME") << "<unset>"
                             << "<unset>"
                             << ""
                             << "HOME is not set";
    // The relative XDG_CONFIG_HOME is passed over first, and then HOME turns out to be relative
    // too, so no path is left.
    QTest::newRow("relative HOME") << "config"
                                   << "home"
                                   << ""
                                   << "HOME (home) is not an absolute path";
}

void TestKeyStore::configFolderRules() {
    QFETCH(QString, config);
    QFETCH(QString, home);
    QFETCH(QString, path);
    QFETCH(QString, problem);
    const auto set = [](const char* name, const QString& value) {
        if (value == "<unset>")
            qunsetenv(name);
        else
            qputenv(name, QFile::encodeName(value));
    };
    set("XDG_CONFIG_HOME", config);
    set("HOME", home);
    QString why;
    QCOMPARE(KeyFileBackend::defaultPath(&why), path);
    // Checked both ways: a usable path must come without a reason, and an empty path with the
    // right one.
    QVERIFY2(problem.isEmpty() ? why.isEmpty() : why.contains(problem), qPrintable(why));
}

// Without a home folder the key has no place: the save says so and nothing is
// written at the file-system root.
void TestKeyStore::noHomeIsSaidClearly() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    auto* fake = new FakeStore;
    // The store gives no answer, so the key file is the only place left for a new key.
    fake->readOutcome = Outcome::Unavailable;
    // An empty path is what defaultPath() returns when no folder can be worked out.
    useBackends(fake, QString());
    qunsetenv("HOME");
    qunsetenv("XDG_CONFIG_HOME");
    // An empty HOME joined with "/.config" would end up here. The state is compared before and
    // after, because the machine may already have such a folder.
    const bool rootConfigBefore = QFileInfo::exists("/.config/quillmere");
    // The old password is plain, so only the new one needs a key.
    const QByteArray before = "s\r\nl\r\nplain\r\n";
    QVERIFY(writeRaw(AccountFile::path(dir.path()), before));

    const auto error = saveNow(dir.path(), {"s", "l", "new-password"});
    QVERIFY(error);
    QVERIFY2(error->contains("HOME is not set"), qPrintable(*error));
    QCOMPARE(readRaw(AccountFile::path(dir.path())), before);
    QCOMPARE(QFileInfo::exists("/.config/quillmere"), rootConfigBefore);
}

// The event loop of the QCoreApplication delivers the queued answers of FakeStore; without it no
// save or load would ever finish.
QTEST_GUILESS_MAIN(TestKeyStore)
#include "tst_keystore.moc"
