// New-mail notifications of the main window, on a private session bus with a
// recording notification service; the mail comes from a scripted POP3 server.
#include "../mail/ScriptedPop3Server.h"
#include "BoxRecorder.h"
#include "ListRows.h"
#include "NotificationService.h"
#include "SilentService.h"
#include "TestFiles.h"
#include "app/frmMain.h"
#include "check/CheckSchedule.h"
#include "check/Checker.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

namespace {

struct Mail {
    QByteArray from;
    QByteArray subject;
};

QByteArray messageText(const Mail& mail, int number) {
    return "From: " + mail.from + "\r\nSubject: " + mail.subject + "\r\nMessage-ID: <" +
           QByteArray::number(number) + "@notify.test>\r\n\r\nBody " + QByteArray::number(number) + "\r\n";
}

QList<Mail> numbered(int count) {
    QList<Mail> mails;
    for (int i = 1; i <= count; ++i)
        mails.append({"Sender " + QByteArray::number(i) + " <s" + QByteArray::number(i) + "@example.org>",
                      "Subject " + QByteArray::number(i)});
    return mails;
}

} // namespace

Q_DECLARE_METATYPE(QList<Mail>)

class tst_Notifier : public QObject {
    Q_OBJECT
public slots:
    // Seen by the test itself on the program's connection.
    void actionSeen(uint id, const QString& action) { m_actionsSeen.append({id, action}); }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void scheduledCheckAddingRowsNotifies_data();
    void scheduledCheckAddingRowsNotifies();
    void laterNotificationReplacesEarlier();
    void checkOnceSendsNone();
    void scheduledCheckAddingNothingSendsNone();
    void defaultActionRaisesWindow_data();
    void defaultActionRaisesWindow();
    void noServiceLeavesCheckAlone_data();
    void noServiceLeavesCheckAlone();
    void silentServiceFreezesNothing();

private:
    // Appends messages to the mailbox; numbering goes on across calls.
    void addToMailbox(const QList<Mail>& mails) {
        for (const Mail& m : mails)
            m_pop->mailbox << messageText(m, int(m_pop->mailbox.size()) + 1);
    }
    void startContinuous() {
        optCheck(1)->click();
        QCOMPARE(m_boxes->texts(), QStringList{"Continues checking started"});
    }
    // One tick of the schedule at a quarter hour: starts a check.
    void scheduledCheckAt(QTime t) {
        m_now = t;
        m_window->checker()->schedule()->tick();
    }
    bool checkEndedWithRows(int rows) {
        return QTest::qWaitFor(
            [&] { return m_window->SessionState() == 6 && ListRows::count(ListView1()) == rows; }, 10000);
    }
    QPushButton* optCheck(int i) const {
        return m_window->findChild<QPushButton*>(QStringLiteral("optCheck(%1)").arg(i));
    }
    QTreeView* ListView1() const { return m_window->findChild<QTreeView*>(QStringLiteral("ListView1")); }

    std::unique_ptr<NotificationService> m_service;
    std::unique_ptr<ScriptedPop3Server> m_pop;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<BoxRecorder> m_boxes;
    std::unique_ptr<frmMain> m_window;
    QTime m_now{10, 7};
    QList<QPair<uint, QString>> m_actionsSeen;
};

void tst_Notifier::initTestCase() {
    // Never the desktop's own bus: the notifications would pop up there.
    QVERIFY2(qEnvironmentVariableIsSet("QUILLMERE_PRIVATE_BUS"),
             "run through tests/support/with-session-bus.sh");
    QVERIFY(QDBusConnection::sessionBus().isConnected());
    QVERIFY(QDBusConnection::sessionBus().connect(QString(), QStringLiteral("/org/freedesktop/Notifications"),
                                                  QStringLiteral("org.freedesktop.Notifications"),
                                                  QStringLiteral("ActionInvoked"), this,
                                                  SLOT(actionSeen(uint, QString))));
}

void tst_Notifier::init() {
    m_service = std::make_unique<NotificationService>();
    QVERIFY2(m_service->start(), qPrintable(m_service->errorString()));
    m_pop = std::make_unique<ScriptedPop3Server>();
    QVERIFY(m_pop->server.isListening());
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(writeAccountBytes(m_dir->path(), "127.0.0.1\r\nreader\r\nsecret\r\n"));
    m_boxes = std::make_unique<BoxRecorder>();
    m_now = QTime(10, 7);
    m_window = std::make_unique<frmMain>(m_dir->path(), m_pop->port(), [this] { return m_now; });
    QCOMPARE(m_window->Load(), frmMain::LoadResult::Loading);
    m_window->show();
    QTRY_VERIFY(m_window->isAccountLoaded());
    m_actionsSeen.clear();
}

void tst_Notifier::cleanup() {
    m_window.reset();
    m_boxes.reset();
    m_dir.reset();
    m_pop.reset();
    m_service.reset();
}

namespace {

// A sender and a subject as a notification line: each field isolated, as
// the list shows it, so one cannot reorder the other.
QString line(const QString& from, const QString& subject) {
    const QChar fsi(0x2068), pdi(0x2069);
    return fsi + from + pdi + QStringLiteral(": ") + fsi + subject + pdi;
}

QString numberedLines(int first, int last) {
    QStringList lines;
    for (int i = first; i <= last; ++i)
        lines << line(QStringLiteral("Sender %1 &lt;s%1@example.org&gt;").arg(i),
                      QStringLiteral("Subject %1").arg(i));
    return lines.join(u'\n');
}

} // namespace

void tst_Notifier::scheduledCheckAddingRowsNotifies_data() {
    QTest::addColumn<QList<Mail>>("mails");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("body");

    QTest::newRow("one") << QList<Mail>{{"Alice <alice@example.org>", "Lunch"}} << "1 new message"
                         << line("Alice &lt;alice@example.org&gt;", "Lunch");
    QTest::newRow("two, newest last") << QList<Mail>{{"Ann", "First"}, {"Bob", "Second"}} << "2 new messages"
                                      << line("Ann", "First") + u'\n' + line("Bob", "Second");
    QTest::newRow("seven: the newest five and the rest counted")
        << numbered(7) << "7 new messages" << numberedLines(3, 7) + "\nand 2 more";
    QTest::newRow("five: no count line") << numbered(5) << "5 new messages" << numberedLines(1, 5);
    QTest::newRow("markup in the subject arrives escaped")
        << QList<Mail>{{"Eve & Co", "<b>Win</b> a <a href=\"x\">prize</a> &amp;"}} << "1 new message"
        << line("Eve &amp; Co", "&lt;b&gt;Win&lt;/b&gt; a &lt;a href=\"x\"&gt;prize&lt;/a&gt; &amp;amp;");
    QTest::newRow("a direction override shows as a mark")
        << QList<Mail>{{"Billing", "Your invoice \xe2\x80\xae"
                                   "fdp.exe"}}
        << "1 new message" << line("Billing", QStringLiteral("Your invoice \u27e8U+202E\u27e9fdp.exe"));
    QTest::newRow("encoded words are decoded")
        << QList<Mail>{{"=?UTF-8?B?SsO2cmc=?= <j@example.org>", "=?ISO-8859-1?Q?Gr=FC=DFe_aus_K=F6ln?="}}
        << "1 new message"
        << line(QStringLiteral("J\u00f6rg &lt;j@example.org&gt;"),
                QStringLiteral("Gr\u00fc\u00dfe aus K\u00f6ln"));
    QTest::newRow("an override inside an encoded word still shows as a mark")
        << QList<Mail>{{"Billing", "=?UTF-8?B?WW91ciBpbnZvaWNlIOKArmZkcC5leGU=?="}} << "1 new message"
        << line("Billing", QStringLiteral("Your invoice \u27e8U+202E\u27e9fdp.exe"));
    QTest::newRow("markup inside an encoded word arrives escaped")
        << QList<Mail>{{"=?UTF-8?Q?Eve_<b>?= <e@example.org>", "=?UTF-8?Q?<a_href=3D\"x\">hi</a>?="}}
        << "1 new message"
        << line("\"Eve &lt;b&gt;\" &lt;e@example.org&gt;", "&lt;a href=\"x\"&gt;hi&lt;/a&gt;");
    QTest::newRow("a long subject is cut, a tab becomes a space")
        << QList<Mail>{{"Long\tSender", QByteArray(5000, 'x')}} << "1 new message"
        << line("Long Sender", QString()).chopped(1) + QString(118, u'x') + QChar(0x2026);
}

void tst_Notifier::scheduledCheckAddingRowsNotifies() {
    QFETCH(QList<Mail>, mails);
    QFETCH(QString, summary);
    QFETCH(QString, body);

    addToMailbox(mails);
    startContinuous();
    scheduledCheckAt(QTime(10, 15));
    QTRY_COMPARE_WITH_TIMEOUT(m_service->calls.size(), 1, 10000);
    QVERIFY(checkEndedWithRows(int(mails.size())));

    const NotificationService::Call& call = m_service->calls[0];
    QCOMPARE(call.summary, summary);
    QCOMPARE(call.body, body);
    QCOMPARE(call.appName, QStringLiteral("Quillmere"));
    QCOMPARE(call.appIcon, QStringLiteral("quillmere"));
    QCOMPARE(call.replacesId, 0u);
    QVERIFY(call.actions.size() == 2 && call.actions[0] == QStringLiteral("default"));
    QCOMPARE(call.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("quillmere"));
    // The icon itself, as (iiibiiay): width, height, row stride, alpha, bits, channels, RGBA bytes.
    const QDBusArgument image = call.hints.value(QStringLiteral("image-data")).value<QDBusArgument>();
    int width = 0, height = 0, stride = 0, bits = 0, channels = 0;
    bool alpha = false;
    QByteArray pixels;
    image.beginStructure();
    image >> width >> height >> stride >> alpha >> bits >> channels >> pixels;
    image.endStructure();
    QCOMPARE(width, 48);
    QCOMPARE(height, 48);
    QCOMPARE(stride, 48 * 4);
    QVERIFY(alpha);
    QCOMPARE(bits, 8);
    QCOMPARE(channels, 4);
    QCOMPARE(pixels.size(), 48 * 48 * 4);
    QVERIFY(std::count(pixels.cbegin(), pixels.cend(), '\0') < pixels.size() * 9 / 10);
    QCOMPARE(m_boxes->texts(), QStringList{"Continues checking started"});
    QVERIFY(NotificationService::flush());
    QCOMPARE(m_service->calls.size(), 1);
}

void tst_Notifier::laterNotificationReplacesEarlier() {
    addToMailbox(numbered(2));
    startContinuous();
    scheduledCheckAt(QTime(10, 15));
    QTRY_COMPARE_WITH_TIMEOUT(m_service->calls.size(), 1, 10000);
    QVERIFY(checkEndedWithRows(2));

    addToMailbox({{"Carol", "Third"}});
    scheduledCheckAt(QTime(10, 30));
    QTRY_COMPARE_WITH_TIMEOUT(m_service->calls.size(), 2, 10000);
    QVERIFY(checkEndedWithRows(3));
    QCOMPARE(m_service->calls[1].replacesId, m_service->calls[0].id);
    QVERIFY(m_service->calls[0].id != 0);
    QCOMPARE(m_service->calls[1].summary, QStringLiteral("1 new message"));
    QCOMPARE(m_service->calls[1].body, line("Carol", "Third"));
}

void tst_Notifier::checkOnceSendsNone() {
    // A scheduled check first, so "Check once" has to undo what it left behind.
    addToMailbox(numbered(1));
    startContinuous();
    scheduledCheckAt(QTime(10, 15));
    QTRY_COMPARE_WITH_TIMEOUT(m_service->calls.size(), 1, 10000);
    QVERIFY(checkEndedWithRows(1));
    QVERIFY(NotificationService::flush());

    addToMailbox({{"Ann", "First"}, {"Bob", "Second"}});
    optCheck(0)->click();
    QVERIFY(checkEndedWithRows(3));
    QVERIFY(NotificationService::flush());
    QCOMPARE(m_service->calls.size(), 1);
    QCOMPARE(m_boxes->texts(), QStringList{"Continues checking started"});
}

void tst_Notifier::scheduledCheckAddingNothingSendsNone() {
    addToMailbox(numbered(2));
    optCheck(0)->click();
    QVERIFY(checkEndedWithRows(2));
    const int connections = m_pop->connections;

    // The scheduled check fetches the same two messages: nothing is new.
    startContinuous();
    scheduledCheckAt(QTime(10, 15));
    QTRY_COMPARE_WITH_TIMEOUT(m_pop->connections, connections + 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(m_pop->commands.endsWith("QUIT"), 10000);
    QVERIFY(checkEndedWithRows(2));
    QVERIFY(NotificationService::flush());
    QCOMPARE(m_service->calls.size(), 0);
}

void tst_Notifier::defaultActionRaisesWindow_data() {
    QTest::addColumn<bool>("minimized");
    QTest::newRow("behind another window") << false;
    QTest::newRow("minimized") << true;
}

void tst_Notifier::defaultActionRaisesWindow() {
    QFETCH(bool, minimized);
    addToMailbox(numbered(1));
    startContinuous();
    scheduledCheckAt(QTime(10, 15));
    QTRY_COMPARE_WITH_TIMEOUT(m_service->calls.size(), 1, 10000);
    const uint id = m_service->calls[0].id;

    QWidget other;
    other.setWindowTitle(QStringLiteral("another program"));
    other.resize(200, 100);
    other.show();
    other.activateWindow();
    QTRY_VERIFY(other.isActiveWindow());
    if (minimized) {
        m_window->showMinimized();
        QTRY_VERIFY(m_window->isMinimized());
    }
    QVERIFY(!m_window->isActiveWindow());

    // Another action, or the click on another program's notification, raises nothing.
    m_service->invokeAction(id, QStringLiteral("other"));
    m_service->invokeAction(id + 1, QStringLiteral("default"));
    QTRY_COMPARE(m_actionsSeen.size(), 2);
    QVERIFY(other.isActiveWindow());
    QCOMPARE(m_window->isMinimized(), minimized);

    m_service->invokeAction(id, QStringLiteral("default"));
    QTRY_VERIFY(m_window->isActiveWindow());
    QVERIFY(!m_window->isMinimized());
    QVERIFY(m_window->isVisible());
    QCOMPARE(m_boxes->texts(), QStringList{"Continues checking started"});
}

void tst_Notifier::noServiceLeavesCheckAlone_data() {
    QTest::addColumn<bool>("serviceAnswersError");
    QTest::newRow("no service on the bus") << false;
    QTest::newRow("the service answers with an error") << true;
}

// A service that never answers: the window does not wait for it.
void tst_Notifier::silentServiceFreezesNothing() {
    m_service->stop();
    SilentService silent(QStringLiteral("org.freedesktop.Notifications"),
                         QStringLiteral("/org/freedesktop/Notifications"));
    QVERIFY(silent.start());
    addToMailbox(numbered(2));
    startContinuous();
    scheduledCheckAt(QTime(10, 15));
    QVERIFY(checkEndedWithRows(2));
    // The call reached the service in this very thread: nothing waited for its answer.
    QTRY_COMPARE_WITH_TIMEOUT(silent.members, QStringList{"Notify"}, 10000);
    // The next check runs to its end while the call is still unanswered.
    addToMailbox({{"Dan", "Later"}});
    scheduledCheckAt(QTime(10, 30));
    QVERIFY(checkEndedWithRows(3));
    QVERIFY(optCheck(1)->isChecked());
    QCOMPARE(m_boxes->texts(), QStringList{"Continues checking started"});
}

void tst_Notifier::noServiceLeavesCheckAlone() {
    QFETCH(bool, serviceAnswersError);
    if (serviceAnswersError)
        m_service->failNotify = true;
    else
        m_service->stop();

    addToMailbox(numbered(2));
    startContinuous();
    scheduledCheckAt(QTime(10, 15));
    QVERIFY(checkEndedWithRows(2));
    QVERIFY(NotificationService::flush());
    QCOMPARE(m_service->calls.size(), 0);
    QCOMPARE(m_boxes->texts(), QStringList{"Continues checking started"});
    QVERIFY(optCheck(1)->isChecked());
    QVERIFY(m_window->checker()->schedule()->isEnabled());

    // Once a service answers, the next new mail is shown, as a new notification.
    if (serviceAnswersError)
        m_service->failNotify = false;
    else
        QVERIFY2(m_service->start(), qPrintable(m_service->errorString()));
    addToMailbox({{"Dan", "Later"}});
    scheduledCheckAt(QTime(10, 30));
    QTRY_COMPARE_WITH_TIMEOUT(m_service->calls.size(), 1, 10000);
    QCOMPARE(m_service->calls[0].summary, QStringLiteral("1 new message"));
    QCOMPARE(m_service->calls[0].replacesId, 0u);
    QVERIFY(checkEndedWithRows(3));
    QCOMPARE(m_boxes->texts(), QStringList{"Continues checking started"});
}

QTEST_MAIN(tst_Notifier)
#include "tst_notifier.moc"
