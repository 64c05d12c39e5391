// Coming to look at new mail: the window brought up from the notification or
// the tray shows the first new row; the badge goes once the window is active
// with the new rows in sight; the rows stay bold until one is chosen or the
// window is left. The real window with its background pieces, a scripted POP3
// server, the recording notification service on a private session bus.
#include "../mail/ScriptedPop3Server.h"
#include "BackgroundWindowFixture.h"
#include "ListRows.h"
#include "NotificationService.h"
#include "Settle.h"
#include "TestFiles.h"
#include "app/Background.h"
#include "app/frmMain.h"
#include "check/CheckSchedule.h"
#include "check/Checker.h"
#include "desktop/TrayIcon.h"

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QScrollBar>
#include <QTest>

namespace {

QByteArray message(int number) {
    return "From: Sender " + QByteArray::number(number) + " <s@example.org>\r\nSubject: Number " +
           QByteArray::number(number) + "\r\nMessage-ID: <" + QByteArray::number(number) +
           "@view.test>\r\n\r\nBody " + QByteArray::number(number) + "\r\n";
}

} // namespace

class tst_NewMailView : public QObject, BackgroundWindowFixture {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void broughtUpShowsTheFirstNewRow_data();
    void broughtUpShowsTheFirstNewRow();
    void badgeGoesOnceActiveWithTheRowsInSight_data();
    void badgeGoesOnceActiveWithTheRowsInSight();
    void marksGoWithTheChosenRowAndWhenLeft();
    void trayMenuHasAccessKeys();

private:
    // The window with its background, shown and active, after the account's
    // first check listed `rows` messages (they count as seen); continuous.
    void start(int rows) {
        QVERIFY(writeAccountBytes(m_dir->path(), "127.0.0.1\r\nreader\r\nsecret\r\n"));
        m_window = std::make_unique<frmMain>(m_dir->path(), m_pop->port(), [this] { return m_now; });
        QCOMPARE(m_window->Load(), frmMain::LoadResult::Loading);
        m_background = new Background(m_window.get(), StartOptions{}, 24 * 3600 * 1000);
        QVERIFY(QTest::qWaitFor([this] { return m_window->isAccountLoaded(); }, 10000));
        for (int i = 0; i < rows; ++i)
            m_pop->mailbox << message(int(m_pop->mailbox.size()) + 1);
        m_window->selectCheckMode(0);
        QVERIFY(QTest::qWaitFor([&] { return m_window->SessionState() == 6 && listed() == rows; }, 10000));
        m_window->checker()->startContinuousQuietly();
        m_window->activateWindow();
        QTRY_VERIFY(m_window->isActiveWindow());
    }
    // A quarter-hour check that finds `count` new messages; the service has had its notification.
    void announce(int count) {
        const int before = listed();
        for (int i = 0; i < count; ++i)
            m_pop->mailbox << message(int(m_pop->mailbox.size()) + 1);
        m_now = QTime(m_now.hour(), 0).addSecs((m_now.minute() / 15 + 1) * 15 * 60);
        m_window->checker()->schedule()->tick();
        QVERIFY_SETTLED(m_window->SessionState() == 6 && listed() == before + count,
                        NotificationService::flush());
        QVERIFY(!m_service.calls.isEmpty());
    }
    // The user goes to another window.
    void elsewhere() {
        m_other = std::make_unique<QWidget>();
        m_other->resize(200, 100);
        m_other->show();
        m_other->activateWindow();
        QTRY_VERIFY(m_other->isActiveWindow());
        QVERIFY(!m_window->isActiveWindow());
    }
    QTableView* list() const { return ListRows::of(m_window.get()); }
    int listed() const { return ListRows::count(list()); }
    bool bold(int row) const { return ListRows::at(list(), row).data(Qt::FontRole).value<QFont>().bold(); }
    // The row's middle is among the rows the list shows.
    bool inSight(int row) const {
        const QRect rect = list()->visualRect(ListRows::at(list(), row));
        return rect.isValid() &&
               list()->viewport()->rect().contains(QPoint(rect.center().x(), rect.center().y()));
    }
    int badge() const { return m_background->tray()->newCount(); }

    std::unique_ptr<ScriptedPop3Server> m_pop;
    std::unique_ptr<QWidget> m_other;
    NotificationService m_service;
};

void tst_NewMailView::initTestCase() {
    QVERIFY2(qEnvironmentVariableIsSet("QUILLMERE_PRIVATE_BUS"),
             "run through tests/support/with-session-bus.sh");
    QVERIFY2(m_service.start(), qPrintable(m_service.errorString()));
}

void tst_NewMailView::init() {
    freshWindowState();
    m_pop = std::make_unique<ScriptedPop3Server>();
    QVERIFY(m_pop->server.isListening());
    m_service.calls.clear();
    m_service.capabilities = {QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("sound")};
}

void tst_NewMailView::cleanup() {
    m_other.reset();
    closeWindow();
    m_pop.reset();
}

void tst_NewMailView::broughtUpShowsTheFirstNewRow_data() {
    QTest::addColumn<QString>("from");
    QTest::newRow("the notification's Show Quillmere") << "show";
    QTest::newRow("a click on a notification without buttons") << "default";
    QTest::newRow("the tray's Show") << "tray";
}

void tst_NewMailView::broughtUpShowsTheFirstNewRow() {
    QFETCH(QString, from);
    if (from == QLatin1String("default"))
        m_service.capabilities = QStringList{QStringLiteral("body")};
    // More old rows than the list shows at once.
    start(12);
    QVERIFY(!inSight(12));
    // Put away in the tray; the user works elsewhere.
    m_window->hide();
    elsewhere();
    announce(2);
    const NotificationService::Call call = m_service.calls.last();
    QCOMPARE(badge(), 2);
    QVERIFY(bold(12) && bold(13) && !bold(11));
    QCOMPARE(list()->verticalScrollBar()->value(), 0);

    if (from == QLatin1String("tray")) {
        QAction* show = m_background->tray()->menu()->actions().value(0);
        QVERIFY(show);
        show->trigger();
    } else {
        m_service.invokeAction(call.id, from);
    }
    QTRY_VERIFY(m_window->isVisible());
    QTRY_VERIFY(m_window->isActiveWindow());
    QVERIFY(inSight(12));
    QVERIFY(!inSight(0));
    QVERIFY(bold(12) && bold(13) && !bold(11));
    QCOMPARE(badge(), 0);
}

void tst_NewMailView::badgeGoesOnceActiveWithTheRowsInSight_data() {
    QTest::addColumn<int>("oldRows");
    QTest::addColumn<bool>("inSightAtOnce");
    QTest::newRow("the new rows in sight") << 1 << true;
    QTest::newRow("the new rows below the list's sight") << 12 << false;
}

void tst_NewMailView::badgeGoesOnceActiveWithTheRowsInSight() {
    QFETCH(int, oldRows);
    QFETCH(bool, inSightAtOnce);
    start(oldRows);
    // Announced while the user is in the window, the rows in sight: seen at once.
    if (inSightAtOnce) {
        announce(1);
        QCOMPARE(badge(), 0);
        QVERIFY(bold(oldRows));
    }
    // Announced while the window is open behind another: the badge waits.
    elsewhere();
    const int first = listed();
    announce(2);
    QCOMPARE(badge(), 2);
    m_window->activateWindow();
    QTRY_VERIFY(m_window->isActiveWindow());
    QCOMPARE(inSight(first), inSightAtOnce);
    QCOMPARE(badge(), inSightAtOnce ? 0 : 2);
    if (!inSightAtOnce) {
        // The user scrolls down to them.
        list()->scrollToBottom();
        QVERIFY(inSight(first));
        QTRY_COMPARE(badge(), 0);
    }
    QVERIFY(bold(first) && bold(first + 1));
}

void tst_NewMailView::marksGoWithTheChosenRowAndWhenLeft() {
    start(1);
    elsewhere();
    announce(2);
    m_window->activateWindow();
    QTRY_VERIFY(m_window->isActiveWindow());
    QCOMPARE(badge(), 0);
    QVERIFY(bold(1) && bold(2) && !bold(0));

    // A dialog of the window is not leaving it.
    QDialog dialog(m_window.get());
    dialog.show();
    dialog.activateWindow();
    QTRY_VERIFY(dialog.isActiveWindow());
    QVERIFY(bold(1) && bold(2));
    dialog.hide();
    m_window->activateWindow();
    QTRY_VERIFY(m_window->isActiveWindow());

    // The chosen row goes plain, the other stays bold.
    list()->setCurrentIndex(ListRows::at(list(), 1));
    QVERIFY(!bold(1));
    QVERIFY(bold(2));
    // Another window: the window was left, the rest goes plain.
    elsewhere();
    QVERIFY(!bold(2));

    // Mail announced while the user is away stays bold when the window is left again unseen.
    announce(1);
    QCOMPARE(badge(), 1);
    m_window->hide();
    QVERIFY(bold(3));
}

void tst_NewMailView::trayMenuHasAccessKeys() {
    start(0);
    QMenu* menu = m_background->tray()->menu();
    auto texts = [menu] {
        QStringList out;
        for (const QAction* a : menu->actions())
            out << a->text();
        return out;
    };
    const QStringList modes{"&Check once", "Co&ntinous Check", "&Stop checking"};
    const QStringList expected = QStringList{"&Hide", "&Open mail", ""} + modes + QStringList{"", "E&xit"};
    QCOMPARE(texts(), expected);
    m_window->hide();
    QCOMPARE(texts().first(), QStringLiteral("S&how"));
    // No two items share a key, whichever of Show and Hide is there.
    for (const QString& first : {QStringLiteral("S&how"), QStringLiteral("&Hide")}) {
        QStringList keys;
        for (const QString& text : QStringList{first} + texts().mid(1))
            if (!text.isEmpty())
                keys << text.mid(text.indexOf(u'&') + 1, 1).toLower();
        QCOMPARE(QSet<QString>(keys.begin(), keys.end()).size(), keys.size());
    }
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    tst_NewMailView test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_newmailview.moc"
