// The tray icon as a StatusNotifierItem panel sees it: a watcher of the test
// on a private session bus reads the item's properties and menu and clicks
// them; the mail comes from a scripted POP3 server.
#include "../mail/ScriptedPop3Server.h"
#include "AccountWindow.h"
#include "BackgroundWindowFixture.h"
#include "BoxRecorder.h"
#include "ListRows.h"
#include "SilentService.h"
#include "StatusNotifierWatcher.h"
#include "TestFiles.h"
#include "app/Background.h"
#include "app/frmMain.h"
#include "check/CheckSchedule.h"
#include "check/Checker.h"
#include "desktop/AppIcon.h"
#include "desktop/TrayIcon.h"

#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

// The number goes into the sender, the subject and the Message-ID, so messages 1, 2 and 3 differ
// in each header that could tell mails apart. The empty line after the Message-ID ends the
// headers.
QByteArray messageText(int number) {
    return "From: Sender " + QByteArray::number(number) + " <s@example.org>\r\nSubject: Subject " +
           QByteArray::number(number) + "\r\nMessage-ID: <" + QByteArray::number(number) +
           "@tray.test>\r\n\r\nBody\r\n";
}

// Pixels that differ between two images of one size: in the upper left
// (the first 3/8 of each side) and in the lower right quarter.
QPair<int, int> changedQuarters(const QImage& a, const QImage& b) {
    QPair<int, int> changed{0, 0};
    // No count can be negative, so images of different sizes fail both badge checks instead of
    // passing as unchanged.
    if (a.size() != b.size())
        return {-1, -1};
    const int w = a.width(), h = a.height();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) {
                // The product is taken before the division: at a width of 22, 66 / 8 gives 8, so
                // columns 0 to 7 are the upper left, while the lower right begins at column 11. A
                // changed pixel between the two areas, such as (9, 9), is counted in neither.
                if (x < w * 3 / 8 && y < h * 3 / 8)
                    ++changed.first;
                else if (x >= w / 2 && y >= h / 2)
                    ++changed.second;
            }
    return changed;
}

} // namespace

class tst_Tray : public QObject, BackgroundWindowFixture {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    // First: Qt decides the tray protocol once per process (this makes no icon).
    void silentWatcherFreezesNothing();
    void watcherStartedLaterGetsTheIcon();
    void failedCheckMarksTheIcon();
    void registersWithIconAndToolTip();
    void badgeCountsScheduledMail();
    void activateShowsAndHides();
    void menuItemsDoWhatTheButtonsDo_data();
    void menuItemsDoWhatTheButtonsDo();
    void exitEndsTheProgram();
    void closeBoxEndsTheProgram();

private:
    // With watcherFirst the watcher is on the bus before Background is made; without it the test
    // must start the watcher itself.
    void openWindow(bool watcherFirst) {
        if (watcherFirst)
            QVERIFY2(m_watcher->start(), qPrintable(m_watcher->errorString()));
        // The window asks the lambda for the time, so a test moves the clock by setting m_now and
        // need not wait. The port is read here, so m_pop must be listening already.
        m_window = openAccountWindow(m_dir->path(), "127.0.0.1\r\nreader\r\nsecret\r\n", 10000, m_pop->port(),
                                     [this] { return m_now; });
        QVERIFY(m_window);
        m_window->hide();
        StartOptions options;
        options.hidden = true;
        // No grace on X11 that a test could outwait: the icon comes with the watcher.
        m_background = new Background(m_window.get(), options, 24 * 3600 * 1000);
    }
    // The watcher lives in this process, so the event loop has to run for the registration to
    // arrive; qWaitFor keeps it running while it polls.
    bool registered() {
        return QTest::qWaitFor([&] { return !m_watcher->items.isEmpty(); }, 10000);
    }
    // The buttons are found by object name, such as "optCheck(1)". Index 0 checks once, 1 checks
    // on schedule and 2 stops.
    QPushButton* optCheck(int i) const {
        return m_window->findChild<QPushButton*>(QStringLiteral("optCheck(%1)").arg(i));
    }
    int rows() const { return ListRows::count(ListRows::of(m_window.get())); }

    // Both are replaced for each test, so that registered items, mail and the connection count
    // start from nothing.
    std::unique_ptr<StatusNotifierWatcher> m_watcher;
    std::unique_ptr<ScriptedPop3Server> m_pop;
};

void tst_Tray::initTestCase() {
    QVERIFY2(qEnvironmentVariableIsSet("QUILLMERE_PRIVATE_BUS"),
             "run through tests/support/with-session-bus.sh");
    // A -platform argument takes precedence over the variable set in main(), so the platform
    // really in use is checked here.
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
}

void tst_Tray::init() {
    m_watcher = std::make_unique<StatusNotifierWatcher>();
    m_pop = std::make_unique<ScriptedPop3Server>();
    QVERIFY(m_pop->server.isListening());
    freshWindowState();
}

// The window goes first, while the server and the watcher it talks to still exist.
void tst_Tray::cleanup() {
    closeWindow();
    m_pop.reset();
    m_watcher.reset();
}

void tst_Tray::watcherStartedLaterGetsTheIcon() {
    openWindow(false);
    // Without a watcher there must be no icon yet; it may appear only after the start below.
    QVERIFY(!m_background->tray()->icon());
    QVERIFY2(m_watcher->start(), qPrintable(m_watcher->errorString()));
    QVERIFY(registered());
    QVERIFY(m_background->tray()->isShown());
}

void tst_Tray::registersWithIconAndToolTip() {
    openWindow(true);
    QVERIFY(registered());
    QCOMPARE(m_watcher->property(QStringLiteral("Status")).toString(), QStringLiteral("Active"));
    const QImage icon = m_watcher->iconPixmap();
    QVERIFY(!icon.isNull());
    // QImage compares unequal when the formats differ, even with the same pixels, so both sides
    // are converted. The expected icon is drawn at the size the watcher received.
    QCOMPARE(icon.convertToFormat(QImage::Format_ARGB32),
             appIcon().pixmap(icon.size()).toImage().convertToFormat(QImage::Format_ARGB32));
    QCOMPARE(m_watcher->toolTip().value(0), QStringLiteral("Quillmere"));
}

void tst_Tray::badgeCountsScheduledMail() {
    m_pop->mailbox << messageText(1);
    openWindow(true);
    QVERIFY(registered());
    const QImage plain = m_watcher->iconPixmap();
    // The first check sets what counts as seen.
    optCheck(0)->click();
    QTRY_COMPARE_WITH_TIMEOUT(rows(), 1, 10000);
    QTRY_VERIFY(m_watcher->toolTip().value(0).contains("first check of this mailbox"));
    m_pop->mailbox << messageText(2) << messageText(3);
    optCheck(1)->click();
    m_now = QTime(10, 15);
    m_window->checker()->schedule()->tick();
    QTRY_COMPARE_WITH_TIMEOUT(rows(), 3, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(m_background->tray()->newCount(), 2, 10000);
    // The count is said once, with the time of the next check.
    QTRY_COMPARE_WITH_TIMEOUT(m_watcher->toolTip().value(0),
                              QStringLiteral("Quillmere\nLast check 10:15, next 10:30: 2 new messages"),
                              10000);
    // The badge sits in the lower right and leaves the rest of the icon alone.
    const QPair<int, int> changed = changedQuarters(plain, m_watcher->iconPixmap());
    QCOMPARE(changed.first, 0);
    QVERIFY(changed.second > plain.width() * plain.height() / 16);

    // Showing the window clears the badge.
    QVERIFY(m_watcher->activate());
    QTRY_VERIFY(m_window->isVisible());
    QTRY_COMPARE(m_watcher->iconPixmap(), plain);
    QCOMPARE(m_background->tray()->newCount(), 0);
}

void tst_Tray::activateShowsAndHides() {
    openWindow(true);
    QVERIFY(registered());
    QVERIFY(!m_window->isVisible());
    QVERIFY(m_watcher->activate());
    QTRY_VERIFY(m_window->isVisible());
    // A visible window need not be active yet. The second click is sent only once it is, the state
    // in which a click is expected to hide it.
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    // Entries are looked up by label, so this asks whether the menu offers Hide while the window
    // is visible; below, it must offer Show while hidden.
    QCOMPARE(m_watcher->menuEntry(QStringLiteral("Hide")).label, QStringLiteral("Hide"));
    QVERIFY(m_watcher->activate());
    QTRY_VERIFY(!m_window->isVisible());
    QCOMPARE(m_watcher->menuEntry(QStringLiteral("Show")).label, QStringLiteral("Show"));
    // The menu's Show brings it back.
    QVERIFY(m_watcher->clickMenu(m_watcher->menuEntry(QStringLiteral("Show")).id));
    QTRY_VERIFY(m_window->isVisible());
}

void tst_Tray::menuItemsDoWhatTheButtonsDo_data() {
    QTest::addColumn<QString>("item");
    QTest::addColumn<int>("button");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<bool>("scheduled");
    QTest::addColumn<int>("connections");

    // The connection count separates the modes: checking once connects right away, while starting
    // the schedule only announces itself in a box and leaves the server alone until a check is
    // due.
    QTest::newRow("Check once") << "Check once" << 0 << QStringList() << false << 1;
    QTest::newRow("Continous Check") << "Continous Check" << 1 << QStringList{"Continues checking started"}
                                     << true << 0;
    QTest::newRow("Stop checking") << "Stop checking" << 2 << QStringList() << false << 0;
}

void tst_Tray::menuItemsDoWhatTheButtonsDo() {
    QFETCH(QString, item);
    QFETCH(int, button);
    QFETCH(QStringList, boxes);
    QFETCH(bool, scheduled);
    QFETCH(int, connections);

    m_pop->mailbox << messageText(1);
    openWindow(true);
    QVERIFY(registered());
    // From another mode, so that the item really changes it.
    if (button == 2) {
        optCheck(1)->click();
        m_boxes->boxes.clear();
    }
    const StatusNotifierWatcher::MenuEntry entry = m_watcher->menuEntry(item);
    QCOMPARE(entry.toggleType, QStringLiteral("radio"));
    QCOMPARE(entry.toggleState, 0);
    QVERIFY(m_watcher->clickMenu(entry.id));
    QTRY_VERIFY(optCheck(button)->isChecked());
    for (int i = 0; i < 3; ++i)
        QCOMPARE(optCheck(i)->isChecked(), i == button);
    if (connections > 0)
        QTRY_COMPARE_WITH_TIMEOUT(rows(), 1, 10000);
    QCOMPARE(m_pop->connections, connections);
    QCOMPARE(m_window->checker()->schedule()->isEnabled(), scheduled);
    QCOMPARE(m_boxes->texts(), boxes);
    QTRY_COMPARE(m_watcher->menuEntry(item).toggleState, 1);
}

void tst_Tray::exitEndsTheProgram() {
    openWindow(true);
    QVERIFY(registered());
    optCheck(1)->click();
    QSignalSpy end(m_window.get(), &frmMain::programEnd);
    QVERIFY(m_watcher->clickMenu(m_watcher->menuEntry(QStringLiteral("Exit")).id));
    QTRY_COMPARE(end.size(), 1);
    QCOMPARE(end.at(0).at(0).toInt(), 0);
    QVERIFY(optCheck(2)->isChecked());
    QVERIFY(!m_window->checker()->schedule()->isEnabled());
}

void tst_Tray::closeBoxEndsTheProgram() {
    openWindow(true);
    QVERIFY(registered());
    QVERIFY(m_watcher->activate());
    QTRY_VERIFY(m_window->isVisible());
    QSignalSpy end(m_window.get(), &frmMain::programEnd);
    // The close box, not the tray's Hide: the program ends as without a tray.
    QVERIFY(m_window->close());
    QTRY_COMPARE(end.size(), 1);
    QCOMPARE(end.at(0).at(0).toInt(), 0);
    // Hiding it from the tray ends nothing.
    end.clear();
    // Closing hid the window, so it has to be shown again before the menu can offer Hide.
    m_window->show();
    QVERIFY(m_watcher->clickMenu(m_watcher->menuEntry(QStringLiteral("Hide")).id));
    QTRY_VERIFY(!m_window->isVisible());
    // Finding Show in the menu confirms that the hiding has gone through before the spy is checked
    // for silence.
    QVERIFY(m_watcher->menuEntry(QStringLiteral("Show")).id != 0);
    QVERIFY(end.isEmpty());
}

void tst_Tray::silentWatcherFreezesNothing() {
    SilentService silent(QStringLiteral("org.kde.StatusNotifierWatcher"),
                         QStringLiteral("/StatusNotifierWatcher"));
    QVERIFY(silent.start());
    openWindow(false);
    QSignalSpy decided(m_background->tray(), &TrayIcon::decided);
    // Asked without waiting, and given up: no tray, so the hidden window shows.
    QVERIFY(decided.wait(20000));
    QCOMPARE(decided.first().first().toBool(), false);
    QVERIFY(m_window->isVisible());
    QVERIFY(!silent.members.isEmpty());
    // No icon was made: Qt's own blocking call to the watcher never happened.
    QVERIFY(!m_background->tray()->icon());
}

void tst_Tray::failedCheckMarksTheIcon() {
    m_pop->mailbox << messageText(1);
    m_pop->script = ScriptedPop3Server::replyTo("PASS secret", "-ERR [AUTH] Authentication failed.\r\n");
    openWindow(true);
    QVERIFY(registered());
    const QImage plain = m_watcher->iconPixmap();
    optCheck(0)->click();
    QTRY_VERIFY_WITH_TIMEOUT(m_background->tray()->isMarked(), 10000);
    QTRY_VERIFY(m_watcher->iconPixmap() != plain);
    // The mark sits in the upper left, clear of the count's place.
    const QPair<int, int> changed = changedQuarters(plain, m_watcher->iconPixmap());
    QVERIFY(changed.first > 0);
    QCOMPARE(changed.second, 0);
    QTRY_VERIFY(
        m_watcher->toolTip().value(0).startsWith("Quillmere\nLast check 10:07 failed: POP3 Error: -ERR "
                                                 "[AUTH] Authentication failed.\nCheck the login"));
    // A good check takes the mark away.
    m_pop->script = {};
    optCheck(0)->click();
    QTRY_VERIFY_WITH_TIMEOUT(!m_background->tray()->isMarked(), 10000);
    QTRY_COMPARE(m_watcher->iconPixmap(), plain);
}

// QApplication chooses its platform while it is constructed, so the variable must be set before
// that; hence a main() of its own. The test object is declared after the application and so is
// destroyed before it.
int main(int argc, char** argv) {
    // The tray needs a real display protocol; the offscreen one has none.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    tst_Tray test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_tray.moc"
