#include "BoxCatcher.h"
#include "TestFiles.h"
#include "app/frmMain.h"
#include "mail/CheckSchedule.h"

#include <QAccessible>
#include <QAction>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

// A small POP3 server: each connection gets a greeting and fixed answers, and
// one message. Counts the connections, so a test sees how many checks began.
class ScriptedPop3 : public QObject {
public:
    ScriptedPop3() {
        server.listen(QHostAddress::LocalHost);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                ++connections;
                s->write("+OK ready\r\n");
                connect(s, &QTcpSocket::readyRead, this, [this, s] {
                    while (s->canReadLine()) {
                        const QByteArray line = s->readLine();
                        if (hold && line.startsWith("STAT")) {
                            held = s;
                            return;
                        }
                        answer(s, line);
                    }
                });
            }
        });
    }
    void answer(QTcpSocket* s, const QByteArray& line) {
        if (line.startsWith("CAPA") || line.startsWith("UIDL"))
            s->write("-ERR\r\n");
        else if (line.startsWith("STAT"))
            s->write("+OK 1 60\r\n");
        else if (line.startsWith("RETR"))
            s->write("+OK\r\nMessage-ID: <one@x>\r\nFrom: a@x\r\nSubject: hi\r\n\r\nbody\r\n.\r\n");
        else if (line.startsWith("QUIT")) {
            s->write("+OK bye\r\n");
            s->disconnectFromHost();
        } else
            s->write("+OK\r\n");
    }
    void release() {
        if (held)
            answer(held, "STAT\r\n");
        held = nullptr;
    }
    QTcpServer server;
    int connections = 0;
    bool hold = false;
    QTcpSocket* held = nullptr;
};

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
    QTime now{10, 7, 0};
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<BoxRecorder> m_boxes;
    std::unique_ptr<ScriptedPop3> m_pop;
    std::unique_ptr<frmMain> m_w;
    QPushButton* button(int i) { return m_w->findChild<QPushButton*>(QStringLiteral("optCheck(%1)").arg(i)); }
    QTimer* tmrChk() { return m_w->findChild<QTimer*>("tmrChk"); }
    CheckSchedule* schedule() { return m_w->findChild<CheckSchedule*>(); }
    void tickAt(QTime t) {
        now = t;
        schedule()->tick();
    }
};

void TestModes::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    m_boxes = std::make_unique<BoxRecorder>();
    m_pop = std::make_unique<ScriptedPop3>();
    QVERIFY(m_pop->server.isListening());
    QVERIFY(writeAccountBytes(m_dir->path(), "127.0.0.1\r\nuser\r\nsecret\r\n"));
    m_w = std::make_unique<frmMain>(m_dir->path(), m_pop->server.serverPort(), [this] { return now; });
    QCOMPARE(m_w->Load(), frmMain::LoadResult::Loading);
    m_w->show();
    QTRY_VERIFY(m_w->isAccountLoaded());
    QVERIFY(m_boxes->boxes.isEmpty());
}

void TestModes::cleanup() {
    m_w.reset();
    m_pop.reset();
    m_boxes.reset();
    m_dir.reset();
}

void TestModes::continuousWaitsForQuarterHour() {
    now = QTime(10, 7, 0);
    button(1)->click();
    QVERIFY(button(1)->isChecked());
    QVERIFY(tmrChk()->isActive());
    QCOMPARE(m_boxes->texts(), QStringList{"Continues checking started"});
    QCOMPARE(m_boxes->boxes[0].icon, MessageBox::Icon::None);

    for (QTime t : {QTime(10, 7, 1), QTime(10, 10, 0), QTime(10, 14, 59, 999)})
        tickAt(t);
    QTest::qWait(50);
    QCOMPARE(m_pop->connections, 0);

    tickAt(QTime(10, 15, 0));
    QTRY_COMPARE(m_pop->connections, 1);
    QTRY_COMPARE(m_w->findChild<QTreeWidget*>("ListView1")->topLevelItemCount(), 1);
    // Later ticks of the same minute leave its check alone.
    for (QTime t : {QTime(10, 15, 0, 240), QTime(10, 15, 30), QTime(10, 15, 59, 760)})
        tickAt(t);
    for (QTime t : {QTime(10, 16, 0), QTime(10, 22, 0), QTime(10, 29, 59, 999)})
        tickAt(t);
    QTest::qWait(100);
    QCOMPARE(m_pop->connections, 1);
    tickAt(QTime(10, 30, 0));
    QTRY_COMPARE(m_pop->connections, 2);
    QVERIFY(tmrChk()->isActive());
    // The same message again adds no row.
    QTRY_COMPARE(m_w->SessionState(), 6);
    QTest::qWait(50);
    QCOMPARE(m_w->findChild<QTreeWidget*>("ListView1")->topLevelItemCount(), 1);
}

void TestModes::checkOnceDuringContinuousStopsTimer() {
    button(1)->click();
    QVERIFY(tmrChk()->isActive());
    button(0)->click();
    QVERIFY(button(0)->isChecked());
    QVERIFY(!tmrChk()->isActive());
    QTRY_COMPARE(m_pop->connections, 1);
    QTRY_COMPARE(m_w->findChild<QTreeWidget*>("ListView1")->topLevelItemCount(), 1);
}

void TestModes::stopLetsRunningCheckFinish() {
    m_pop->hold = true;
    button(0)->click();
    QTRY_VERIFY(m_pop->held);
    QCOMPARE(m_w->SessionState(), 3);
    button(2)->click();
    QVERIFY(button(2)->isChecked());
    QVERIFY(!tmrChk()->isActive());
    m_pop->release();
    QTRY_COMPARE(m_w->SessionState(), 6);
    QTRY_COMPARE(m_w->findChild<QTreeWidget*>("ListView1")->topLevelItemCount(), 1);
    QVERIFY(m_boxes->boxes.isEmpty());
}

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
    m_boxes->boxes.clear();

    m_w->findChild<QAction*>(action)->trigger();
    QVERIFY(button(selected)->isChecked());
    QCOMPARE(tmrChk()->isActive(), timerOn);
    QCOMPARE(m_boxes->texts(), boxes);
    if (checks)
        QTRY_COMPARE(m_pop->connections, checks);
    QTest::qWait(50);
    QCOMPARE(m_pop->connections, checks);
}

void TestModes::reselectingCheckOnceChecksAgain() {
    button(0)->click();
    QTRY_COMPARE(m_w->SessionState(), 6);
    button(0)->click();
    QTRY_COMPARE(m_pop->connections, 2);
    QVERIFY(button(0)->isChecked());
}

void TestModes::oneSelectionRunsItsActionOnce_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("mouse") << "mouse";
    QTest::newRow("space key") << "key";
    QTest::newRow("assistive toggle") << "toggle";
}

void TestModes::oneSelectionRunsItsActionOnce() {
    QFETCH(QString, how);
    QPushButton* b = button(1);
    if (how == "mouse") {
        QTest::mouseClick(b, Qt::LeftButton);
    } else if (how == "key") {
        b->setFocus();
        QTest::keyClick(b, Qt::Key_Space);
    } else {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(b);
        QVERIFY(iface && iface->actionInterface());
        QVERIFY(iface->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
        iface->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    }
    QVERIFY(b->isChecked());
    QVERIFY(!button(0)->isChecked());
    QVERIFY(!button(2)->isChecked());
    QVERIFY(tmrChk()->isActive());
    QCOMPARE(m_boxes->texts(), QStringList{"Continues checking started"});
}

QTEST_MAIN(TestModes)
#include "tst_modes.moc"
