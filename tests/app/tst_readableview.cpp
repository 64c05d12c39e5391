// The readable view in the main window: row tooltips and the pane's "Show
// decoded text" item, with messages fetched from a scripted server.
#include "AccountWindow.h"
#include "BoxRecorder.h"
#include "ListRows.h"
#include "ScriptedPop3Server.h"
#include "TestFiles.h"
#include "app/frmMain.h"
#include "ui/MessagePane.h"
#include "ui/ReadablePane.h"

#include <QAction>
#include <QApplication>
#include <QLocale>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QToolTip>

namespace {

// Drives a real main window through mouse, menu and list events and checks how two awkwardly
// encoded messages are shown, exactly as received or decoded. Before each test, init() makes a
// fresh directory, box recorder and server; the test then calls fetched(), which opens the window,
// fetches both messages and sets the widget pointers that the click and menu helpers use. The
// window belongs to the test, so those pointers are good only while the test holds it. cleanup()
// then fails the test if a box was recorded.
const QByteArray kKeyed = "Message-ID: <m1@example.org>\r\n"
                          "From: =?UTF-8?Q?J=C3=B6rg?= <j@example.org>\r\n"
                          "Subject: =?ISO-8859-1?Q?Gr=FC=DFe?=\r\n"
                          "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\n"
                          "MIME-Version: 1.0\r\n"
                          "Content-Type: multipart/mixed; boundary=b\r\n"
                          "\r\n"
                          "--b\r\n"
                          "Content-Type: text/plain; charset=utf-8\r\n"
                          "Content-Transfer-Encoding: quoted-printable\r\n"
                          "\r\n"
                          "Gr=C3=BC=C3=9Fe!\r\n"
                          "--b\r\n"
                          "Content-Type: application/pdf\r\n"
                          "Content-Disposition: attachment; filename*=UTF-8''%E2%82%AC%20rates.pdf\r\n"
                          "Content-Transfer-Encoding: base64\r\n"
                          "\r\n"
                          "JVBERi0xLjQKJeLjz9MK\r\n"
                          "--b--\r\n";

// Unlike kKeyed this has no Message-ID, its date cannot be parsed and its subject contains markup.
// The body byte =E9 is é only when read as ISO-8859-1, so the declared charset must be honoured.
const QByteArray kKeyless = "From: Bob <bob@example.org>\r\n"
                            "Subject: <b>not bold</b>\r\n"
                            "Date: broken date\r\n"
                            "Content-Type: text/plain; charset=iso-8859-1\r\n"
                            "Content-Transfer-Encoding: quoted-printable\r\n"
                            "\r\n"
                            "Caf=E9 au lait\r\n";

// The line that ends the decoded text; attachments are listed below it, and it is expected even
// when there are none.
const QString kDashes(40, u'-');

// Gives the body as the exact view should show it: everything after the first blank line, still
// encoded, with LF line ends because toPlainText() uses those. kKeyless gives "Caf=E9 au lait\n".
// The text must contain a blank line, as the offset is taken from where it is found.
QString exactOf(const QByteArray& text) {
    return QString::fromLocal8Bit(text.mid(text.indexOf("\r\n\r\n") + 4)).replace(u"\r\n"_qs, u"\n"_qs);
}

} // namespace

class TestReadableView : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void rowToolTipsAreDecoded();
    void toolTipShownAsPlainText();
    void contextMenuTogglesExactAndDecoded();
    void menuKeyOpensTheMenu();
    void decodedViewFollowsEachRowKeylessToo();
    void everyStartIsExact();

private:
    // A shown window that has fetched both messages.
    std::unique_ptr<frmMain> fetched();
    QMenu* openMenuByRightClick();
    QAction* decodedItem(QMenu* menu);
    // The menu must be open and the item one of its own, since the click goes to the place the
    // menu gives that item.
    void clickItem(QMenu* menu, QAction* item) {
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
    }
    // An item view takes its mouse events on the viewport, so the click goes there and not to the
    // view itself.
    void clickRow(int row) {
        QTest::mouseClick(m_list->viewport(), Qt::LeftButton, {}, ListRows::centre(m_list, row));
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<BoxRecorder> m_boxes;
    std::unique_ptr<ScriptedPop3Server> m_server;
    // These three are not owned. fetched() sets them again for every window it opens.
    frmMain* m_window = nullptr;
    QTableView* m_list = nullptr;
    QPlainTextEdit* m_pane = nullptr;
};

void TestReadableView::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    m_boxes = std::make_unique<BoxRecorder>();
    m_server = std::make_unique<ScriptedPop3Server>();
    // The order here fixes the rows the tests rely on: kKeyed is row 0 and kKeyless row 1.
    m_server->mailbox = {kKeyed, kKeyless};
}

void TestReadableView::cleanup() {
    QVERIFY(m_boxes->boxes.isEmpty());
    // The test's window was a local and is already destroyed, so nothing of it still uses the
    // server or the directory.
    m_server.reset();
    m_boxes.reset();
    m_dir.reset();
}

// Returns null if the window is not exposed or the two rows do not arrive in time, so callers
// verify the result before using the widget pointers.
std::unique_ptr<frmMain> TestReadableView::fetched() {
    auto w = openAccountWindow(m_dir->path(), "127.0.0.1\r\nuser\r\nsecret\r\n", 5000, m_server->port());
    if (!w || !QTest::qWaitForWindowExposed(w.get()))
        return nullptr;
    m_window = w.get();
    m_list = w->findChild<QTableView*>("ListView1");
    m_pane = w->findChild<QPlainTextEdit*>("txtMsg");
    w->findChild<QPushButton*>("optCheck(0)")->click();
    // Waiting runs the event loop, which lets the fetch started by the click proceed.
    if (!QTest::qWaitFor([&] { return ListRows::count(m_list) == 2; }))
        return nullptr;
    return w;
}

// Through the window system, as a real right click comes.
QMenu* TestReadableView::openMenuByRightClick() {
    // The click is sent to the QWindow, so a point in the pane's viewport has to be expressed in
    // the window's coordinates.
    const QPoint at = m_pane->viewport()->mapTo(m_window, QPoint(20, 20));
    QTest::mouseClick(m_window->windowHandle(), Qt::RightButton, {}, at);
    if (!QTest::qWaitFor([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }))
        return nullptr;
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

// Matches the whole label, so a mnemonic ampersand added to it would make this return null.
QAction* TestReadableView::decodedItem(QMenu* menu) {
    for (QAction* a : menu->actions())
        if (a->text() == u"Show decoded text"_qs)
            return a;
    return nullptr;
}

void TestReadableView::rowToolTipsAreDecoded() {
    auto w = fetched();
    QVERIFY(w);
    // The header's 10:00 UTC is expected in the machine's own zone and short format, so at UTC+1
    // it reads 11:00.
    const QString date = QLocale::system().toString(
        QDateTime(QDate(2024, 1, 1), QTime(10, 0), QTimeZone::utc()).toLocalTime(), QLocale::ShortFormat);
    const QString keyed = u"From: Jörg <j@example.org>\nSubject: Grüße\nDate: "_qs + date;
    for (int column = 0; column < 3; ++column)
        QCOMPARE(ListRows::at(m_list, 0, column).data(Qt::ToolTipRole).toString(), keyed);
    // A date that cannot be read is shown as written.
    QCOMPARE(ListRows::at(m_list, 1, 0).data(Qt::ToolTipRole).toString(),
             u"From: Bob <bob@example.org>\nSubject: <b>not bold</b>\nDate: broken date"_qs);
    // The columns stay as received (isolated, as every cell is).
    QCOMPARE(ListRows::text(m_list, 0, 1), u"\u2068=?ISO-8859-1?Q?Gr=FC=DFe?=\u2069"_qs);
}

void TestReadableView::toolTipShownAsPlainText() {
    auto w = fetched();
    QVERIFY(w);
    const QPoint at = ListRows::centre(m_list, 1);
    // Sending the help event directly avoids depending on the hover delay.
    QHelpEvent hover(QEvent::ToolTip, at, m_list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(m_list->viewport(), &hover);
    QTRY_VERIFY(QToolTip::isVisible());
    // The markup of the subject arrives escaped, so it is shown, not rendered.
    QVERIFY(QToolTip::text().contains(u"&lt;b&gt;not bold&lt;/b&gt;"_qs));
    // The tooltip is shared by the whole application, so it is not left up for the next test.
    QToolTip::hideText();
}

void TestReadableView::contextMenuTogglesExactAndDecoded() {
    auto w = fetched();
    QVERIFY(w);
    clickRow(0);
    // Compared without waiting, so the exact text must be in place when the click returns; decoded
    // text is waited for below.
    QCOMPARE(m_pane->toPlainText(), exactOf(kKeyed));
    // The window's pane is the one whose copies and accessible text are the body's own.
    QVERIFY(qobject_cast<MessagePane*>(m_pane));

    QMenu* menu = openMenuByRightClick();
    QVERIFY(menu);
    QAction* item = decodedItem(menu);
    QVERIFY(item);
    QVERIFY(item->isCheckable());
    QVERIFY(!item->isChecked());
    // The pane's own items are still there.
    QVERIFY(menu->actions().size() > 2);
    clickItem(menu, item);
    QTRY_VERIFY(!QApplication::activePopupWidget());
    // The attachment's 20 base64 characters have no padding and decode to 15 bytes, hence the
    // size. Its name is the percent-decoded filename*, where %E2%82%AC is the euro sign and %20 a
    // space.
    const QString decoded = u"Grüße!\n"_qs + kDashes + u"\n€ rates.pdf (application/pdf, "_qs +
                            QLocale::system().formattedDataSize(15) + u")"_qs;
    QTRY_COMPARE(m_pane->toPlainText(), decoded);

    // The menu and item are fetched anew, so the check mark is read from the menu now open.
    menu = openMenuByRightClick();
    QVERIFY(menu);
    item = decodedItem(menu);
    QVERIFY(item && item->isChecked());
    clickItem(menu, item);
    QTRY_COMPARE(m_pane->toPlainText(), exactOf(kKeyed));
}

void TestReadableView::menuKeyOpensTheMenu() {
    auto w = fetched();
    QVERIFY(w);
    // What the window system delivers to the focused pane for the Menu key
    // (the offscreen platform has no keyboard of its own to turn it into one).
    m_pane->setFocus();
    const QPoint at = m_pane->cursorRect().center();
    QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, at, m_pane->mapToGlobal(at));
    // Key events go to the focused widget, so this is sent to the pane and not to its viewport.
    QApplication::sendEvent(m_pane, &menuKey);
    QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()));
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY(decodedItem(menu));
    menu->close();
}

void TestReadableView::decodedViewFollowsEachRowKeylessToo() {
    auto w = fetched();
    QVERIFY(w);
    // Decoding is switched on once, before the test picks a row; the later row changes must keep
    // to it without another click.
    QMenu* menu = openMenuByRightClick();
    QVERIFY(menu);
    clickItem(menu, decodedItem(menu));

    m_list->setCurrentIndex(ListRows::at(m_list, 1));
    QTRY_COMPARE(m_pane->toPlainText(), u"Café au lait\n"_qs + kDashes);
    m_list->setCurrentIndex(ListRows::at(m_list, 0));
    QTRY_VERIFY(m_pane->toPlainText().startsWith(u"Grüße!\n"_qs));

    // A row passed over while another is still being decoded leaves no trace.
    m_list->setCurrentIndex(ListRows::at(m_list, 1));
    // No event loop is run by the test between these two changes, so row 1 is left before the test
    // has waited for its text.
    m_list->setCurrentIndex(ListRows::at(m_list, 0));
    auto* readable = m_pane->findChild<ReadablePane*>();
    QVERIFY(readable);
    // Waits for decoding to end and then checks once. Retrying the text comparison instead could
    // pass before a late result for row 1 replaced it.
    QTRY_VERIFY(!readable->isDecoding());
    QVERIFY(m_pane->toPlainText().startsWith(u"Grüße!\n"_qs));
}

void TestReadableView::everyStartIsExact() {
    {
        // The inner scope destroys this window before the next one opens on the same directory, so
        // a choice saved there would show up in the second start.
        auto first = fetched();
        QVERIFY(first);
        QMenu* menu = openMenuByRightClick();
        QVERIFY(menu);
        QAction* item = decodedItem(menu);
        clickItem(menu, item);
        QVERIFY(item->isChecked());
    }
    auto again = fetched();
    QVERIFY(again);
    clickRow(1);
    QCOMPARE(m_pane->toPlainText(), exactOf(kKeyless));
    QMenu* menu = openMenuByRightClick();
    QVERIFY(menu);
    QVERIFY(!decodedItem(menu)->isChecked());
    menu->close();
}

// The moc output is included below because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_MAIN(TestReadableView)
#include "tst_readableview.moc"
