// The main window against a real Dovecot on loopback: the buttons, the list,
// the reading pane and the boxes, as the user meets them.
#include "AccountWindow.h"
#include "BoxRecorder.h"
#include "DovecotServer.h"
#include "E2eMail.h"
#include "ListRows.h"
#include "Settle.h"
#include "TestFiles.h"
#include "app/frmMain.h"
#include "check/Checker.h"
#include "mail/Pop3Session.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// Used both as the timeout handed to the window and as the limit of the waits in the tests.
constexpr int kCheckTimeout = 10000;

// What the reading pane shows for a body: its own line breaks for CR LF.
QString asShown(const QByteArray& body) {
    return QString::fromLocal8Bit(body).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

} // namespace

class tst_E2eMain : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    // Qt Test runs this after each test function, also after one that has failed, so no window
    // outlives its test.
    void cleanup();

    void checkOnceListsMessagesAndShowsBodies();
    void secondCheckAddsNoRow();
    void refusedLoginShowsBoxAndStops_data();
    void refusedLoginShowsBoxAndStops();
    void emptyMailboxSaysSo();
    void stoppedServerGivesSocketBoxAndStops();

private:
    // A loaded main window for this account; the test owns it until cleanup.
    frmMain* openWindow(const QByteArray& login, const QByteArray& password, QTime now = QTime(9, 0),
                        quint16 port = 0);

    // The widgets are looked up by object name on each call, so no pointer is kept that could
    // dangle after cleanup().
    QPushButton* optCheck(int i) const {
        return m_window->findChild<QPushButton*>(QStringLiteral("optCheck(%1)").arg(i));
    }
    QTableView* ListView1() const { return m_window->findChild<QTableView*>(QStringLiteral("ListView1")); }
    QPlainTextEdit* txtMsg() const { return m_window->findChild<QPlainTextEdit*>(QStringLiteral("txtMsg")); }
    QTimer* tmrChk() const { return m_window->findChild<QTimer*>(QStringLiteral("tmrChk")); }
    QTcpSocket* ws() const { return m_window->findChild<QTcpSocket*>(QStringLiteral("ws")); }
    // Sessions Dovecot has logged as ended by QUIT for one login.
    int checksLogged(const QByteArray& login) const {
        int n = 0;
        for (const QByteArray& line : m_server.log().split('\n'))
            n += line.contains("pop3(" + login + ")") && line.contains("Logged out");
        return n;
    }

    // One server serves all tests, while the members below are made anew by openWindow(). They are
    // declared so that the window is destroyed before the recorder and the folder it was opened
    // with.
    DovecotServer m_server;
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<BoxRecorder> m_boxes;
    std::unique_ptr<frmMain> m_window;
    QTime m_now;
};

void tst_E2eMain::initTestCase() {
    QVERIFY2(m_server.start({{"reader", "secret", e2eTexts()}, {"empty", "nothing", {}}}),
             qPrintable(m_server.errorString()));
}

void tst_E2eMain::cleanup() {
    // The window goes first, while its account folder and the box recorder are still there.
    m_window.reset();
    m_boxes.reset();
    m_folder.reset();
}

frmMain* tst_E2eMain::openWindow(const QByteArray& login, const QByteArray& password, QTime now,
                                 quint16 port) {
    // Set before the window is opened, as the clock function passed below reads this member
    // whenever it is called.
    m_now = now;
    m_folder = std::make_unique<QTemporaryDir>();
    // In place before the window exists, so that boxes shown while it opens are recorded too.
    m_boxes = std::make_unique<BoxRecorder>();
    if (!m_folder->isValid())
        return nullptr;
    m_window = openAccountWindow(m_folder->path(), "127.0.0.1\r\n" + login + "\r\n" + password + "\r\n",
                                 kCheckTimeout, port ? port : m_server.port(),
                                 std::function<QTime()>([this] { return m_now; }));
    return m_window.get();
}

void tst_E2eMain::checkOnceListsMessagesAndShowsBodies() {
    QVERIFY(openWindow("reader", "secret"));
    // This is the button that is down when nothing is being checked; the failure tests expect it
    // to be down again after an error.
    QVERIFY(optCheck(2)->isChecked());
    QCOMPARE(ListRows::count(ListView1()), 0);

    QTest::mouseClick(optCheck(0), Qt::LeftButton);
    QVERIFY(optCheck(0)->isChecked());
    QTRY_COMPARE_WITH_TIMEOUT(ListRows::count(ListView1()), 3, kCheckTimeout);
    QCOMPARE(m_boxes->texts(), QStringList());
    QCOMPARE(m_window->SessionState(), 6);

    const QList<E2eMessage>& sent = e2eMessages();
    for (int row = 0; row < 3; ++row) {
        QCOMPARE(ListRows::text(ListView1(), row, 0), cell(sent[row].from));
        QCOMPARE(ListRows::text(ListView1(), row, 1), cell(sent[row].subject));
        QCOMPARE(ListRows::text(ListView1(), row, 2), cell(sent[row].date));
    }
    // Listing the messages selects none of them: the pane stays empty until a row is clicked.
    QCOMPARE(txtMsg()->toPlainText(), QString());

    // Clicked out of order, so a pane that shows "the next one" would fail.
    for (int row : {2, 0, 1}) {
        // A click needs a point inside the viewport, so the row is scrolled into view before its
        // centre is asked for.
        ListView1()->scrollTo(ListRows::at(ListView1(), row));
        QTest::mouseClick(ListView1()->viewport(), Qt::LeftButton, {}, ListRows::centre(ListView1(), row));
        QCOMPARE(ListView1()->currentIndex(), ListRows::at(ListView1(), row));
        // Row 1 is the strict case: its body has lines such as "." and "..two dots", which must
        // come out with exactly the dots they were sent with.
        QCOMPARE(txtMsg()->toPlainText(), asShown(sent[row].body));
    }
    QCOMPARE(m_boxes->texts(), QStringList());
}

void tst_E2eMain::secondCheckAddsNoRow() {
    QVERIFY(openWindow("reader", "secret"));
    const int loggedBefore = checksLogged("reader");
    // Created before the first click, so that it counts both sessions.
    QSignalSpy finished(m_window->checker()->session(), &Pop3Session::finished);
    optCheck(0)->click();
    QTRY_COMPARE_WITH_TIMEOUT(ListRows::count(ListView1()), 3, kCheckTimeout);
    // A row is selected before the second check, to show afterwards that the check moved neither
    // the selection nor the text in the pane.
    ListView1()->setCurrentIndex(ListRows::at(ListView1(), 1));
    QCOMPARE(txtMsg()->toPlainText(), asShown(e2eMessages()[1].body));

    // "Check once" again: the same three messages come again and are known.
    optCheck(0)->click();
    QVERIFY(optCheck(0)->isChecked());
    // The list already has three rows, so waiting for three would succeed before the second check
    // had begun. The log has to show two more sessions, and the session two finished signals,
    // before the row count means anything.
    QTRY_COMPARE_WITH_TIMEOUT(checksLogged("reader"), loggedBefore + 2, kCheckTimeout);
    QCOMPARE_SETTLED(finished.size() == 2, ListRows::count(ListView1()), 3);
    QCOMPARE(m_window->SessionState(), 6);
    QCOMPARE(m_window->checker()->messages().Count(), 3);
    QCOMPARE(m_boxes->texts(), QStringList());
    QCOMPARE(ListView1()->currentIndex(), ListRows::at(ListView1(), 1));
    QCOMPARE(txtMsg()->toPlainText(), asShown(e2eMessages()[1].body));
    for (int row = 0; row < 3; ++row)
        QCOMPARE(ListRows::text(ListView1(), row, 1), cell(e2eMessages()[row].subject));
}

// In each row the server gives the same answer, so a wrong password and an unknown login lead to
// the same box.
void tst_E2eMain::refusedLoginShowsBoxAndStops_data() {
    QTest::addColumn<QByteArray>("login");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<int>("mode"); // the button that starts the check
    QTest::newRow("wrong password, Check once") << QByteArray("reader") << QByteArray("wrong") << 0;
    QTest::newRow("unknown login, Check once") << QByteArray("stranger") << QByteArray("secret") << 0;
    QTest::newRow("wrong password, Continous Check at the quarter hour")
        << QByteArray("reader") << QByteArray("wrong") << 1;
}

void tst_E2eMain::refusedLoginShowsBoxAndStops() {
    QFETCH(QByteArray, login);
    QFETCH(QByteArray, password);
    QFETCH(int, mode);
    // 10:15 is a matching minute, so in continuous mode the check is due at the first tick and the
    // test need not wait for a quarter.
    QVERIFY(openWindow(login, password, QTime(10, 15, 0)));

    QTest::mouseClick(optCheck(mode), Qt::LeftButton);
    // Continuous mode shows one box of its own at the start, so the error is the second box there
    // and the first one with "Check once".
    const int before = mode == 1 ? 1 : 0; // "Continues checking started"
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes->boxes.size(), before + 1, kCheckTimeout);
    const MessageBox::Shown& box = m_boxes->boxes.last();
    QCOMPARE(box.text, QStringLiteral("POP3 Error: -ERR [AUTH] Authentication failed.\n"
                                      "Check the login and password in Settings > Account; a saved change is "
                                      "used from the next start of Quillmere."));
    QCOMPARE(box.caption, QStringLiteral("POP3 Error"));
    QCOMPARE(box.icon, MessageBox::Icon::Exclamation);

    QVERIFY(optCheck(2)->isChecked());
    QVERIFY(!optCheck(mode)->isChecked());
    QVERIFY(!tmrChk()->isActive());
    QCOMPARE(ListRows::count(ListView1()), 0);
    // Checking has stopped: once the connection is closed, no further attempt, so no further box.
    QCOMPARE_SETTLED(ws()->state() == QAbstractSocket::UnconnectedState, m_boxes->boxes.size(), before + 1);
    QVERIFY(!m_window->checker()->session()->isRunning());
}

void tst_E2eMain::emptyMailboxSaysSo() {
    QVERIFY(openWindow("empty", "nothing"));
    // Noted before the click, for the wait on one more logged session below.
    const int loggedBefore = checksLogged("empty");
    optCheck(0)->click();
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes->boxes.size(), 1, kCheckTimeout);
    QCOMPARE(m_boxes->boxes[0].text, QStringLiteral("You have not message."));
    QCOMPARE(m_boxes->boxes[0].icon, MessageBox::Icon::Information);
    // The check still ends with QUIT and its answer.
    QTRY_COMPARE_WITH_TIMEOUT(checksLogged("empty"), loggedBefore + 1, kCheckTimeout);
    // The box appears while the session is still open, so the end state is waited for as well.
    QTRY_COMPARE_WITH_TIMEOUT(m_window->SessionState(), 6, kCheckTimeout);
    QCOMPARE(ListRows::count(ListView1()), 0);
    // An empty mailbox is not an error: the chosen button stays down, unlike after a refused
    // login.
    QVERIFY(optCheck(0)->isChecked());
    // Counted again now that the session has ended, to show that its end brought no second box.
    QCOMPARE(m_boxes->boxes.size(), 1);
}

void tst_E2eMain::stoppedServerGivesSocketBoxAndStops() {
    // A Dovecot that served this port and has been stopped: nothing listens there now.
    quint16 port = 0;
    {
        // Lives only in this block: its destructor stops the server, and just the port number is
        // kept.
        DovecotServer gone;
        QVERIFY2(gone.start("reader", "secret", {}), qPrintable(gone.errorString()));
        port = gone.port();
    }
    // The login and password are also valid on the shared server, so a window that went there by
    // mistake would list mail instead of showing this box.
    QVERIFY(openWindow("reader", "secret", QTime(9, 0), port));
    optCheck(0)->click();
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes->boxes.size(), 1, kCheckTimeout);
    const MessageBox::Shown& box = m_boxes->boxes[0];
    // Only the beginning with the error number is compared; the full text is printed if that
    // fails.
    QVERIFY2(box.text.startsWith(QStringLiteral("Winsock Error: #10061")), qPrintable(box.text));
    QCOMPARE(box.icon, MessageBox::Icon::Exclamation);
    QVERIFY(optCheck(2)->isChecked());
    QVERIFY(!tmrChk()->isActive());
    QCOMPARE(ListRows::count(ListView1()), 0);
}

QTEST_MAIN(tst_E2eMain)
#include "tst_e2emain.moc"
