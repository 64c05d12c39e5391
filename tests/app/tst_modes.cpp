/*
 * Tests the three check modes of the main window: check once, check continuously at each quarter
 * of an hour, and stop. init() starts a server with one message and a window whose clock reads the
 * member now, so a test sets the time and calls the schedule's tick itself instead of waiting.
 * Results are read from the buttons, the timer, the recorded boxes and the server's counts of
 * connections and QUITs. The same modes are also entered through the menu, the keyboard and the
 * accessibility interface, which have to act just as a click does.
 */
#include "BoxRecorder.h"
#include "ListRows.h"
#include "ScriptedPop3Server.h"
#include "Settle.h"
#include "TestFiles.h"
#include "app/frmMain.h"
#include "check/CheckSchedule.h"
#include "check/Checker.h"
#include "mail/Pop3Session.h"

#include <QAccessible>
#include <QAction>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// Served unchanged at every check. As its Message-ID and text stay the same, a second fetch must
// not add a row.
const QByteArray kMessage = "Message-ID: <one@x>\r\nFrom: a@x\r\nSubject: hi\r\n\r\nbody\r\n";

// How the user selects an option button.
using Select = std::function<void(QPushButton*)>;

} // namespace

// Lets QVariant hold the function, which a column of test data requires.
Q_DECLARE_METATYPE(Select)

class TestModes : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void continuousWaitsForQuarterHour();
    void checkOnceDuringContinuousStopsTimer();
    void stopLetsRunningCheckFinish();
    void menuItemsEqualButtons_data();
    void menuItemsEqualButtons();
    void reselectingCheckOnceChecksAgain();
    void oneSelectionRunsItsActionOnce_data();
    void oneSelectionRunsItsActionOnce();

private:
    // Read by the lambda passed to frmMain, so a new value takes effect at the next tick. init()
    // does not reset it; a test that depends on the time sets it first.
    QTime now{10, 7, 0};
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<BoxRecorder> m_boxes;
    std::unique_ptr<ScriptedPop3Server> m_pop;
    int quits() const { return int(m_pop->commands.count("QUIT")); }
    std::unique_ptr<frmMain> m_w;
    QPushButton* button(int i) { return m_w->findChild<QPushButton*>(QStringLiteral("optCheck(%1)").arg(i)); }
    QTimer* tmrChk() { return m_w->findChild<QTimer*>("tmrChk"); }
    CheckSchedule* schedule() { return m_w->checker()->schedule(); }
    Pop3Session* session() { return m_w->checker()->session(); }
    // The time has to be set before the tick, which reads it. Calling tick() directly makes the
    // outcome independent of when the real timer fires.
    void tickAt(QTime t) {
        now = t;
        schedule()->tick();
    }
};

void TestModes::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    m_boxes = std::make_unique<BoxRecorder>();
    m_pop = std::make_unique<ScriptedPop3Server>();
    // A server that failed to listen would have no usable port, and the tests would fail later
    // with less telling errors.
    QVERIFY(m_pop->server.isListening());
    m_pop->mailbox = {kMessage};
    QVERIFY(writeAccountBytes(m_dir->path(), "127.0.0.1\r\nuser\r\nsecret\r\n"));
    // The lambda captures this and may be called as long as the window lives, so the window must
    // not outlive the test object.
    m_w = std::make_unique<frmMain>(m_dir->path(), m_pop->port(), [this] { return now; });
    QCOMPARE(m_w->Load(), frmMain::LoadResult::Loading);
    m_w->show();
    QTRY_VERIFY(m_w->isAccountLoaded());
    QVERIFY(m_boxes->boxes.isEmpty());
}

void TestModes::cleanup() {
    // The window goes first: it may still hold a connection to the server, and it was built on the
    // folder.
    m_w.reset();
    m_pop.reset();
    m_boxes.reset();
    m_dir.reset();
}

void TestModes::continuousWaitsForQuarterHour() {
    now = QTime(10, 7, 0);
    QSignalSpy due(schedule(), &CheckSchedule::checkDue);
    QSignalSpy finished(session(), &Pop3Session::finished);
    button(1)->click();
    QVERIFY(button(1)->isChecked());
    QVERIFY(tmrChk()->isActive());
    QCOMPARE(m_boxes->texts(), QStringList{"Continues checking started"});
    QCOMPARE(m_boxes->boxes[0].icon, MessageBox::Icon::Information);

    // A tick starts a check in the call itself, or not at all.
    for (QTime t : {QTime(10, 7, 1), QTime(10, 10, 0), QTime(10, 14, 59, 999)})
        tickAt(t);
    // Selecting the mode starts no check by itself, and 10:14:59.999 is still too early by a
    // millisecond.
    QCOMPARE(due.size(), 0);
    QVERIFY(!session()->isRunning());

    // The first tick inside a quarter's minute starts the check. The ticks that follow up to
    // 10:15:59.760 start none, and the next is due at 10:30.
    tickAt(QTime(10, 15, 0));
    QCOMPARE(due.size(), 1);
    QCOMPARE_SETTLED(finished.size() == 1, m_pop->connections, 1);
    QCOMPARE(ListRows::count(m_w->findChild<QTableView*>("ListView1")), 1);
    // Later ticks of the same minute leave its check alone.
    for (QTime t : {QTime(10, 15, 0, 240), QTime(10, 15, 30), QTime(10, 15, 59, 760)})
        tickAt(t);
    for (QTime t : {QTime(10, 16, 0), QTime(10, 22, 0), QTime(10, 29, 59, 999)})
        tickAt(t);
    QCOMPARE(due.size(), 1);
    tickAt(QTime(10, 30, 0));
    QCOMPARE(due.size(), 2);
    QVERIFY(tmrChk()->isActive());
    // The same message again adds no row.
    QCOMPARE_SETTLED(finished.size() == 2, ListRows::count(m_w->findChild<QTableView*>("ListView1")), 1);
    QCOMPARE(m_pop->connections, 2);
    QCOMPARE(quits(), 2);
}

void TestModes::checkOnceDuringContinuousStopsTimer() {
    button(1)->click();
    QVERIFY(tmrChk()->isActive());
    button(0)->click();
    QVERIFY(button(0)->isChecked());
    QVERIFY(!tmrChk()->isActive());
    QTRY_COMPARE(m_pop->connections, 1);
    QTRY_COMPARE(ListRows::count(m_w->findChild<QTableView*>("ListView1")), 1);
}

void TestModes::stopLetsRunningCheckFinish() {
    // The server keeps back its answer to STAT, which holds the check in state 3 while the mode
    // changes.
    m_pop->holdBack = "STAT";
    button(0)->click();
    QTRY_VERIFY(m_pop->holding());
    QCOMPARE(m_w->SessionState(), 3);
    // Stop ends the timer but does not break off the check under way: once released, it runs to
    // state 6 and lists its message.
    button(2)->click();
    QVERIFY(button(2)->isChecked());
    QVERIFY(!tmrChk()->isActive());
    m_pop->release();
    QTRY_COMPARE(m_w->SessionState(), 6);
    QTRY_COMPARE(ListRows::count(m_w->findChild<QTableView*>("ListView1")), 1);
    QVERIFY(m_boxes->boxes.isEmpty());
}

// The column checks is the number of checks the item starts at once: Get starts one, while the
// continuous mode only starts the timer and shows its box.
void TestModes::menuItemsEqualButtons_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("selected");
    QTest::addColumn<bool>("timerOn");
    QTest::addColumn<int>("checks");
    QTest::addColumn<QStringList>("boxes");
    QTest::newRow("Get") << "mnuMsgGet(0)" << 0 << false << 1 << QStringList{};
    QTest::newRow("Get Continues") << "mnuMsgGet(1)" << 1 << true << 0
                                   << QStringList{"Continues checking started"};
    QTest::newRow("Stop checking") << "mnuMsgStop" << 2 << false << 0 << QStringList{};
}

void TestModes::menuItemsEqualButtons() {
    QFETCH(QString, action);
    QFETCH(int, selected);
    QFETCH(bool, timerOn);
    QFETCH(int, checks);
    QFETCH(QStringList, boxes);

    // From another mode, so that every item really changes the selection.
    m_w->selectCheckMode(selected == 1 ? 2 : 1);
    // Preparing with mode 1 shows the box for continuous checking, which does not belong to the
    // item under test.
    m_boxes->boxes.clear();

    m_w->findChild<QAction*>(action)->trigger();
    QVERIFY(button(selected)->isChecked());
    QCOMPARE(tmrChk()->isActive(), timerOn);
    QCOMPARE(m_boxes->texts(), boxes);
    // A check that starts at all starts in the call.
    QCOMPARE(session()->isRunning(), checks > 0);
    // For rows with no check the condition holds from the start, and the comparison then says that
    // no connection was made.
    QCOMPARE_SETTLED(quits() == checks && !session()->isRunning(), m_pop->connections, checks);
}

void TestModes::reselectingCheckOnceChecksAgain() {
    button(0)->click();
    QTRY_COMPARE(m_w->SessionState(), 6);
    // The button is already checked, so its state does not change. The second connection shows
    // that the click itself starts the check, not a change of selection.
    button(0)->click();
    QTRY_COMPARE(m_pop->connections, 2);
    QVERIFY(button(0)->isChecked());
}

void TestModes::oneSelectionRunsItsActionOnce_data() {
    QTest::addColumn<Select>("select");
    QTest::newRow("mouse") << Select([](QPushButton* b) { QTest::mouseClick(b, Qt::LeftButton); });
    QTest::newRow("space key") << Select([](QPushButton* b) {
        b->setFocus();
        QTest::keyClick(b, Qt::Key_Space);
    });
    QTest::newRow("assistive toggle") << Select([](QPushButton* b) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(b);
        // QVERIFY inside a lambda leaves only the lambda, so the caller has to ask afterwards
        // whether the test has failed.
        QVERIFY(iface && iface->actionInterface());
        QVERIFY(iface->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
        iface->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    });
}

void TestModes::oneSelectionRunsItsActionOnce() {
    QFETCH(Select, select);
    QPushButton* b = button(1);
    select(b);
    // Stops here after a failure in select(), so the comparisons below do not add errors that
    // merely follow from it.
    if (QTest::currentTestFailed())
        return;
    QVERIFY(b->isChecked());
    QVERIFY(!button(0)->isChecked());
    QVERIFY(!button(2)->isChecked());
    QVERIFY(tmrChk()->isActive());
    // Each run of the action adds a box, so a list of exactly one shows that press, release and
    // toggle together counted as a single selection.
    QCOMPARE(m_boxes->texts(), QStringList{"Continues checking started"});
}

QTEST_MAIN(TestModes)
#include "tst_modes.moc"
