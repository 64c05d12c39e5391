// The continuous mode across sleep and network loss: stand-ins for logind and
// NetworkManager on a private system bus, the real window and schedule, mail
// from a scripted POP3 server.
#include "../mail/ScriptedPop3Server.h"
#include "AccountWindow.h"
#include "BackgroundWindowFixture.h"
#include "BoxRecorder.h"
#include "Settle.h"
#include "SystemServices.h"
#include "app/Background.h"
#include "app/frmMain.h"
#include "check/CheckHolds.h"
#include "check/CheckSchedule.h"
#include "check/Checker.h"
#include "desktop/NetworkWatch.h"

#include <QApplication>
#include <QHostInfo>
#include <QPushButton>
#include <QTest>

class tst_SleepNetwork : public QObject, BackgroundWindowFixture {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void loopbackHosts_data();
    void loopbackHosts();
    void sleepDuringCheckGivesNoBox();
    void wakeAfterMissedQuarterChecksOnce_data();
    void wakeAfterMissedQuarterChecksOnce();
    void quarterWhileDisconnectedIsHeld();
    void failureWhileConnectedKeepsTheBox();
    void loopbackServerIsNeverHeld();
    void continuousStartChecksOnceWhenConnected();

private:
    // The window on an account whose server is `host`, with the background
    // pieces; `continuous` as the start option.
    void open(const QString& host, bool continuous = false) {
        m_window = openAccountWindow(m_dir->path(), host.toUtf8() + "\r\nreader\r\nsecret\r\n", 10000,
                                     m_pop->port(), [this] { return m_now; });
        QVERIFY(m_window);
        StartOptions options;
        options.continuous = continuous;
        m_background = new Background(m_window.get(), options, 0);
        QTRY_VERIFY(m_background->network()->isReady());
        if (!continuous) {
            optCheck(1)->click();
            m_boxes->boxes.clear();
        }
    }
    void tickAt(QTime t) {
        m_now = t;
        m_window->checker()->schedule()->tick();
    }
    bool checkEnded(int connections) {
        return Settle::after([&] {
            return m_pop->connections == connections && m_pop->commands.endsWith("QUIT") &&
                   m_window->SessionState() == 6;
        });
    }
    QPushButton* optCheck(int i) const {
        return m_window->findChild<QPushButton*>(QStringLiteral("optCheck(%1)").arg(i));
    }

    SystemServices m_services;
    // A name of this machine for a loopback address that is not written as
    // one: the program cannot tell that it is local, as with a real server.
    QString m_localName;
    QHostAddress m_localAddress;
    std::unique_ptr<ScriptedPop3Server> m_pop;
};

void tst_SleepNetwork::initTestCase() {
    QVERIFY2(qEnvironmentVariableIsSet("QUILLMERE_PRIVATE_SYSTEM_BUS"),
             "run through tests/support/with-system-bus.sh");
    QVERIFY2(m_services.startLogin1(), qPrintable(m_services.errorString()));
    QVERIFY2(m_services.startNetworkManager(true), qPrintable(m_services.errorString()));
    m_localName = QHostInfo::localHostName();
    for (const QHostAddress& a : QHostInfo::fromName(m_localName).addresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol && a.isLoopback())
            m_localAddress = a;
    if (m_localAddress.isNull() || CheckHolds::isLoopbackHost(m_localName))
        QSKIP("this machine's name does not stand for a loopback address");
}

void tst_SleepNetwork::init() {
    m_services.setConnected(true);
    QVERIFY(SystemServices::flush());
    m_pop = std::make_unique<ScriptedPop3Server>();
    m_pop->server.close();
    QVERIFY(m_pop->server.listen(m_localAddress, 0));
    m_pop->mailbox << "From: a@example.org\r\nSubject: One\r\nMessage-ID: <1@sleep.test>\r\n\r\nBody\r\n";
    freshWindowState();
}

void tst_SleepNetwork::cleanup() {
    closeWindow();
    m_pop.reset();
    // The next window starts from a connected network.
    m_services.setConnected(true);
    QVERIFY(SystemServices::flush());
}

void tst_SleepNetwork::loopbackHosts_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("loopback");
    QTest::newRow("127.0.0.1") << "127.0.0.1" << true;
    QTest::newRow("127.0.0.2") << "127.0.0.2" << true;
    QTest::newRow("::1") << "::1" << true;
    QTest::newRow("localhost") << "localhost" << true;
    QTest::newRow("LocalHost.") << "LocalHost." << true;
    QTest::newRow("relay.localhost") << "relay.localhost" << true;
    QTest::newRow("pop.example.org") << "pop.example.org" << false;
    QTest::newRow("192.0.2.1") << "192.0.2.1" << false;
    QTest::newRow("localhost.example.org") << "localhost.example.org" << false;
}

void tst_SleepNetwork::loopbackHosts() {
    QFETCH(QString, host);
    QFETCH(bool, loopback);
    QCOMPARE(CheckHolds::isLoopbackHost(host), loopback);
}

void tst_SleepNetwork::sleepDuringCheckGivesNoBox() {
    m_pop->holdBack = "STAT";
    open(m_localName);
    tickAt(QTime(10, 15));
    QTRY_VERIFY_WITH_TIMEOUT(m_pop->holding(), 10000);
    m_services.prepareForSleep(true);
    // The check is given up: the server sees the connection go.
    QVERIFY_SETTLED(!m_pop->client, m_boxes->boxes.isEmpty());
    QVERIFY(optCheck(1)->isChecked());
    QVERIFY(m_window->checker()->schedule()->isEnabled());
    // Woken in the same quarter: nothing was missed.
    m_services.prepareForSleep(false);
    QVERIFY(SystemServices::flush());
    Settle::drain();
    QCOMPARE(m_pop->connections, 1);
    QVERIFY(m_boxes->boxes.isEmpty());
}

void tst_SleepNetwork::wakeAfterMissedQuarterChecksOnce_data() {
    QTest::addColumn<bool>("tickWhileAsleep"); // the timer fired in the quarter, during the sleep
    QTest::newRow("woken after the quarter") << false;
    QTest::newRow("a quarter's tick while asleep") << true;
}

void tst_SleepNetwork::wakeAfterMissedQuarterChecksOnce() {
    QFETCH(bool, tickWhileAsleep);
    open(m_localName);
    m_services.prepareForSleep(true);
    QVERIFY(SystemServices::flush());
    QTRY_VERIFY(m_window->checker()->schedule()->isHeld());
    if (tickWhileAsleep)
        tickAt(QTime(10, 15));
    QCOMPARE(m_pop->connections, 0);
    m_now = QTime(10, 20);
    m_services.prepareForSleep(false);
    QVERIFY(checkEnded(1));
    QVERIFY(m_boxes->boxes.isEmpty());
    QVERIFY(!m_window->checker()->schedule()->isHeld());
}

void tst_SleepNetwork::quarterWhileDisconnectedIsHeld() {
    open(m_localName);
    m_services.setConnected(false);
    QTRY_VERIFY(m_window->checker()->schedule()->isHeld());
    tickAt(QTime(10, 15));
    tickAt(QTime(10, 30));
    // The ticks start checks at once or not at all.
    QCOMPARE(m_window->SessionState(), 0);
    Settle::drain();
    QCOMPARE(m_pop->connections, 0);
    QVERIFY(m_boxes->boxes.isEmpty());
    m_services.setConnected(true);
    QVERIFY(checkEnded(1));
    QVERIFY(m_boxes->boxes.isEmpty());
    QVERIFY(optCheck(1)->isChecked());
}

void tst_SleepNetwork::failureWhileConnectedKeepsTheBox() {
    m_pop->script = [](QTcpSocket* client, const QByteArray& command) {
        if (!command.startsWith("USER "))
            return false;
        client->write("-ERR not today\r\n");
        return true;
    };
    open(m_localName);
    tickAt(QTime(10, 15));
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes->boxes.size(), 1, 10000);
    QCOMPARE(m_boxes->texts(), QStringList{"POP3 Error: -ERR not today"});
    QVERIFY(optCheck(2)->isChecked());
    QVERIFY(!m_window->checker()->schedule()->isEnabled());
}

void tst_SleepNetwork::loopbackServerIsNeverHeld() {
    m_pop->server.close();
    QVERIFY(m_pop->server.listen(QHostAddress::LocalHost, 0));
    open(QStringLiteral("127.0.0.1"));
    m_services.setConnected(false);
    QVERIFY(SystemServices::flush());
    QTRY_VERIFY(!m_background->network()->isReachable());
    QVERIFY(!m_window->checker()->schedule()->isHeld());
    tickAt(QTime(10, 15));
    QVERIFY(checkEnded(1));
}

void tst_SleepNetwork::continuousStartChecksOnceWhenConnected() {
    m_services.setConnected(false);
    QVERIFY(SystemServices::flush());
    open(m_localName, true);
    QVERIFY(optCheck(1)->isChecked());
    QVERIFY(m_window->checker()->schedule()->isEnabled());
    QVERIFY(m_window->checker()->schedule()->isHeld());
    QCOMPARE(m_pop->connections, 0);
    m_services.setConnected(true);
    QVERIFY(checkEnded(1));
    // No "Continues checking started": nobody is there to read it.
    QVERIFY(m_boxes->boxes.isEmpty());
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    tst_SleepNetwork test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sleepnetwork.moc"
