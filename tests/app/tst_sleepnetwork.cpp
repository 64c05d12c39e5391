// The continuous mode across sleep and network loss: stand-ins for logind and
// NetworkManager on a private system bus, the real window and schedule, mail
// from a scripted POP3 server.
#include "../mail/ScriptedPop3Server.h"
#include "AccountWindow.h"
#include "BackgroundWindowFixture.h"
#include "BoxRecorder.h"
#include "ListRows.h"
#include "Settle.h"
#include "SystemServices.h"
#include "app/Background.h"
#include "app/frmMain.h"
#include "check/CheckHolds.h"
#include "check/CheckSchedule.h"
#include "check/Checker.h"
#include "desktop/NetworkWatch.h"
#include "desktop/TrayIcon.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHostInfo>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

// Runs the mail window against a scripted POP3 server while sleep and connectivity change, to see
// when a scheduled check runs, is held, is given up or is made up later. The services start once
// for the whole run; init() restores the network and makes a new server, open() builds the window
// on it, and cleanup() closes the window. The window's clock is m_now and quarters are played
// through tickAt(), so a check without a tick comes from the wake, the reconnection or the start
// itself. Results are read mainly from the server's connection count, the recorded boxes and the
// schedule's state.
Q_DECLARE_METATYPE(SystemServices::Flood)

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
    void loopbackAccountCheckedWhileDisconnected_data();
    void loopbackAccountCheckedWhileDisconnected();
    void checkCutByTheNetworkWaitsForIt();
    void floodStartsAtMostOneCheck_data();
    void scheduledFailures_data();
    void scheduledFailures();
    void floodStartsAtMostOneCheck();

private:
    // The window on an account whose server is `host`, with the background
    // pieces; `continuous` as the start option.
    void open(const QString& host, bool continuous = false) {
        // The account bytes are server, login and password, one per line. The clock is a function
        // that reads m_now at the moment it is called, so a later assignment in a test moves the
        // time of the window already open. The port is read here too: a test that makes the server
        // listen elsewhere must do so before open().
        m_window = openAccountWindow(m_dir->path(), host.toUtf8() + "\r\nreader\r\nsecret\r\n", 10000,
                                     m_pop->port(), [this] { return m_now; });
        QVERIFY(m_window);
        StartOptions options;
        options.continuous = continuous;
        m_background = new Background(m_window.get(), options, 0);
        // The watch gets its state over the bus, so it has to be ready before a test relies on
        // what it reports.
        QTRY_VERIFY(m_background->network()->isReady());
        // A continuous start has already switched checking on. Otherwise the button is clicked as
        // a user would, and the box this raises is dropped so that tests count boxes from zero.
        if (!continuous) {
            optCheck(1)->click();
            m_boxes->boxes.clear();
        }
    }
    void tickAt(QTime t) {
        // The clock moves first, because the tick decides by the time it reads.
        m_now = t;
        m_window->checker()->schedule()->tick();
    }
    bool checkEnded(int connections) {
        // The connection count must match exactly, so one check too many fails as surely as one
        // too few. The QUIT and the session state tell a check that ran to its end from one that
        // was cut off.
        return Settle::after([&] {
            return m_pop->connections == connections && m_pop->commands.endsWith("QUIT") &&
                   m_window->SessionState() == 6;
        });
    }
    QPushButton* optCheck(int i) const {
        // The index is part of the object name. In these tests button 1 is checked while the
        // schedule is enabled, button 2 once a failure has stopped it.
        return m_window->findChild<QPushButton*>(QStringLiteral("optCheck(%1)").arg(i));
    }

    // Shared by all tests of the run, so a network state left behind would reach the next one.
    SystemServices m_services;
    // A name of this machine for a loopback address that is not written as
    // one: the program cannot tell that it is local, as with a real server.
    QString m_localName;
    // What m_localName resolves to. The server listens here, so the window's own lookup of the
    // name leads to it.
    QHostAddress m_localAddress;
    std::unique_ptr<ScriptedPop3Server> m_pop;
};

void tst_SleepNetwork::initTestCase() {
    QVERIFY2(qEnvironmentVariableIsSet("QUILLMERE_PRIVATE_SYSTEM_BUS"),
             "run through tests/support/with-system-bus.sh");
    QVERIFY2(m_services.startLogin1(), qPrintable(m_services.errorString()));
    QVERIFY2(m_services.startNetworkManager(true), qPrintable(m_services.errorString()));
    m_localName = QHostInfo::localHostName();
    // IPv4 only, since the server listens on a single address; with several matches the last one
    // is kept.
    for (const QHostAddress& a : QHostInfo::fromName(m_localName).addresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol && a.isLoopback())
            m_localAddress = a;
    // Both halves matter. The name must lead to this machine, and the program must not recognise
    // it as local: with a machine named "localhost" nothing would ever be held, and the tests of
    // holding would fail. Skipping here skips the whole run.
    if (m_localAddress.isNull() || CheckHolds::isLoopbackHost(m_localName))
        QSKIP("this machine's name does not stand for a loopback address");
}

// Qt Test calls this before each data row as well, so rows share neither server nor window.
void tst_SleepNetwork::init() {
    m_services.setConnected(true);
    QVERIFY(SystemServices::flush());
    m_pop = std::make_unique<ScriptedPop3Server>();
    // The server is moved to the address the machine's name stands for; port 0 lets the system
    // pick a free one, which open() then passes on.
    m_pop->server.close();
    QVERIFY(m_pop->server.listen(m_localAddress, 0));
    // A single message, so one row in the list shows that a check fetched the mail and listed it
    // once.
    m_pop->mailbox << "From: a@example.org\r\nSubject: One\r\nMessage-ID: <1@sleep.test>\r\n\r\nBody\r\n";
    freshWindowState();
}

void tst_SleepNetwork::cleanup() {
    // The window goes before the server, so that no check of it can meet a server that is being
    // destroyed.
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
    // Case and the final dot of a fully qualified name make no difference.
    QTest::newRow("LocalHost.") << "LocalHost." << true;
    QTest::newRow("relay.localhost") << "relay.localhost" << true;
    QTest::newRow("pop.example.org") << "pop.example.org" << false;
    QTest::newRow("192.0.2.1") << "192.0.2.1" << false;
    // Only the last label counts: "localhost" at the front of another domain is a remote host.
    QTest::newRow("localhost.example.org") << "localhost.example.org" << false;
}

void tst_SleepNetwork::loopbackHosts() {
    QFETCH(QString, host);
    QFETCH(bool, loopback);
    QCOMPARE(CheckHolds::isLoopbackHost(host), loopback);
}

void tst_SleepNetwork::sleepDuringCheckGivesNoBox() {
    // The server withholds its answer to STAT, which stops the check at a known point after the
    // login, with the connection open.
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
    // The clock still says 10:15, the quarter whose check was given up, so waking does not repeat
    // it. A check cut by the network is repeated; see checkCutByTheNetworkWaitsForIt().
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
    // The sleep signal arrives over the bus, so the hold is awaited; a tick before it would start
    // a check.
    QTRY_VERIFY(m_window->checker()->schedule()->isHeld());
    if (tickWhileAsleep)
        tickAt(QTime(10, 15));
    QCOMPARE(m_pop->connections, 0);
    // Set before the wake, which compares the clock with what was missed: 10:15 has passed by
    // 10:20, so one check is due. No tick follows, and a tick swallowed during the sleep must not
    // add a second check.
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
    // Two quarters were held, 10:15 and 10:30, yet the return of the network makes up for them
    // with one check.
    QVERIFY(checkEnded(1));
    QVERIFY(m_boxes->boxes.isEmpty());
    QVERIFY(optCheck(1)->isChecked());
}

void tst_SleepNetwork::failureWhileConnectedKeepsTheBox() {
    // Only USER is refused here; false leaves other commands to the server's usual replies.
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
    // An error without a response code that marks it as passing stops the schedule, unlike
    // [SYS/TEMP] and [IN-USE] in scheduledFailures().
    QVERIFY(optCheck(2)->isChecked());
    QVERIFY(!m_window->checker()->schedule()->isEnabled());
}

void tst_SleepNetwork::loopbackServerIsNeverHeld() {
    m_pop->server.close();
    QVERIFY(m_pop->server.listen(QHostAddress::LocalHost, 0));
    open(QStringLiteral("127.0.0.1"));
    m_services.setConnected(false);
    QVERIFY(SystemServices::flush());
    // Without this wait the next line could pass merely because the news of the lost network had
    // not arrived yet.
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
    // The start's first check is owed but held; the reconnection below releases it without a tick.
    QCOMPARE(m_pop->connections, 0);
    m_services.setConnected(true);
    QVERIFY(checkEnded(1));
    // No "Continues checking started": nobody is there to read it.
    QVERIFY(m_boxes->boxes.isEmpty());
}

void tst_SleepNetwork::loopbackAccountCheckedWhileDisconnected_data() {
    QTest::addColumn<bool>("startAtLogin"); // continuous from the start, its first check at once
    QTest::newRow("a quarter's check") << false;
    QTest::newRow("the first check of a start at login") << true;
}

void tst_SleepNetwork::loopbackAccountCheckedWhileDisconnected() {
    QFETCH(bool, startAtLogin);
    // Disconnected before the account is even read: the hold is decided
    // again once its server is known.
    m_services.setConnected(false);
    QVERIFY(SystemServices::flush());
    m_pop->server.close();
    QVERIFY(m_pop->server.listen(QHostAddress::LocalHost, 0));
    open(QStringLiteral("127.0.0.1"), startAtLogin);
    // Shows that the check below really runs with the network down.
    QVERIFY(!m_background->network()->isReachable());
    if (!startAtLogin)
        tickAt(QTime(10, 15));
    QVERIFY(checkEnded(1));
    QVERIFY(!m_window->checker()->schedule()->isHeld());
    QVERIFY(m_boxes->boxes.isEmpty());
}

void tst_SleepNetwork::checkCutByTheNetworkWaitsForIt() {
    m_pop->holdBack = "STAT";
    open(m_localName);
    tickAt(QTime(10, 15));
    QTRY_VERIFY_WITH_TIMEOUT(m_pop->holding(), 10000);
    m_services.setConnected(false);
    // Given up without a box, and not tried again while the network is gone.
    QVERIFY_SETTLED(!m_pop->client, m_boxes->boxes.isEmpty());
    QVERIFY(SystemServices::flush());
    Settle::drain();
    QCOMPARE(m_pop->connections, 1);
    QVERIFY(m_window->checker()->schedule()->isHeld());
    QVERIFY(optCheck(1)->isChecked());
    // Back: the check is run once.
    m_pop->holdBack.clear();
    m_services.setConnected(true);
    // Two connections: the one cut at STAT and the repeat. The clock still says 10:15, so the
    // repeat is owed to the cut and not to a new quarter.
    QVERIFY(checkEnded(2));
    QVERIFY(m_boxes->boxes.isEmpty());
    // The cut check and the repeat together list the message once.
    QCOMPARE(ListRows::count(ListRows::of(m_window.get())), 1);
}

void tst_SleepNetwork::floodStartsAtMostOneCheck_data() {
    // Test data travels through QMetaType, for which the enum is declared at the top.
    QTest::addColumn<SystemServices::Flood>("kind");
    QTest::newRow("network gone and back") << SystemServices::Flood::Network;
    QTest::newRow("sleep and wake") << SystemServices::Flood::Sleep;
}

void tst_SleepNetwork::floodStartsAtMostOneCheck() {
    QFETCH(SystemServices::Flood, kind);
    m_pop->holdBack = "STAT";
    open(m_localName);
    tickAt(QTime(10, 15));
    QTRY_VERIFY_WITH_TIMEOUT(m_pop->holding(), 10000);
    // Cleared once the first check hangs, so that a follow-up check can run through to QUIT.
    m_pop->holdBack.clear();
    // The first check has started but not ended, so its giving up is the first signal counted.
    QSignalSpy ended(m_window->checker(), &Checker::checkEnded);
    // How long the window waits for its events while it lasts.
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    int ticks = 0;
    QTimer beat;
    beat.setInterval(10);
    QObject::connect(&beat, &QTimer::timeout, &beat, [&] {
        // The first beat has no earlier one to measure from, and sinceTick has not been started
        // yet.
        if (ticks++ > 0)
            longestGap = qMax(longestGap, sinceTick.elapsed());
        sinceTick.start();
    });
    beat.start();
    // 1,000 a second for 10 s.
    m_services.flood(kind, 10000, 1000);
    // 10,000 signals at 1,000 a second take about 10 s; the limit of 60 s leaves room for a slow
    // machine. Waiting this way keeps the event loop running, so the window and the beat go on
    // working.
    QVERIFY(QTest::qWaitFor([this] { return m_services.floodDone(); }, 60000));
    QVERIFY(SystemServices::flush());
    beat.stop();
    // The longest wait is reported, not tested, as it depends on the machine's load.
    qInfo("flood: %d beats of 10 ms, the longest wait between two %lld ms", ticks, longestGap);
    if (kind == SystemServices::Flood::Network) {
        // The check under way was given up; one check follows once the network stayed.
        QVERIFY(checkEnded(2));
    } else {
        // Woken in the quarter it slept in: nothing to catch up.
        Settle::drain();
        QCOMPARE(m_pop->connections, 1);
    }
    // Nothing else starts: the flood is over and the bus has said all.
    QVERIFY(SystemServices::flush());
    Settle::drain();
    QVERIFY(m_pop->connections <= 2);
    QVERIFY(m_boxes->boxes.isEmpty());
    QVERIFY(optCheck(1)->isChecked());
    // The given-up check's report and, with the network, the one check's.
    QCOMPARE(ended.size(), kind == SystemServices::Flood::Network ? 2 : 1);
}

void tst_SleepNetwork::scheduledFailures_data() {
    QTest::addColumn<QByteArray>("reply"); // to PASS; empty: the server refuses connections
    QTest::addColumn<bool>("goesOn");
    QTest::addColumn<QString>("lines"); // the box's first two lines
    const QString refused = QStringLiteral(
        "Winsock Error: #10061\nConnection refused: no POP3 server is listening on that host and port.");
    QTest::newRow("connection refused") << QByteArray() << true << refused;
    QTest::newRow("[SYS/TEMP]") << QByteArray("-ERR [SYS/TEMP] Try again at 10:16\r\n") << true
                                << "POP3 Error: -ERR [SYS/TEMP] Try again at 10:16";
    QTest::newRow("[IN-USE]")
        << QByteArray("-ERR [IN-USE] Mailbox locked\r\n") << true
        << "POP3 Error: -ERR [IN-USE] Mailbox locked\nAnother program is using this mailbox right now: check "
           "again when it is done.";
    QTest::newRow("[AUTH]")
        << QByteArray("-ERR [AUTH] Authentication failed.\r\n") << false
        << "POP3 Error: -ERR [AUTH] Authentication failed.\nCheck the login and password in Settings > "
           "Account; a saved change is used from the next start of Quillmere.";
    // A plain refusal of PASS is taken as a wrong password and gets the same advice as [AUTH].
    QTest::newRow("wrong password") << QByteArray("-ERR Bad password\r\n") << false
                                    << "POP3 Error: -ERR Bad password\nCheck the login and password in "
                                       "Settings > Account; a saved change is used from the next start of "
                                       "Quillmere.";
}

void tst_SleepNetwork::scheduledFailures() {
    QFETCH(QByteArray, reply);
    QFETCH(bool, goesOn);
    QFETCH(QString, lines);
    open(m_localName);
    // Kept because a closed server forgets its port, and the open window goes on using this one.
    const quint16 port = m_pop->port();
    if (reply.isEmpty())
        m_pop->server.close();
    else
        m_pop->script = ScriptedPop3Server::replyTo("PASS secret", reply);
    TrayIcon* tray = m_background->tray();
    QSignalSpy ended(m_window->checker(), &Checker::checkEnded);
    QVERIFY(!tray->isMarked());

    tickAt(QTime(10, 15));
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 10000);
    QTRY_COMPARE(m_boxes->boxes.size(), 1);
    // Only the beginning is compared, since a box that lets checking go on has one more line.
    QVERIFY2(m_boxes->texts().value(0).startsWith(lines), qPrintable(m_boxes->texts().value(0)));
    QVERIFY(tray->isMarked());
    if (!goesOn) {
        // Needs the user: the box, and checking stops.
        QVERIFY(optCheck(2)->isChecked());
        QVERIFY(!m_window->checker()->schedule()->isEnabled());
        QCOMPARE(tray->toolTip(), "Quillmere\nChecking stopped: " + lines);
        return;
    }
    QCOMPARE(m_boxes->texts().value(0), lines + "\nChecking goes on: the next check is at 10:30.");
    QVERIFY(optCheck(1)->isChecked());
    QVERIFY(m_window->checker()->schedule()->isEnabled());
    QCOMPARE(tray->toolTip(), "Quillmere\nLast check 10:15 failed, next 10:30: " + lines);

    // The same failure at the next quarter: checked, not told again.
    tickAt(QTime(10, 30));
    // The end of the check is awaited, as no new box will come to show that it took place.
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 2, 10000);
    Settle::drain();
    QCOMPARE(m_boxes->boxes.size(), 1);
    // The box stays silent but the tooltip keeps up: 10:30 failed, 10:45 is next.
    QCOMPARE(tray->toolTip(), "Quillmere\nLast check 10:30 failed, next 10:45: " + lines);

    // Up again: the third quarter lists the mail, and the mark goes.
    if (reply.isEmpty())
        QVERIFY(m_pop->server.listen(m_localAddress, port));
    else
        m_pop->script = {};
    tickAt(QTime(10, 45));
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 3, 10000);
    QTRY_COMPARE(ListRows::count(ListRows::of(m_window.get())), 1);
    Settle::drain();
    QCOMPARE(m_boxes->boxes.size(), 1);
    // Refused attempts never reach the server, so only the third check counts there; with an error
    // reply to PASS all three connected.
    QCOMPARE(m_pop->connections, reply.isEmpty() ? 1 : 3);
    QVERIFY(!tray->isMarked());
    QVERIFY2(tray->toolTip().startsWith("Quillmere\nLast check 10:45, next 11:00: "),
             qPrintable(tray->toolTip()));
    QVERIFY(optCheck(1)->isChecked());
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Declared after the application and so destroyed before it, while Qt is still there for its
    // members.
    tst_SleepNetwork test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sleepnetwork.moc"
