// New-mail notifications of the main window, on a private session bus with a
// recording notification service; the mail comes from a scripted POP3 server.
#include "../mail/ScriptedPop3Server.h"
#include "BoxRecorder.h"
#include "ListRows.h"
#include "NotificationService.h"
#include "SilentService.h"
#include "TestFiles.h"
#include "app/Background.h"
#include "app/frmMain.h"
#include "check/CheckSchedule.h"
#include "check/Checker.h"
#include "desktop/TrayIcon.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Header values as they go over the wire: they may hold encoded words, markup or raw UTF-8 bytes.
struct Mail {
    QByteArray from;
    QByteArray subject;
};

// The number makes the Message-ID and the body differ even when two mails share sender and
// subject.
QByteArray messageText(const Mail& mail, int number) {
    return "From: " + mail.from + "\r\nSubject: " + mail.subject + "\r\nMessage-ID: <" +
           QByteArray::number(number) + "@notify.test>\r\n\r\nBody " + QByteArray::number(number) + "\r\n";
}

// Counts from 1, so numbered(2) gives "Sender 1" and "Sender 2" with the subjects "Subject 1" and
// "Subject 2", as numberedLines() expects them.
QList<Mail> numbered(int count) {
    QList<Mail> mails;
    for (int i = 1; i <= count; ++i)
        mails.append({"Sender " + QByteArray::number(i) + " <s" + QByteArray::number(i) + "@example.org>",
                      "Subject " + QByteArray::number(i)});
    return mails;
}

} // namespace

// Lets QTest carry a list of mails in a data column. The macro specializes a Qt template, so it
// has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(QList<Mail>)

// Catches what the program hands to the desktop's web browser or mail program.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // From here until the object is destroyed, QDesktopServices::openUrl() for these two schemes
    // ends in open() and starts no real browser or mail program.
    UrlCatcher() {
        for (const char* scheme : {"mailto", "https"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
    ~UrlCatcher() override {
        // Gives the schemes back, so that a later test's URL is not sent to a destroyed object.
        for (const char* scheme : {"mailto", "https"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.append(url); }
};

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

    // With the tray and the memory of what was seen, as the program runs.
    void actionsAndSoundFollowCapabilities_data();
    void actionsAndSoundFollowCapabilities();
    void openMailStartsTheMailer_data();
    void openMailStartsTheMailer();
    void badMailerLineGetsNamedBox();
    void showQuillmereShowsTheWindow();
    void closedNotificationTakesNoAction();
    void trayMenuOpensMail();
    void badSoundLineGetsNamedBox();
    void settingsItemOpensTheDialog();

private:
    // Appends messages to the mailbox; numbering goes on across calls.
    void addToMailbox(const QList<Mail>& mails) {
        // The number is the mailbox's size before the append, plus one. After two mails the next
        // call starts at 3, so no Message-ID comes twice and a new mail is not taken for an old
        // one.
        for (const Mail& m : mails)
            m_pop->mailbox << messageText(m, int(m_pop->mailbox.size()) + 1);
    }
    void startContinuous() {
        // The click brings up a box, and the comparison expects it to be the first one recorded.
        // Call this before anything else in the test can raise a box.
        optCheck(1)->click();
        QCOMPARE(m_boxes->texts(), QStringList{"Continues checking started"});
    }
    // One tick of the schedule at a quarter hour: starts a check.
    void scheduledCheckAt(QTime t) {
        // The window's clock reads m_now, so the time has to be set before the tick looks at it.
        m_now = t;
        m_window->checker()->schedule()->tick();
    }
    // Waits for the state and the row count together. When a check is to add no rows, both may
    // hold before it has begun, so such a test must first wait for another sign of it. It returns
    // a bool, not a QVERIFY, so that announceWithBackground() can use it too.
    bool checkEndedWithRows(int rows) {
        return QTest::qWaitFor(
            [&] { return m_window->SessionState() == 6 && ListRows::count(ListView1()) == rows; }, 10000);
    }
    // Looked up on each call, because several tests replace m_window after init(); a kept pointer
    // would belong to the old window.
    QPushButton* optCheck(int i) const {
        return m_window->findChild<QPushButton*>(QStringLiteral("optCheck(%1)").arg(i));
    }
    QTableView* ListView1() const { return m_window->findChild<QTableView*>(QStringLiteral("ListView1")); }

    std::unique_ptr<NotificationService> m_service;
    std::unique_ptr<ScriptedPop3Server> m_pop;
    // Holds the account file, the state directory and the files the scripts use; each test gets a
    // new one, unlike m_tools, which serves the whole run.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<BoxRecorder> m_boxes;
    std::unique_ptr<frmMain> m_window;
    // The window with its background, two new messages announced after a
    // first check of one: returns the notification's Notify call.
    NotificationService::Call announceWithBackground(const QByteArray& settings);
    bool bold(int row) const {
        // Reads the font the model gives for the first column; rows count from 0, so after one old
        // mail the first new one is row 1.
        return ListView1()->model()->index(row, 0).data(Qt::FontRole).value<QFont>().bold();
    }
    QString recorded() const { return m_dir->path() + QStringLiteral("/recorded"); }
    QStringList recordedArguments() const {
        QFile f(recorded());
        // A program started without arguments leaves one blank line, which is skipped and gives an
        // empty list. A file that cannot be opened gives a text no row expects, so the two cases
        // stay apart.
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts)
                                           : QStringList{"(nothing recorded)"};
    }
    // The stand-in for a mail program: it writes its arguments, one a line.
    QString recorder() const { return m_tools.path() + QStringLiteral("/mail program"); }

    // Between two quarter hours, so that 10:15 is the first scheduled time the tests go to.
    QTime m_now{10, 7};
    QList<QPair<uint, QString>> m_actionsSeen;
    // Set only in tests that need the tray and the badge; init() clears it, so the others run the
    // window alone.
    Background* m_background = nullptr;
    QTemporaryDir m_tools;
};

void tst_Notifier::initTestCase() {
    // Never the desktop's own bus: the notifications would pop up there.
    QVERIFY2(qEnvironmentVariableIsSet("QUILLMERE_PRIVATE_BUS"),
             "run through tests/support/with-session-bus.sh");
    QVERIFY(QDBusConnection::sessionBus().isConnected());
    // xdg-mime, as the desktop answers which program takes mailto: links.
    QVERIFY(m_tools.isValid());
    // Any other question ends with status 3. The answer is read from a file at the time of the
    // call, so each test can choose its own; an empty file means that no program takes mail links.
    QVERIFY(writeRaw(m_tools.path() + "/xdg-mime",
                     "#!/bin/sh\n[ \"$*\" = \"query default x-scheme-handler/mailto\" ] || exit 3\n"
                     "exec cat \"$HANDLER_FILE\"\n"));
    // The arguments are written under another name and then moved into place. The tests wait for
    // the file to exist, and without the move they could read it half written.
    QVERIFY(writeRaw(recorder(), "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$RECORDED.part\"\n"
                                 "mv \"$RECORDED.part\" \"$RECORDED\"\n"));
    // Both scripts are started as programs, which needs the execute bit that a newly written file
    // does not have.
    for (const QString& tool : {m_tools.path() + "/xdg-mime", recorder()})
        QVERIFY(QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // Put in front, so this xdg-mime is found before the system's, while sh, cat and mv are still
    // found further on.
    qputenv("PATH", QFile::encodeName(m_tools.path()) + ":" + qgetenv("PATH"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_tools.path() + "/data"));
    QVERIFY(QDir().mkpath(m_tools.path() + "/data/applications"));
    // The recorder's path has a space in it, so Exec needs the double quotes. %u stands for a
    // link; opening the mailbox passes none, so only --from-desktop is expected to arrive.
    QVERIFY(writeRaw(m_tools.path() + "/data/applications/test-mail.desktop",
                     "[Desktop Entry]\nType=Application\nName=Test Mail\nExec=\"" +
                         QFile::encodeName(recorder()) + "\" --from-desktop %u\n"));
    // The empty service name takes the signal from whichever sender is on the bus. Tests that
    // expect a click to do nothing wait for it in m_actionsSeen first; otherwise they would check
    // before it had arrived.
    QVERIFY(QDBusConnection::sessionBus().connect(QString(), QStringLiteral("/org/freedesktop/Notifications"),
                                                  QStringLiteral("org.freedesktop.Notifications"),
                                                  QStringLiteral("ActionInvoked"), this,
                                                  SLOT(actionSeen(uint, QString))));
}

void tst_Notifier::init() {
    // The service, the server and the environment come before the window, which may use any of
    // them as soon as it loads.
    m_service = std::make_unique<NotificationService>();
    QVERIFY2(m_service->start(), qPrintable(m_service->errorString()));
    m_pop = std::make_unique<ScriptedPop3Server>();
    QVERIFY(m_pop->server.isListening());
    m_dir = std::make_unique<QTemporaryDir>();
    // A state directory of its own for each test, so what one test has seen is not remembered in
    // the next.
    qputenv("XDG_STATE_HOME", QFile::encodeName(m_dir->path() + "/state"));
    qputenv("RECORDED", QFile::encodeName(recorded()));
    qputenv("HANDLER_FILE", QFile::encodeName(m_dir->path() + "/handler"));
    m_background = nullptr;
    QVERIFY(writeAccountBytes(m_dir->path(), "127.0.0.1\r\nreader\r\nsecret\r\n"));
    // Set up before the window loads, so that a box raised during loading is recorded as well.
    m_boxes = std::make_unique<BoxRecorder>();
    m_now = QTime(10, 7);
    // The clock captures the test, not the time: a later change of m_now reaches the window
    // without building it again.
    m_window = std::make_unique<frmMain>(m_dir->path(), m_pop->port(), [this] { return m_now; });
    QCOMPARE(m_window->Load(), frmMain::LoadResult::Loading);
    m_window->show();
    QTRY_VERIFY(m_window->isAccountLoaded());
    m_actionsSeen.clear();
}

void tst_Notifier::cleanup() {
    // The window goes first, while the server, the directory and the notification service it uses
    // are still there.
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
    // U+2068 opens an isolate and U+2069 closes it. Text between them cannot change the direction
    // of what stands outside, so a right-to-left sender leaves the colon and the subject in place.
    const QChar fsi(0x2068), pdi(0x2069);
    return fsi + from + pdi + QStringLiteral(": ") + fsi + subject + pdi;
}

// Both ends count, so numberedLines(3, 7) gives five lines. The angle brackets are escaped because
// the body is read as markup, and one arg() fills both places of %1.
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
    // The lines follow the mailbox's order, and the summary takes the plural from two on.
    QTest::newRow("two, newest last") << QList<Mail>{{"Ann", "First"}, {"Bob", "Second"}} << "2 new messages"
                                      << line("Ann", "First") + u'\n' + line("Bob", "Second");
    // Seven mails against a limit of five: 1 and 2 are dropped from the top, 3 to 7 are listed,
    // and 7 - 5 = 2 is counted in the last line.
    QTest::newRow("seven: the newest five and the rest counted")
        << numbered(7) << "7 new messages" << numberedLines(3, 7) + "\nand 2 more";
    // Exactly at the limit: nothing is left over, so there must be no "and 0 more".
    QTest::newRow("five: no count line") << numbered(5) << "5 new messages" << numberedLines(1, 5);
    // The subject already holds the text &amp;, which has to become &amp;amp; so that the reader
    // sees it as it was sent. The double quotes stay as they are.
    QTest::newRow("markup in the subject arrives escaped")
        << QList<Mail>{{"Eve & Co", "<b>Win</b> a <a href=\"x\">prize</a> &amp;"}} << "1 new message"
        << line("Eve &amp; Co", "&lt;b&gt;Win&lt;/b&gt; a &lt;a href=\"x\"&gt;prize&lt;/a&gt; &amp;amp;");
    // The three bytes are U+202E in UTF-8. The literal is split after them because the f and d
    // that follow are hex digits and would be read as part of the escape.
    QTest::newRow("a direction override shows as a mark")
        << QList<Mail>{{"Billing", "Your invoice \xe2\x80\xae"
                                   "fdp.exe"}}
        << "1 new message" << line("Billing", QStringLiteral("Your invoice \u27e8U+202E\u27e9fdp.exe"));
    // Covers both encodings of an encoded word, base64 and Q, and two character sets. In Q an
    // underscore is a space and =FC is the byte FC.
    QTest::newRow("encoded words are decoded")
        << QList<Mail>{{"=?UTF-8?B?SsO2cmc=?= <j@example.org>", "=?ISO-8859-1?Q?Gr=FC=DFe_aus_K=F6ln?="}}
        << "1 new message"
        << line(QStringLiteral("J\u00f6rg &lt;j@example.org&gt;"),
                QStringLiteral("Gr\u00fc\u00dfe aus K\u00f6ln"));
    // Marks have to be set after decoding: in the raw header the override is hidden in base64, and
    // a search there would find nothing.
    QTest::newRow("an override inside an encoded word still shows as a mark")
        << QList<Mail>{{"Billing", "=?UTF-8?B?WW91ciBpbnZvaWNlIOKArmZkcC5leGU=?="}} << "1 new message"
        << line("Billing", QStringLiteral("Your invoice \u27e8U+202E\u27e9fdp.exe"));
    // Escaping comes after decoding too. The decoded name holds angle brackets, so it is shown in
    // double quotes, which keep it apart from the address.
    QTest::newRow("markup inside an encoded word arrives escaped")
        << QList<Mail>{{"=?UTF-8?Q?Eve_<b>?= <e@example.org>", "=?UTF-8?Q?<a_href=3D\"x\">hi</a>?="}}
        << "1 new message"
        << line("\"Eve &lt;b&gt;\" &lt;e@example.org&gt;", "&lt;a href=\"x\"&gt;hi&lt;/a&gt;");
    // chopped(1) takes the closing isolate off the empty subject, because the cut line ends inside
    // it. What is left is 16 characters; with 118 x and the ellipsis the line is 135 long.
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
    // From 10:07 to the next quarter hour. This is a check by the schedule, the kind that
    // notifies; checkOnceSendsNone() covers the other.
    scheduledCheckAt(QTime(10, 15));
    QTRY_COMPARE_WITH_TIMEOUT(m_service->calls.size(), 1, 10000);
    QVERIFY(checkEndedWithRows(int(mails.size())));

    const NotificationService::Call& call = m_service->calls[0];
    QCOMPARE(call.summary, summary);
    QCOMPARE(call.body, body);
    QCOMPARE(call.appName, QStringLiteral("Quillmere"));
    QCOMPARE(call.appIcon, QStringLiteral("quillmere"));
    // Zero tells the service to open a new notification and not to replace one.
    QCOMPARE(call.replacesId, 0u);
    // The list alternates between an action's key and its label, so two entries are one action:
    // the click on the notification itself.
    QVERIFY(call.actions.size() == 2 && call.actions[0] == QStringLiteral("default"));
    QCOMPARE(call.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("quillmere"));
    // The icon itself, as (iiibiiay): width, height, row stride, alpha, bits, channels, RGBA bytes.
    const QDBusArgument image = call.hints.value(QStringLiteral("image-data")).value<QDBusArgument>();
    int width = 0, height = 0, stride = 0, bits = 0, channels = 0;
    bool alpha = false;
    QByteArray pixels;
    // The fields have to be read in the order of the signature, inside the structure;
    // QDBusArgument has no access by name.
    image.beginStructure();
    image >> width >> height >> stride >> alpha >> bits >> channels >> pixels;
    image.endStructure();
    QCOMPARE(width, 48);
    QCOMPARE(height, 48);
    // Four bytes a pixel and no padding at the end of a row, so the whole image is 48 * 48 * 4 =
    // 9216 bytes.
    QCOMPARE(stride, 48 * 4);
    QVERIFY(alpha);
    QCOMPARE(bits, 8);
    QCOMPARE(channels, 4);
    QCOMPARE(pixels.size(), 48 * 48 * 4);
    // An image that was never drawn would be all zeros, 9216 of them. The limit is 9216 * 9 / 10 =
    // 8294, which leaves room for the transparent parts of a real icon.
    QVERIFY(std::count(pixels.cbegin(), pixels.cend(), '\0') < pixels.size() * 9 / 10);
    QCOMPARE(m_boxes->texts(), QStringList{"Continues checking started"});
    // After the flush a second notification for the same check would have arrived, so the count is
    // taken once more.
    QVERIFY(NotificationService::flush());
    QCOMPARE(m_service->calls.size(), 1);
}

void tst_Notifier::laterNotificationReplacesEarlier() {
    addToMailbox(numbered(2));
    startContinuous();
    scheduledCheckAt(QTime(10, 15));
    QTRY_COMPARE_WITH_TIMEOUT(m_service->calls.size(), 1, 10000);
    QVERIFY(checkEndedWithRows(2));

    // Only this mail may be in the second notification. The first two were announced before,
    // though they are still in the mailbox and in the list.
    addToMailbox({{"Carol", "Third"}});
    scheduledCheckAt(QTime(10, 30));
    QTRY_COMPARE_WITH_TIMEOUT(m_service->calls.size(), 2, 10000);
    QVERIFY(checkEndedWithRows(3));
    QCOMPARE(m_service->calls[1].replacesId, m_service->calls[0].id);
    // Two zeros would also pass the comparison above, and zero means that nothing is replaced.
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
    // Whatever the scheduled check sends is in before the next step, so a later call could only
    // come from "Check once".
    QVERIFY(NotificationService::flush());

    addToMailbox({{"Ann", "First"}, {"Bob", "Second"}});
    optCheck(0)->click();
    QVERIFY(checkEndedWithRows(3));
    QVERIFY(NotificationService::flush());
    // Two rows were added, yet the only call is still the scheduled check's.
    QCOMPARE(m_service->calls.size(), 1);
    QCOMPARE(m_boxes->texts(), QStringList{"Continues checking started"});
}

void tst_Notifier::scheduledCheckAddingNothingSendsNone() {
    addToMailbox(numbered(2));
    optCheck(0)->click();
    QVERIFY(checkEndedWithRows(2));
    // The row count will be 2 before and after the next check, so it cannot show that the check
    // ran. One more connection to the server can.
    const int connections = m_pop->connections;

    // The scheduled check fetches the same two messages: nothing is new.
    startContinuous();
    scheduledCheckAt(QTime(10, 15));
    QTRY_COMPARE_WITH_TIMEOUT(m_pop->connections, connections + 1, 10000);
    // The session has to reach its end as well: a notification would follow the fetched messages,
    // not the connection.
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

    // Takes the focus from the main window. Without it the window would be active from the start,
    // and raising it would show nothing.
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
    // Both clicks have come over the bus by now. Without this wait the checks below would pass
    // simply because nothing had arrived yet.
    QTRY_COMPARE(m_actionsSeen.size(), 2);
    QVERIFY(other.isActiveWindow());
    QCOMPARE(m_window->isMinimized(), minimized);

    m_service->invokeAction(id, QStringLiteral("default"));
    QTRY_VERIFY(m_window->isActiveWindow());
    // A minimized window has to be restored as well; making it active is not enough.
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
    // Gives up the service's name on the bus, so that SilentService can take it.
    m_service->stop();
    SilentService silent(QStringLiteral("org.freedesktop.Notifications"),
                         QStringLiteral("/org/freedesktop/Notifications"));
    QVERIFY(silent.start());
    addToMailbox(numbered(2));
    startContinuous();
    scheduledCheckAt(QTime(10, 15));
    // The check ends and its rows are listed although the question to the service is still open.
    QVERIFY(checkEndedWithRows(2));
    // The call reached the service in this very thread: nothing waited for its answer.
    QTRY_COMPARE_WITH_TIMEOUT(silent.members, QStringList{"GetCapabilities"}, 10000);
    // The next check runs to its end while the call is still unanswered.
    addToMailbox({{"Dan", "Later"}});
    scheduledCheckAt(QTime(10, 30));
    QVERIFY(checkEndedWithRows(3));
    QVERIFY(optCheck(1)->isChecked());
    // The question is bounded: the notification goes out all the same, without buttons.
    QTRY_COMPARE_WITH_TIMEOUT(silent.members, (QStringList{"GetCapabilities", "Notify"}), 15000);
    QCOMPARE(m_boxes->texts(), QStringList{"Continues checking started"});
}

void tst_Notifier::noServiceLeavesCheckAlone() {
    QFETCH(bool, serviceAnswersError);
    // Two ways to fail: the service stays on the bus and answers Notify with an error, or its name
    // is gone from the bus.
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
    // A failed notification must not stop the checking: the option stays chosen and the schedule
    // stays on.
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
    // The failed attempt left no id behind, so there is nothing to replace.
    QCOMPARE(m_service->calls[0].replacesId, 0u);
    QVERIFY(checkEndedWithRows(3));
    QCOMPARE(m_boxes->texts(), QStringList{"Continues checking started"});
}

NotificationService::Call tst_Notifier::announceWithBackground(const QByteArray& settings) {
    // Returned when a step fails. QVERIFY cannot be used here, since it leaves the function
    // without a value; callers find the failure by the id or the summary.
    NotificationService::Call none;
    if (!writeAccountBytes(m_dir->path(), "127.0.0.1\r\nreader\r\nsecret\r\n" + settings))
        return none;
    // Callers reset m_window first. The new window is built before the assignment destroys the old
    // one, so otherwise two windows would be alive on the same account for a while.
    m_window = std::make_unique<frmMain>(m_dir->path(), m_pop->port(), [this] { return m_now; });
    if (m_window->Load() != frmMain::LoadResult::Loading ||
        !QTest::qWaitFor([&] { return m_window->isAccountLoaded(); }, 10000))
        return none;
    m_background = new Background(m_window.get(), StartOptions(), 24 * 3600 * 1000);
    // The first check of the account only notes what is there.
    addToMailbox(numbered(1));
    // This mail becomes row 0 and counts as old. The two announced later are rows 1 and 2, which
    // is what the callers' checks of bold rows and of a badge of 2 rest on.
    optCheck(0)->click();
    if (!checkEndedWithRows(1))
        return none;
    // Not startContinuous(), which expects its box to be the first: a bad sound line has already
    // raised one during loading.
    optCheck(1)->click();
    // Out of sight, as after the user looked elsewhere: the new mail is not seen.
    m_window->hide();
    addToMailbox({{"Ann", "First"}, {"Bob", "Second"}});
    scheduledCheckAt(QTime(10, 15));
    // The notification and the end of the check may come in either order, so both are waited for
    // before the call is handed on.
    if (!QTest::qWaitFor([&] { return m_service->calls.size() == 1; }, 10000) || !checkEndedWithRows(3))
        return none;
    return m_service->calls[0];
}

void tst_Notifier::actionsAndSoundFollowCapabilities_data() {
    QTest::addColumn<QStringList>("capabilities");
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QVariantMap>("soundHints");
    const QStringList all{"actions", "body", "sound"};
    // Pairs of key and label. The click on the notification does the same as the first button, so
    // both carry the label "Open mail".
    const QStringList both{"default", "Open mail", "open-mail", "Open mail", "show", "Show Quillmere"};
    // Without buttons the click is the only action left, and it shows the window instead of
    // opening the mail.
    const QStringList windowOnly{"default", "Show"};
    const QVariantMap theme{{"sound-name", "message-new-email"}};
    const QVariantMap quiet{{"suppress-sound", true}};
    // The test's own source serves as a full path to a file that exists. These rows look at which
    // hint carries the path, not at what is heard.
    const QString file = QFINDTESTDATA("tst_notifier.cpp");
    QTest::newRow("actions and sound") << all << QByteArray() << both << theme;
    QTest::newRow("sound=off") << all << QByteArray("sound=off\r\n") << both << quiet;
    QTest::newRow("sound=FILE") << all << "sound=" + file.toLocal8Bit() + "\n"
                                << both << QVariantMap{{"sound-file", file}};
    QTest::newRow("no actions capability")
        << QStringList{"body", "sound"} << QByteArray() << windowOnly << theme;
    // The service cannot play a sound, so it is told to be quiet and the file's path is not sent
    // to it.
    QTest::newRow("no capabilities at all: the file plays here, the service keeps quiet")
        << QStringList{} << "sound=" + file.toLocal8Bit() + "\n"
        << windowOnly << quiet;
}

void tst_Notifier::actionsAndSoundFollowCapabilities() {
    QFETCH(QStringList, capabilities);
    QFETCH(QByteArray, settings);
    QFETCH(QStringList, actions);
    QFETCH(QVariantMap, soundHints);
    // init() has loaded a window without these settings; announceWithBackground() builds the one
    // under test.
    m_window.reset();
    m_service->capabilities = capabilities;
    const NotificationService::Call call = announceWithBackground(settings);
    QCOMPARE(call.summary, QStringLiteral("2 new messages"));
    QCOMPARE(call.actions, actions);
    QVariantMap sound;
    // Collects whichever of the three hints are there, so a second sound hint beside the expected
    // one fails the comparison as well.
    for (const char* hint : {"sound-name", "sound-file", "suppress-sound"})
        if (call.hints.contains(QLatin1String(hint)))
            sound.insert(QLatin1String(hint), call.hints.value(QLatin1String(hint)));
    QCOMPARE(sound, soundHints);
    QCOMPARE(call.hints.value(QStringLiteral("category")).toString(), QStringLiteral("email.arrived"));
    // The service is asked for its capabilities once for this notification, and both the actions
    // and the sound follow from that answer.
    QCOMPARE(m_service->capabilityCalls, 1);
    QCOMPARE(m_boxes->texts(), QStringList{"Continues checking started"});
}

void tst_Notifier::openMailStartsTheMailer_data() {
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QByteArray>("handler"); // what xdg-mime answers
    QTest::addColumn<QByteArray>("serverLater");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("box");
    const QStringList none;
    // MAILER becomes the recorder's path before the account file is written. The quoted "a b"
    // arrives as one argument, and %u disappears because there is no link to pass.
    QTest::newRow("the mailer= command, by the button")
        << QByteArray("mailer=\"MAILER\" --inbox \"a b\" %u\r\n") << QByteArray() << QByteArray()
        << "open-mail" << QStringList{"--inbox", "a b"} << ""
        << "";
    QTest::newRow("the mailer= command, by a click on the notification")
        << QByteArray("mailer=\"MAILER\"\r\n") << QByteArray() << QByteArray() << "default" << none << ""
        << "";
    QTest::newRow("the mailer= webmail")
        << QByteArray("mailer=https://mail.example.org/inbox\n") << QByteArray() << QByteArray()
        << "open-mail" << none << "https://mail.example.org/inbox"
        << "";
    QTest::newRow("the desktop's mail program, as its entry starts it")
        << QByteArray() << QByteArray("test-mail.desktop\n") << QByteArray() << "open-mail"
        << QStringList{"--from-desktop"} << ""
        << "";
    // The desktop names an entry that cannot be found, so an empty mailto: link goes to
    // QDesktopServices, where UrlCatcher receives it.
    QTest::newRow("an entry that is not there: the desktop's own way")
        << QByteArray() << QByteArray("gone.desktop\n") << QByteArray() << "open-mail" << none << "mailto:"
        << "";
    QTest::newRow("no program for mail links: Gmail's webmail")
        << QByteArray() << QByteArray() << QByteArray("pop3s://pop.gmail.com") << "open-mail" << none
        << "https://mail.google.com/"
        << "";
    // The host is compared without regard to case, and the port is left out of the comparison.
    QTest::newRow("no program for mail links: Gmail's webmail, any case and port")
        << QByteArray() << QByteArray() << QByteArray("POP.Gmail.com:995") << "open-mail" << none
        << "https://mail.google.com/"
        << "";
    QTest::newRow("no program for mail links: Outlook.com's webmail")
        << QByteArray() << QByteArray() << QByteArray("pop3s://pop-mail.outlook.com") << "default" << none
        << "https://outlook.live.com/mail/"
        << "";
    QTest::newRow("a mailer that is not there: said so")
        << QByteArray("mailer=/nonexistent/mailer %u\r\n") << QByteArray() << QByteArray() << "open-mail"
        << none << ""
        << "The mail program /nonexistent/mailer (line 4 of DIR/account.dat) could not be started: execv: No "
           "such file or directory";
    QTest::newRow("no program and another server: said so")
        << QByteArray() << QByteArray() << QByteArray() << "open-mail" << none << ""
        << "This desktop has no mail program set for mail links. Choose one in Settings > Mail program, "
           "or set it among the desktop's default applications.";
}

void tst_Notifier::openMailStartsTheMailer() {
    QFETCH(QByteArray, settings);
    QFETCH(QByteArray, handler);
    QFETCH(QByteArray, serverLater);
    QFETCH(QString, action);
    QFETCH(QStringList, arguments);
    QFETCH(QString, url);
    QFETCH(QString, box);
    m_window.reset();
    QVERIFY(writeRaw(m_dir->path() + "/handler", handler));
    // Must exist before the action is invoked; otherwise a row with a URL would open the real
    // browser.
    UrlCatcher urls;
    const NotificationService::Call call =
        announceWithBackground(settings.replace("MAILER", QFile::encodeName(recorder())));
    QVERIFY(call.id != 0);
    QCOMPARE(m_background->tray()->newCount(), 2);
    QVERIFY(bold(1) && bold(2) && !bold(0));
    if (!serverLater.isEmpty()) {
        // Read again when the mail is opened: as a preset account would be.
        const QByteArray bytes = readRaw(m_dir->path() + "/account.dat");
        QVERIFY(writeAccountBytes(m_dir->path(), serverLater + bytes.mid(bytes.indexOf("\r\n"))));
    }

    m_service->invokeAction(call.id, action);
    // A row ends in one of three ways: a URL is opened, the recorder runs, or a box tells why not.
    // An empty box column means that the mail was opened.
    const bool opens = box.isEmpty();
    if (!url.isEmpty()) {
        QTRY_COMPARE(urls.opened.size(), 1);
        QCOMPARE(urls.opened[0].toString(), url);
    } else if (opens) {
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(recorded()), 10000);
        QCOMPARE(recordedArguments(), arguments);
    } else {
        // The first box is the one about continuous checking, so the refusal is the second.
        QTRY_COMPARE_WITH_TIMEOUT(m_boxes->boxes.size(), 2, 10000);
    }
    // Opening the mail is looking at it: the badge and the marks go; the window stays where it was.
    QCOMPARE(m_background->tray()->newCount(), opens ? 0 : 2);
    QCOMPARE(bold(1), !opens);
    QVERIFY(!m_window->isVisible());
    QStringList boxes{"Continues checking started"};
    if (!opens)
        boxes << box.replace(QStringLiteral("DIR"), m_dir->path());
    QCOMPARE(m_boxes->texts(), boxes);
    if (!opens) {
        QCOMPARE(urls.opened, QList<QUrl>());
        QVERIFY(!QFile::exists(recorded()));
    }
}

void tst_Notifier::badMailerLineGetsNamedBox() {
    m_window.reset();
    const NotificationService::Call call =
        announceWithBackground("sound=off\nmailer=\"" + QFile::encodeName(recorder()) + "\" %u; reboot\n");
    QVERIFY(call.id != 0);
    m_service->invokeAction(call.id, QStringLiteral("open-mail"));
    QTRY_COMPARE(m_boxes->boxes.size(), 2);
    QCOMPARE(
        m_boxes->boxes[1].text,
        QStringLiteral("Line 5 of %1/account.dat (mailer) cannot be used: The character ; must stand "
                       "inside double quotes.\nNothing was started; correct the line or choose Settings > "
                       "Mail program.")
            .arg(m_dir->path()));
    QCOMPARE(m_boxes->boxes[1].icon, MessageBox::Icon::Exclamation);
    QCOMPARE(m_background->tray()->newCount(), 2);
    QVERIFY(bold(1));
    // The program's path in the line is a good one, so this shows that not even the part before
    // the semicolon was started.
    QVERIFY(!QFile::exists(recorded()));
}

void tst_Notifier::showQuillmereShowsTheWindow() {
    m_window.reset();
    const NotificationService::Call call =
        announceWithBackground("mailer=\"" + QFile::encodeName(recorder()) + "\"\n");
    QVERIFY(call.id != 0);
    QVERIFY(!m_window->isVisible());
    m_service->invokeAction(call.id, QStringLiteral("show"));
    QTRY_VERIFY(m_window->isVisible());
    // Active with the new rows in sight: the badge goes; the rows stay bold
    // until the user chooses one or leaves the window.
    QTRY_COMPARE(m_background->tray()->newCount(), 0);
    QVERIFY(bold(1) && bold(2) && !bold(0));
    QVERIFY(!QFile::exists(recorded()));
}

void tst_Notifier::closedNotificationTakesNoAction() {
    m_window.reset();
    const NotificationService::Call call =
        announceWithBackground("mailer=\"" + QFile::encodeName(recorder()) + "\"\n");
    QVERIFY(call.id != 0);
    m_actionsSeen.clear();
    // Reason 2 is the one for a notification dismissed by the user.
    m_service->closeNotification(call.id, 2);
    // A late click on the closed one (a server that still sends it) does nothing.
    m_service->invokeAction(call.id, QStringLiteral("open-mail"));
    // Waits until the late click has been delivered; only then do the window and the badge show
    // that it was ignored.
    QTRY_COMPARE(m_actionsSeen.size(), 1);
    QVERIFY(!m_window->isVisible());
    QCOMPARE(m_background->tray()->newCount(), 2);

    // The next one is a new notification, not a replacement of the closed one.
    addToMailbox({{"Cid", "Third"}});
    scheduledCheckAt(QTime(10, 30));
    QTRY_COMPARE_WITH_TIMEOUT(m_service->calls.size(), 2, 10000);
    // The program has to forget the id when the notification is closed, or this would carry the id
    // of the first call.
    QCOMPARE(m_service->calls[1].replacesId, 0u);
    QVERIFY(!QFile::exists(recorded()));
}

void tst_Notifier::trayMenuOpensMail() {
    m_window.reset();
    const NotificationService::Call call =
        announceWithBackground("mailer=\"" + QFile::encodeName(recorder()) + "\" -x\n");
    QVERIFY(call.id != 0);
    QAction* item = nullptr;
    for (QAction* a : m_background->tray()->menu()->actions())
        if (a->text() == QStringLiteral("&Open mail"))
            item = a;
    QVERIFY(item);
    // Second place, right after the item that shows or hides the window.
    QCOMPARE(m_background->tray()->menu()->actions().indexOf(item), 1);
    item->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(recorded()), 10000);
    // The command has no %u, and nothing is added to its own argument.
    QCOMPARE(recordedArguments(), QStringList{"-x"});
    // Opening from the menu counts as looking at the mail, just as it does from the notification.
    QCOMPARE(m_background->tray()->newCount(), 0);
    QVERIFY(!bold(1));
}

void tst_Notifier::badSoundLineGetsNamedBox() {
    m_window.reset();
    // A bare file name is neither on, off nor a full path, so the line is refused.
    const NotificationService::Call call = announceWithBackground("sound=chime.oga\n");
    QVERIFY(call.id != 0);
    // The box comes while the window loads, before continuous checking is started, so it is first
    // in the list.
    QCOMPARE(m_boxes->texts(),
             (QStringList{
                 QStringLiteral("Line 4 of %1/account.dat (sound) cannot be used: it must be on, off or the "
                                "full path of a sound file, such as "
                                "/usr/share/sounds/freedesktop/stereo/message.oga.\nThe desktop's "
                                "new-mail sound is used instead.")
                     .arg(m_dir->path()),
                 "Continues checking started"}));
    QCOMPARE(m_boxes->boxes[0].icon, MessageBox::Icon::Exclamation);
    QCOMPARE(call.hints.value(QStringLiteral("sound-name")).toString(), QStringLiteral("message-new-email"));
    // A line that cannot be used must not silence the sound: the result is the same as with no
    // sound line at all.
    QVERIFY(!call.hints.contains(QStringLiteral("suppress-sound")));
}

void tst_Notifier::settingsItemOpensTheDialog() {
    // The file is read when a window loads, so it is written before the new window is built; the
    // one from init() knows nothing of the line.
    QVERIFY(writeAccountBytes(m_dir->path(), "127.0.0.1\r\nreader\r\nsecret\r\nmailer=kmail %u\r\n"));
    m_window.reset();
    m_window = std::make_unique<frmMain>(m_dir->path(), m_pop->port(), [this] { return m_now; });
    QCOMPARE(m_window->Load(), frmMain::LoadResult::Loading);
    QTRY_VERIFY(m_window->isAccountLoaded());
    m_background = new Background(m_window.get(), StartOptions(), 24 * 3600 * 1000);
    auto* settings = m_window->findChild<QMenu*>(QStringLiteral("mnuSettings"));
    QStringList captions;
    for (QAction* a : settings->actions())
        captions << a->text();
    QCOMPARE(captions,
             (QStringList{"&Account", "Sign &in with browser…", "&Start at login", "&Mail program…"}));
    m_window->findChild<QAction*>(QStringLiteral("mnuMailer"))->trigger();
    // Waits for the dialog to exist before it is looked up and used; findChild gives null until
    // then.
    QTRY_VERIFY(m_window->findChild<QDialog*>(QStringLiteral("frmMailer")));
    auto* dlg = m_window->findChild<QDialog*>(QStringLiteral("frmMailer"));
    QTRY_VERIFY(dlg->isVisible());
    // The field shows the command as it stands after mailer=, with %u not filled in.
    QCOMPARE(dlg->findChild<QLineEdit*>(QStringLiteral("txtMailer"))->text(), QStringLiteral("kmail %u"));
    // Leaves the dialog without accepting it.
    dlg->reject();
}

QTEST_MAIN(tst_Notifier)
#include "tst_notifier.moc"
