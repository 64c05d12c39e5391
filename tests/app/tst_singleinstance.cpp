/*
 * Checks which folder SingleInstance picks for its lock file and when a second instance may take
 * the lock. init() points TMPDIR and HOME into a throwaway tree and clears the XDG variables, and
 * cleanup() puts the saved environment back. The places rank as runtime folder, per-user folder
 * under TMPDIR, then cache folder under HOME; the rows of the first table spoil the earlier ones
 * to push the choice onward. The second table leaves lock files of dead and live holders behind
 * and compares what tryAcquire() answers.
 */
#include "OtherUser.h"
#include "TestFiles.h"
#include "app/SingleInstance.h"

#include <QDir>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

namespace {

// The mode is set with chmod after creation, because a mode given at creation would be cut down by
// the umask. A folder that already exists passes too and gets the new mode; parents made on the
// way keep their default permissions.
bool makeFolder(const QString& path, int mode) {
    return QDir().mkpath(path) && ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

} // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void lockPlace_data();
    void lockPlace();
    void leftoverLocks_data();
    void leftoverLocks();

private:
    std::unique_ptr<QTemporaryDir> m_base;
    QString m_run;
    QString m_tmp;
    QString m_home;
    // Read when the test object is made, before init() changes anything. qgetenv gives a null
    // array for an unset variable but an empty one for a variable set to nothing, and cleanup()
    // relies on the difference. The order must match the names listed there.
    const QByteArray m_saved[4] = {qgetenv("XDG_RUNTIME_DIR"), qgetenv("TMPDIR"), qgetenv("HOME"),
                                   qgetenv("XDG_CACHE_HOME")};
};

void TestSingleInstance::init() {
    m_base = std::make_unique<QTemporaryDir>();
    QVERIFY(m_base->isValid());
    m_run = m_base->filePath("run");
    m_tmp = m_base->filePath("tmp");
    m_home = m_base->filePath("home");
    QVERIFY(makeFolder(m_tmp, 01777)); // shared, as /tmp is
    QVERIFY(makeFolder(m_home, 0700));
    qputenv("TMPDIR", QFile::encodeName(m_tmp));
    qputenv("HOME", QFile::encodeName(m_home));
    qunsetenv("XDG_CACHE_HOME");
    qunsetenv("XDG_RUNTIME_DIR");
}

void TestSingleInstance::cleanup() {
    const char* const names[] = {"XDG_RUNTIME_DIR", "TMPDIR", "HOME", "XDG_CACHE_HOME"};
    for (int i = 0; i < 4; ++i) {
        if (m_saved[i].isNull())
            qunsetenv(names[i]);
        else
            qputenv(names[i], m_saved[i]);
    }
    m_base.reset();
}

void TestSingleInstance::lockPlace_data() {
    QTest::addColumn<QString>("runtime");   // XDG_RUNTIME_DIR: good, unset, relative, foreign, 0755
    QTest::addColumn<QString>("temporary"); // TMPDIR/quillmere-UID: absent, foreign, 0755
    QTest::addColumn<bool>("home");
    QTest::addColumn<QString>("place"); // run, tmp, cache, or none
    QTest::newRow("runtime folder good") << "good"
                                         << "absent" << true << "run";
    QTest::newRow("runtime folder unset") << "unset"
                                          << "absent" << true << "tmp";
    QTest::newRow("runtime folder relative") << "relative"
                                             << "absent" << true << "tmp";
    QTest::newRow("runtime folder of another user") << "foreign"
                                                    << "absent" << true << "tmp";
    QTest::newRow("runtime folder 0755") << "0755"
                                         << "absent" << true << "tmp";
    // From here on the runtime folder is unset, so the bad folder under TMPDIR is what moves the
    // lock to the cache.
    QTest::newRow("temporary folder of another user") << "unset"
                                                      << "foreign" << true << "cache";
    QTest::newRow("temporary folder 0755") << "unset"
                                           << "0755" << true << "cache";
    QTest::newRow("no place at all") << "unset"
                                     << "0755" << false << "none";
}

// The lock is where no other user can put one in its way.
void TestSingleInstance::lockPlace() {
    QFETCH(QString, runtime);
    QFETCH(QString, temporary);
    QFETCH(bool, home);
    QFETCH(QString, place);
    const std::optional<OtherUser> nobody = OtherUser::nobody();
    if ((runtime == "foreign" || temporary == "foreign") && !nobody)
        QSKIP("a folder of another user needs root (CI runs as root)");

    if (runtime == "relative") {
        qputenv("XDG_RUNTIME_DIR", "run");
    } else if (runtime != "unset") {
        // A foreign folder still gets 0700, so its owner is the sole ground for refusing it; the
        // 0755 row has the right owner and the wrong mode.
        QVERIFY(makeFolder(m_run, runtime == "0755" ? 0755 : 0700));
        if (runtime == "foreign")
            QVERIFY(nobody->own(m_run));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_run));
    }
    const QString tmpFolder = m_tmp + "/quillmere-" + QString::number(::geteuid());
    if (temporary != "absent") {
        QVERIFY(makeFolder(tmpFolder, temporary == "0755" ? 0755 : 0700));
        if (temporary == "foreign")
            QVERIFY(nobody->own(tmpFolder));
    }
    // init() has already unset XDG_CACHE_HOME, so without HOME there is no base for a cache folder
    // either.
    if (!home)
        qunsetenv("HOME");

    SingleInstance instance;
    // For the row "temporary folder 0755", runtime is unset and tmpFolder is passed over, so the
    // lock belongs in .cache/quillmere under m_home.
    const QString folder = place == "run"     ? m_run
                           : place == "tmp"   ? tmpFolder
                           : place == "cache" ? m_home + "/.cache/quillmere"
                                              : QString();
    if (place == "none") {
        QCOMPARE(instance.lockPath(), QString());
        QCOMPARE(instance.tryAcquire(), SingleInstance::Result::NoPlace);
        QVERIFY2(instance.problem().contains("XDG_RUNTIME_DIR is not set") &&
                     instance.problem().contains(tmpFolder) && instance.problem().contains("HOME is not set"),
                 qPrintable(instance.problem()));
    } else {
        QCOMPARE(instance.lockPath(), folder + "/quillmere.lock");
        QCOMPARE(instance.tryAcquire(), SingleInstance::Result::Acquired);
        QVERIFY(QFileInfo::exists(instance.lockPath()));
        // Where the place is tmp or cache, the test has not made the folder itself, so this also
        // checks the mode the program creates it with.
        QCOMPARE(modeOf(folder), 0700);
    }
    // A folder found in the way is refused, never changed.
    if (temporary != "absent")
        QCOMPARE(modeOf(tmpFolder), temporary == "0755" ? 0755 : 0700);
    if (runtime == "0755")
        QCOMPARE(modeOf(m_run), 0755);
}

void TestSingleInstance::leftoverLocks_data() {
    QTest::addColumn<QString>("left");
    QTest::addColumn<bool>("taken");
    QTest::newRow("empty lock file") << "empty" << true;
    QTest::newRow("garbage") << "garbage" << true;
    QTest::newRow("copy that died") << "dead" << true;
    QTest::newRow("live copy") << "live" << false;
    QTest::newRow("live copy, its lock file emptied") << "live emptied" << false;
}

void TestSingleInstance::leftoverLocks() {
    QFETCH(QString, left);
    QFETCH(bool, taken);
    QVERIFY(makeFolder(m_run, 0700));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_run));
    const QString lock = m_run + "/quillmere.lock";

    // Declared outside the branch so that a live holder still exists while second tries below.
    std::optional<SingleInstance> first;
    if (left.startsWith("live")) {
        first.emplace();
        QCOMPARE(first->tryAcquire(), SingleInstance::Result::Acquired);
        // Emptying the file while first holds the lock must not free it: the row still expects
        // Busy, so the text of the file cannot decide alone.
        if (left == "live emptied")
            QVERIFY(writeRaw(lock, QByteArray()));
    } else if (left == "empty") {
        QVERIFY(writeRaw(lock, QByteArray()));
    } else if (left == "garbage") {
        QVERIFY(writeRaw(lock, "\x01\x02 not a lock\n"));
    } else {
        qint64 pid = 0;
        {
            QProcess gone; // gone for good, zombie included, at the end of this scope
            gone.start("sleep", {"600"});
            QVERIFY(gone.waitForStarted());
            // Read before kill(), since QProcess reports 0 once the process has ended. The long
            // sleep keeps it from ending by itself first.
            pid = gone.processId();
            gone.kill();
            QVERIFY(gone.waitForFinished());
        }
        // As QLockFile writes it, with a number no process has any more.
        QVERIFY(writeRaw(lock, QByteArray::number(pid) + "\nquillmere\n" +
                                   QSysInfo::machineHostName().toUtf8() + "\n" + QSysInfo::machineUniqueId() +
                                   "\n" + QSysInfo::bootUniqueId() + "\n"));
    }

    SingleInstance second;
    QCOMPARE(second.lockPath(), lock);
    QCOMPARE(second.tryAcquire(), taken ? SingleInstance::Result::Acquired : SingleInstance::Result::Busy);
    // Success must also have replaced the leftover text: the first line now holds the id of this
    // process.
    if (taken)
        QVERIFY(readRaw(lock).startsWith(QByteArray::number(QCoreApplication::applicationPid()) + "\n"));
}

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
