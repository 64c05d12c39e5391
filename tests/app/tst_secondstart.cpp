// A second start brings the running copy forward before it refuses: the real
// program twice, the first hidden in the tray of a watcher on the test's
// private session bus.
#include "ProgramCopy.h"
#include "Settle.h"
#include "StatusNotifierWatcher.h"

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

class tst_SecondStart : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY2(qEnvironmentVariableIsSet("QUILLMERE_PRIVATE_BUS"),
                 "run through tests/support/with-session-bus.sh");
    }
    void secondStartRaisesTheHiddenFirst();
};

void tst_SecondStart::secondStartRaisesTheHiddenFirst() {
    QTemporaryDir dir;
    ProgramCopy copy(dir.path() + "/bin", dir.path() + "/runtime", dir.path() + "/state");
    QVERIFY(copy.writeAccount("127.0.0.1:1\r\nreader\r\nsecret\r\n"));
    StatusNotifierWatcher watcher;
    QVERIFY2(watcher.start(), qPrintable(watcher.errorString()));

    QProcess* first = copy.start(copy.program(), {"--hidden"});
    QVERIFY(first->waitForStarted(Settle::ProgramTimeoutMs));
    QVERIFY(QTest::qWaitFor([&] { return !watcher.items.isEmpty(); }, Settle::ProgramTimeoutMs));
    QTRY_VERIFY_WITH_TIMEOUT(watcher.menuEntry("Show").id != 0, Settle::ProgramTimeoutMs);

    QProcess* second = copy.start(copy.program(), {});
    QByteArray said;
    QVERIFY(QTest::qWaitFor(
        [&] {
            said += second->readAllStandardError();
            return said.contains("Quillmere: Cannot load twice!");
        },
        Settle::ProgramTimeoutMs));
    // The first copy's window is up now, and that copy still runs.
    QTRY_VERIFY_WITH_TIMEOUT(watcher.menuEntry("Hide").id != 0, Settle::ProgramTimeoutMs);
    QCOMPARE(first->state(), QProcess::Running);
    QCOMPARE(watcher.items.size(), 1);
}

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    tst_SecondStart test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_secondstart.moc"
