// What was announced stays announced across restarts: the real window with
// its background pieces, a real Dovecot (and a scripted server without
// UIDL), the recording notification service on a private session bus.
#include "../mail/ScriptedPop3Server.h"
#include "BackgroundWindowFixture.h"
#include "BoxRecorder.h"
#include "DovecotServer.h"
#include "ListRows.h"
#include "NotificationService.h"
#include "Settle.h"
#include "TestCertificates.h"
#include "TestFiles.h"
#include "app/Background.h"
#include "app/frmMain.h"
#include "check/CheckSchedule.h"
#include "check/Checker.h"
#include "check/SeenMemory.h"
#include "desktop/TrayIcon.h"
#include "mail/SeenStore.h"

#include <QApplication>
#include <QFile>
#include <QTest>

namespace {

QByteArray message(int number, const QByteArray& from) {
    return "From: " + from + "\r\nSubject: Number " + QByteArray::number(number) + "\r\nMessage-ID: <" +
           QByteArray::number(number) + "@seen.test>\r\n\r\nBody " + QByteArray::number(number) + "\r\n";
}

} // namespace

class tst_SeenMail : public QObject, BackgroundWindowFixture {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void restartsAnnounceOnlyWhatIsNew_data() { accountKinds(); }
    void restartsAnnounceOnlyWhatIsNew();
    void serverWithoutUidlUsesTextHashes();
    void damagedStateGivesNoFlood();
    void stlsMemoryHoldsAcrossRestarts_data() { accountKinds(); }
    void stlsMemoryHoldsAcrossRestarts();

private:
    // Accounts of three lines, and with a cafile= line (the window then makes
    // its session again once the file is read).
    void accountKinds() {
        QTest::addColumn<bool>("cafile");
        QTest::newRow("three lines") << false;
        QTest::newRow("cafile=") << true;
    }
    // A run of the program: its window on this port, continuous, with the
    // background pieces made as the program makes them (before the account is
    // read) and the state of m_state.
    void start(quint16 port) {
        QByteArray account = "127.0.0.1\r\n" + login() + "\r\nsecret\r\n";
        if (m_cafile)
            account += "cafile=" + QFile::encodeName(m_ca.dir.filePath("ca.pem")) + "\r\n";
        QVERIFY(writeAccountBytes(m_dir->path(), account));
        m_window = std::make_unique<frmMain>(m_dir->path(), port, [this] { return m_now; });
        QCOMPARE(m_window->Load(), frmMain::LoadResult::Loading);
        m_background = new Background(m_window.get(), StartOptions{}, 0);
        QVERIFY(QTest::qWaitFor([this] { return m_window->isAccountLoaded(); }, 10000));
        m_window->checker()->startContinuousQuietly();
    }
    void stop() { m_window.reset(); }
    // One quarter-hour check, to its end; the service has had every notification.
    void scheduledCheck(int rows) {
        // The next quarter hour.
        m_now = QTime(m_now.hour(), 0).addSecs((m_now.minute() / 15 + 1) * 15 * 60);
        m_window->checker()->schedule()->tick();
        QVERIFY_SETTLED(m_window->SessionState() == 6 &&
                            ListRows::count(ListRows::of(m_window.get())) == rows,
                        NotificationService::flush());
    }
    void addToDovecot(const QByteArray& text) {
        static int serial = 0;
        QVERIFY(m_dovecot.deliver(login(), text, QStringLiteral("%1.seen.test").arg(++serial)));
    }
    // Whether the cell is shown in bold.
    bool bold(int row, int column) const {
        return ListRows::at(ListRows::of(m_window.get()), row, column)
            .data(Qt::FontRole)
            .value<QFont>()
            .bold();
    }
    // Each kind of account has a mailbox of its own on the Dovecot.
    QByteArray login() const { return m_cafile ? "careader" : "reader"; }
    QString statePath() const { return m_dir->path() + "/state/quillmere/state"; }

    DovecotServer m_dovecot;
    TestCertificates m_ca;
    bool m_cafile = false; // the account has a cafile= line
    NotificationService m_service;
};

void tst_SeenMail::initTestCase() {
    QVERIFY2(qEnvironmentVariableIsSet("QUILLMERE_PRIVATE_BUS"),
             "run through tests/support/with-session-bus.sh");
    QVERIFY2(m_service.start(), qPrintable(m_service.errorString()));
    QVERIFY2(m_ca.make(), qPrintable(m_ca.error));
    const QList<QByteArray> two = {message(1, "Ann <ann@example.org>"), message(2, "Bob <bob@example.org>")};
    QVERIFY2(m_dovecot.start({{"reader", "secret", two}, {"careader", "secret", two}}),
             qPrintable(m_dovecot.errorString()));
}

void tst_SeenMail::init() {
    freshWindowState();
    m_service.calls.clear();
    m_cafile = false;
}

void tst_SeenMail::cleanup() {
    closeWindow();
}

void tst_SeenMail::restartsAnnounceOnlyWhatIsNew() {
    QFETCH(bool, cafile);
    m_cafile = cafile;
    // First run: the account's first check sets the baseline and says so.
    start(m_dovecot.port());
    scheduledCheck(2);
    QCOMPARE(m_service.calls.size(), 0);
    QVERIFY(m_window->checker()->seen()->isBaseline());
    QVERIFY(m_background->tray()->toolTip().contains("first check of this mailbox"));
    stop();

    // Restarted with the same mailbox: the same two rows, nothing announced.
    start(m_dovecot.port());
    scheduledCheck(2);
    QCOMPARE(m_service.calls.size(), 0);
    QCOMPARE(m_background->tray()->newCount(), 0);
    QVERIFY2(m_background->tray()->toolTip().endsWith(": no new mail"),
             qPrintable(m_background->tray()->toolTip()));

    // One new message: one notification, naming its sender; its row is bold.
    m_window->hide();
    addToDovecot(message(3, "Carol <carol@example.org>"));
    scheduledCheck(3);
    QCOMPARE(m_service.calls.size(), 1);
    QCOMPARE(m_service.calls[0].summary, QStringLiteral("1 new message"));
    QVERIFY2(m_service.calls[0].body.contains("Carol &lt;carol@example.org&gt;"),
             qPrintable(m_service.calls[0].body));
    QVERIFY(!m_service.calls[0].body.contains("Ann"));
    QCOMPARE(m_background->tray()->newCount(), 1);
    QVERIFY(bold(2, 0) && bold(2, 2));
    QVERIFY(!bold(0, 0) && !bold(1, 0));
    QVERIFY(ListRows::text(ListRows::of(m_window.get()), 2, 1).contains(QStringLiteral("Number 3")));
    // Shown and active with the row in sight: the badge goes, the mark stays
    // until the window is left.
    m_window->show();
    m_window->activateWindow();
    QTRY_COMPARE(m_background->tray()->newCount(), 0);
    QVERIFY(bold(2, 0));
    m_window->hide();
    QVERIFY(!bold(2, 0));
    stop();

    // And after another restart the third is not new either.
    start(m_dovecot.port());
    scheduledCheck(3);
    QVERIFY2(m_service.calls.size() == 1, qPrintable(m_service.calls.last().body));
    const QByteArray state = readRaw(statePath());
    QCOMPARE(state.count("\nu:"), 3);
    QVERIFY(!state.contains("carol") && !state.contains("Number"));
    QVERIFY(m_boxes->texts().isEmpty());
}

void tst_SeenMail::serverWithoutUidlUsesTextHashes() {
    ScriptedPop3Server pop; // refuses UIDL
    pop.mailbox << message(1, "Ann <ann@example.org>");
    start(pop.port());
    scheduledCheck(1);
    stop();
    start(pop.port());
    scheduledCheck(1);
    QCOMPARE(m_service.calls.size(), 0);
    pop.mailbox << message(2, "Dan <dan@example.org>");
    scheduledCheck(2);
    QCOMPARE(m_service.calls.size(), 1);
    QVERIFY(m_service.calls[0].body.contains("Dan"));
    // The first message went from the server: its hash goes from the state.
    pop.mailbox.removeFirst();
    scheduledCheck(2);
    QFile f(statePath());
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray state = f.readAll();
    QCOMPARE(state.count("\nh:"), 1);
    QVERIFY(state.contains(SeenStore::identity({}, message(2, "Dan <dan@example.org>")) + '\n'));
    QCOMPARE(m_service.calls.size(), 1);
}

void tst_SeenMail::damagedStateGivesNoFlood() {
    ScriptedPop3Server pop;
    pop.uids = {"a1", "a2"};
    pop.mailbox << message(1, "Ann <ann@example.org>") << message(2, "Bob <bob@example.org>");
    start(pop.port());
    scheduledCheck(2);
    stop();
    QFile f(statePath());
    QVERIFY(f.open(QIODevice::ReadWrite));
    f.seek(f.size() / 2);
    f.write("\x01garbled");
    f.close();

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("state file .* is damaged.*set aside"));
    start(pop.port());
    QVERIFY(QFile::exists(statePath() + ".bad"));
    scheduledCheck(2);
    QCOMPARE(m_service.calls.size(), 0);
    QVERIFY(m_window->checker()->seen()->isBaseline());
}

void tst_SeenMail::stlsMemoryHoldsAcrossRestarts() {
    QFETCH(bool, cafile);
    m_cafile = cafile;
    ScriptedPop3Server pop;
    pop.mailbox << message(1, "Ann <ann@example.org>");
    {
        // An earlier run saw this server offer STLS.
        SeenStore earlier(statePath());
        earlier.addStlsServer(QStringLiteral("127.0.0.1:%1").arg(pop.port()));
        QCOMPARE(earlier.save(), QString());
    }
    start(pop.port());
    m_window->selectCheckMode(0);
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes->boxes.size(), 1, 10000);
    QCOMPARE(
        m_boxes->texts(),
        QStringList{"TLS Error: The server offered STLS before but not now; the password was not sent."});
    QVERIFY(!pop.commands.contains("PASS secret"));
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    tst_SeenMail test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_seenmail.moc"
