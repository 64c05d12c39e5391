/*
 * Drives the main window through its own widgets, actions and dialogs, with an account file in a
 * temporary folder and, where a check has to run, a POP3 server inside the test process. init()
 * gives each run a new folder and box recorder, and openWindow() builds a loaded window on them;
 * tests that need the result of Load() itself build frmMain directly. A test then clicks, waits in
 * the event loop for the effect, and compares the widgets, the recorded boxes and the commands the
 * server received. Window and server share that event loop, so anything that crosses the socket
 * has to be waited for, not read at once.
 */
#include "AccountWindow.h"
#include "BoxRecorder.h"
#include "FocusChain.h"
#include "ListRows.h"
#include "ScriptedPop3Server.h"
#include "Settle.h"
#include "TestFiles.h"
#include "account/frmAccount.h"
#include "app/frmMain.h"
#include "check/Checker.h"
#include "common/Twips.h"
#include "mail/Pop3Session.h"
#include "ui/MessageListPresenter.h"
#include "ui/frmAbout.h"

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// The box of a missing account file, with the path it looked for.
QString missingText(const QString& folder) {
    // Compared as a whole by two tests: the one that loads without a file, and the one that opens
    // the account editor after the file is gone. A change of wording or of the path's form has to
    // be made here as well.
    return "ERROR: Database file 'account.dat' not found!\nProgram will end.\nLooked for: " + folder +
           "/account.dat\nRun quillmere --setup to create it.";
}

} // namespace

// Qt Test runs the private slots as tests, with init() before and cleanup() after each data row. A
// slot ending in _data fills the table for the slot of the same name, so the two have to be
// renamed together.
class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void controls_data();
    void controls();
    void tabOrderAndFocus();
    void menus_data();
    void menus();
    void windowShape();
    void initialState();
    void emptyValueWarns_data();
    void emptyValueWarns();
    void missingFileEnds();
    void unreadableFileEnds();
    void exitDuringCheckClosesSocket();
    void badServerLineStartsNoCheck_data();
    void badServerLineStartsNoCheck();
    void menusOpenTheDialogs();
    void editorWithoutFileEndsProgram();
    void failedCheckListsWhatItTook_data();
    void failedCheckListsWhatItTook();
    void reusedMessageIdIsListedWithoutKey();
    void headersOnlyMessageIsListed();
    void unreadableMessageIsSkipped();
    void repeatChecksListWhatAFullFetchWould();

private:
    // Tests that keep the default port do not start a check; those that talk to a server pass the
    // port it listens on. The result has to be tested before use, which is why each caller has
    // QVERIFY(w) next.
    std::unique_ptr<frmMain> openWindow(const QByteArray& account, quint16 port = 1);
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<BoxRecorder> m_boxes;
};

void TestMainWindow::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    m_boxes = std::make_unique<BoxRecorder>();
}

// The window is a local variable of the test, so it is already destroyed when this runs, and
// neither the recorder nor the folder disappears under a living window.
void TestMainWindow::cleanup() {
    m_boxes.reset();
    m_dir.reset();
}

// The account goes into the test's own folder, so a test can later reach the same file as
// m_dir->path() + "/account.dat", to delete it or to name it in an expected text.
std::unique_ptr<frmMain> TestMainWindow::openWindow(const QByteArray& account, quint16 port) {
    return openAccountWindow(m_dir->path(), account, 10000, port);
}

// The rectangles are x, y, width and height in twips, 1/1440 of an inch. At 96 dots per inch 15
// twips make a pixel, so 120 is 8 pixels and 5535 is 369. An empty parentName stands for the
// central widget.
void TestMainWindow::controls_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QRect>("twipsRect");
    QTest::addColumn<QString>("parentName");

    QTest::newRow("Frame1") << "Frame1"
                            << "Messages" << QRect(120, 0, 5535, 1575) << "";
    // Measured from Frame1, not from the window: geometry() is relative to the parent widget. With
    // the frame at x = 120 the list begins 240 twips from the left edge of the central widget.
    QTest::newRow("ListView1") << "ListView1"
                               << "" << QRect(120, 240, 5295, 1215) << "Frame1";
    QTest::newRow("txtMsg") << "txtMsg"
                            << "" << QRect(120, 1680, 5535, 2175) << "";
    QTest::newRow("optCheck(0)") << "optCheck(0)"
                                 << "Check once" << QRect(120, 4080, 1695, 495) << "";
    QTest::newRow("optCheck(1)") << "optCheck(1)"
                                 << "Continous Check" << QRect(2055, 4080, 1695, 495) << "";
    QTest::newRow("optCheck(2)") << "optCheck(2)"
                                 << "Stop checking" << QRect(3960, 4080, 1695, 495) << "";
}

void TestMainWindow::controls() {
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QRect, twipsRect);
    QFETCH(QString, parentName);

    auto w = openWindow("pop.example\r\nuser\r\nsecret\r\n");
    QVERIFY(w);
    auto* widget = w->findChild<QWidget*>(name);
    QVERIFY2(widget, qPrintable(name));
    // The expected side goes through the same conversion helper, so this compares the layout
    // numbers and does not test the conversion itself.
    QCOMPARE(widget->geometry(),
             twips::rect(twipsRect.x(), twipsRect.y(), twipsRect.width(), twipsRect.height()));
    if (!parentName.isEmpty())
        QCOMPARE(widget->parentWidget()->objectName(), parentName);
    else
        QCOMPARE(widget->parentWidget(), w->centralWidget());
    // Only buttons and group boxes have a caption to compare. For ListView1 and txtMsg the caption
    // column is empty and stays unused.
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        QCOMPARE(button->text(), caption);
        QVERIFY(button->isCheckable());
    } else if (auto* frame = qobject_cast<QGroupBox*>(widget)) {
        QCOMPARE(frame->title(), caption);
    }
}

void TestMainWindow::tabOrderAndFocus() {
    auto w = openWindow("pop.example\r\nuser\r\nsecret\r\n");
    QVERIFY(w);
    w->activateWindow();
    // While no window of the program is active, QApplication::focusWidget() is null and the next
    // line would dereference it.
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("txtMsg"));

    // The focus chain follows the tab indices.
    const QStringList chain{"txtMsg", "optCheck(0)", "optCheck(1)", "optCheck(2)", "ListView1"};
    QStringList names;
    for (QWidget* c : tabChain(w.get()))
        names << c->objectName();
    // Compares the chain as it is linked; the key presses below then show that Tab really follows
    // it.
    QCOMPARE(names, chain);

    // Tab reaches every one of them and selects nothing on its way.
    const QStringList stops = chain + QStringList{"txtMsg"};
    // Starts at 1 because txtMsg already has the focus. The five presses end with the one that
    // wraps from ListView1 back to txtMsg, the sixth entry of stops.
    for (int i = 1; i < stops.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), stops[i]);
    }
    // optCheck(2) is the button checked at the start. If gaining the focus selected a button,
    // passing optCheck(0) would have started a check and moved the selection.
    QVERIFY(w->findChild<QPushButton*>("optCheck(2)")->isChecked());
    QVERIFY(!w->findChild<QPushButton*>("optCheck(0)")->isChecked());
}

// items and captions run in parallel, one entry per action, and have to keep the same length. The
// name "bar" marks a separator, whose caption is empty.
void TestMainWindow::menus_data() {
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("menuCaption");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QStringList>("captions");
    QTest::newRow("File") << "mnuFile"
                          << "&File" << QStringList{"mnuFileExit"} << QStringList{"E&xit"};
    QTest::newRow("Settings") << "mnuSettings"
                              << "&Settings" << QStringList{"mnuAccount", "mnuSignIn"}
                              << QStringList{"&Account", "Sign &in with browser…"};
    QTest::newRow("Message") << "mnuMsg"
                             << "&Message" << QStringList{"mnuMsgGet(0)", "mnuMsgGet(1)", "bar", "mnuMsgStop"}
                             << QStringList{"&Get", "Get &Continues", "", "&Stop checking"};
    QTest::newRow("Help") << "mnuHelp"
                          << "&Help" << QStringList{"mnuHelpAbout"} << QStringList{"&About..."};
}

void TestMainWindow::menus() {
    QFETCH(QString, menu);
    QFETCH(QString, menuCaption);
    QFETCH(QStringList, items);
    QFETCH(QStringList, captions);

    auto w = openWindow("pop.example\r\nuser\r\nsecret\r\n");
    QVERIFY(w);
    auto* m = w->menuBar()->findChild<QMenu*>(menu);
    QVERIFY(m);
    QCOMPARE(m->title(), menuCaption);
    const QList<QAction*> actions = m->actions();
    // Has to come before the loop: QCOMPARE leaves the function on a mismatch, so the index below
    // cannot run past the end of actions.
    QCOMPARE(actions.size(), items.size());
    for (int i = 0; i < items.size(); ++i) {
        QCOMPARE(actions[i]->objectName(), items[i]);
        QCOMPARE(actions[i]->text(), captions[i]);
        QCOMPARE(actions[i]->isSeparator(), items[i] == "bar");
        QVERIFY(actions[i]->isEnabled());
        QVERIFY(!actions[i]->isCheckable());
        QVERIFY(actions[i]->shortcut().isEmpty());
    }
}

void TestMainWindow::windowShape() {
    auto w = openWindow("pop.example\r\nuser\r\nsecret\r\n");
    QVERIFY(w);
    QCOMPARE(w->windowTitle(), QStringLiteral("Quillmere (DEMO)"));
    QCOMPARE(w->centralWidget()->size(), QSize(387, 315));
    // Equal minimum and maximum sizes are what keeps the user from resizing the window.
    QCOMPARE(w->minimumSize(), w->maximumSize());
    QVERIFY(!(w->windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(w->windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(w->windowFlags() & Qt::WindowCloseButtonHint);
    QVERIFY(!w->windowIcon().isNull());
    QVERIFY(w->windowIcon().availableSizes().contains(QSize(32, 32)));
    // Drawn when asked for, at a size of its own and at one between them.
    for (const int side : {32, 20, 300}) {
        const QImage drawn = w->windowIcon().pixmap(side, side).toImage();
        // The icon is drawn at the size asked for, up to 256: 32 gives 32, 20 gives 20, and 300
        // gives 256.
        QCOMPARE(drawn.size(), QSize(std::min(side, 256), std::min(side, 256)));
        // An empty pixmap of the right size would pass the comparison above, so the pixel in the
        // middle must not be fully transparent.
        QVERIFY2(qAlpha(drawn.pixel(drawn.width() / 2, drawn.height() / 2)) > 0,
                 qPrintable(QString::number(side)));
    }
    auto* txt = w->findChild<QPlainTextEdit*>("txtMsg");
    QVERIFY(txt->isReadOnly());
    QVERIFY(txt->toPlainText().isEmpty());
    QCOMPARE(txt->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}

void TestMainWindow::initialState() {
    auto w = openWindow("pop.example\r\nuser\r\nsecret\r\n");
    QVERIFY(w);
    QVERIFY(w->findChild<QPushButton*>("optCheck(2)")->isChecked());
    QVERIFY(!w->findChild<QPushButton*>("optCheck(0)")->isChecked());
    // The timer belongs to the continuous mode. With optCheck(2) selected it must be idle although
    // its interval is already set.
    QVERIFY(!w->findChild<QTimer*>("tmrChk")->isActive());
    QCOMPARE(w->findChild<QTimer*>("tmrChk")->interval(), 240);
    QCOMPARE(w->SessionState(), 0);
    QCOMPARE(ListRows::count(w->findChild<QTableView*>("ListView1")), 0);
    QVERIFY(m_boxes->boxes.isEmpty());
}

// %2 is the folder of the account file, used by the rows about a CA file. Line numbers in the
// texts count from 1.
void TestMainWindow::emptyValueWarns_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("second"); // %1: the file's path
    QTest::newRow("empty third line")
        << QByteArray("pop.example\r\nuser\r\n\r\n") << "The password (line 3) of %1 is empty.";
    // A line that is absent is reported in the same words as one that is there but empty.
    QTest::newRow("no third line") << QByteArray("pop.example\r\nuser\r\n")
                                   << "The password (line 3) of %1 is empty.";
    QTest::newRow("zero bytes")
        << QByteArray()
        << "The server (line 1), the login (line 2) and the password (line 3) of %1 are empty.";
    QTest::newRow("empty server") << QByteArray("\nuser\nsecret\n") << "The server (line 1) of %1 is empty.";
    QTest::newRow("empty login and password, LF")
        << QByteArray("pop.example\n\n") << "The login (line 2) and the password (line 3) of %1 are empty.";
    QTest::newRow("malformed setting line") << QByteArray("pop.example\nuser\nsecret\ncafile /ca.pem\n")
                                            << "Line 4 of %1 is not a setting of the form name=value.";
    QTest::newRow("empty login and a setting set twice")
        << QByteArray("pop.example\n\nsecret\nscope=a\nscope=b\nunknown=x\n")
        << "The login (line 2) of %1 is empty.\n"
           "Line 5 of %1 sets scope again (line 4 sets it first, and that one is used).";
    // A relative file name is looked up beside the account file, not in the working directory, so
    // ca.pem becomes %2/ca.pem.
    QTest::newRow("cafile that is not there")
        << QByteArray("pop.example\nuser\nsecret\ncafile=ca.pem\n")
        << "Line 4 of %1 (cafile) names the CA file %2/ca.pem, which does not exist.";
    // The account file names itself here: a file that surely exists and holds no certificate.
    QTest::newRow("cafile without a certificate")
        << QByteArray("pop.example\nuser\nsecret\ncafile=account.dat\n")
        << "Line 4 of %1 (cafile) names the CA file %2/account.dat, which holds no PEM certificate.";
    QTest::newRow("cafile empty") << QByteArray("pop.example\nuser\nsecret\n\ncafile=\n")
                                  << "Line 5 of %1 (cafile) names no file.";
}

void TestMainWindow::emptyValueWarns() {
    QFETCH(QByteArray, file);
    QFETCH(QString, second);
    auto w = openWindow(file);
    QVERIFY(w);
    QTRY_COMPARE(m_boxes->boxes.size(), 1);
    // The form of arg() with two values replaces both marks in one pass, so a "%1" or "%2" inside
    // the folder's path would not be replaced in turn.
    QCOMPARE(m_boxes->boxes[0].text, "Error on Account data file. Correct it!\n" +
                                         second.arg(m_dir->path() + "/account.dat", m_dir->path()));
    QCOMPARE(m_boxes->boxes[0].icon, MessageBox::Icon::Exclamation);
    QCOMPARE(m_boxes->boxes[0].caption, QCoreApplication::applicationName());
    // A file with faulty content only warns: the window stays open and idle. A missing or
    // unreadable file ends the program instead, as the next two tests show.
    QVERIFY(w->isVisible());
    QVERIFY(w->findChild<QPushButton*>("optCheck(2)")->isChecked());
    QVERIFY(!w->findChild<QTimer*>("tmrChk")->isActive());
}

void TestMainWindow::missingFileEnds() {
    frmMain w(m_dir->path(), 1);
    // Connected before Load(), so that a signal sent from within the call would be counted too.
    QSignalSpy end(&w, &frmMain::programEnd);
    QCOMPARE(w.Load(), frmMain::LoadResult::Missing);
    QCOMPARE(m_boxes->texts(), QStringList{missingText(m_dir->path())});
    QCOMPARE(m_boxes->boxes[0].icon, MessageBox::Icon::Exclamation);
    // The box is there when Load() returns, but the signal may come later through the event loop,
    // hence the wait. Its argument is 1 here and 0 when the user chooses Exit.
    QTRY_COMPARE(end.size(), 1);
    QCOMPARE(end[0][0].toInt(), 1);
}

void TestMainWindow::unreadableFileEnds() {
    // A directory of that name exists but cannot be read as a file. Unlike removed permission
    // bits, this also works when the tests run as root.
    QVERIFY(QDir(m_dir->path()).mkdir("account.dat"));
    frmMain w(m_dir->path(), 1);
    QSignalSpy end(&w, &frmMain::programEnd);
    QCOMPARE(w.Load(), frmMain::LoadResult::Unreadable);
    QCOMPARE(m_boxes->boxes.size(), 1);
    // The reason in the middle comes from the system and differs between platforms, so only the
    // start and the end of the text are compared.
    QVERIFY2(m_boxes->boxes[0].text.startsWith("ERROR: Database file 'account.dat' cannot be read: "),
             qPrintable(m_boxes->boxes[0].text));
    QVERIFY(m_boxes->boxes[0].text.endsWith("\nProgram will end."));
    QTRY_COMPARE(end.size(), 1);
    QCOMPARE(end[0][0].toInt(), 1);
    // The failed load must leave what it found in place and not put a new file there.
    QVERIFY(QFileInfo(m_dir->path() + "/account.dat").isDir());
}

// A server that greets and then says nothing more: the check stays under way.
void TestMainWindow::exitDuringCheckClosesSocket() {
    QTcpServer server;
    // Without a port argument the system picks a free one, which serverPort() hands to the window.
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QVERIFY(writeAccountBytes(m_dir->path(), "127.0.0.1\r\nuser\r\nsecret\r\n"));
    frmMain w(m_dir->path(), server.serverPort());
    QCOMPARE(w.Load(), frmMain::LoadResult::Loading);
    w.show();
    QTRY_VERIFY(w.isAccountLoaded());
    QSignalSpy end(&w, &frmMain::programEnd);

    w.findChild<QPushButton*>("optCheck(0)")->click();
    QTRY_VERIFY(server.hasPendingConnections());
    QTcpSocket* peer = server.nextPendingConnection();
    peer->write("+OK hello\r\n");
    // Waits for the exact length, 4 letters plus CRLF, so that readAll() cannot return half a
    // line. Further down, "USER user" plus CRLF makes 11.
    QTRY_COMPARE(peer->bytesAvailable(), qint64(6));
    QCOMPARE(peer->readAll(), QByteArray("CAPA\r\n"));
    // Refusing CAPA must not end the session: it goes on with USER and stays in state 1, where the
    // server leaves it waiting.
    peer->write("-ERR\r\n");
    QTRY_COMPARE(w.SessionState(), 1);
    QTRY_COMPARE(peer->bytesAvailable(), qint64(11));
    QCOMPARE(peer->readAll(), QByteArray("USER user\r\n"));

    w.findChild<QAction*>("mnuFileExit")->trigger();
    // No wait here: Exit has to send the signal, close the socket, select optCheck(2) and hide the
    // window within the call of trigger().
    QCOMPARE(end.size(), 1);
    QCOMPARE(end[0][0].toInt(), 0);
    auto* ws = w.findChild<QTcpSocket*>("ws");
    QCOMPARE(ws->state(), QAbstractSocket::UnconnectedState);
    QVERIFY(w.findChild<QPushButton*>("optCheck(2)")->isChecked());
    QVERIFY(!w.isVisible());
    // The server's next answer reaches nobody.
    peer->write("+OK\r\n");
    // Seeing the peer disconnected means the event loop has run since the answer was written. Had
    // the answer still counted, the session would have moved on from state 1.
    QTRY_COMPARE(peer->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(w.SessionState(), 1);
    QVERIFY(m_boxes->boxes.isEmpty());
}

// Each server line is not empty but cannot be used, so loading succeeds and the complaint comes
// only when a check is about to start.
void TestMainWindow::badServerLineStartsNoCheck_data() {
    QTest::addColumn<QByteArray>("server");
    QTest::addColumn<QString>("why");
    QTest::newRow("port 0") << QByteArray("127.0.0.1:0")
                            << "The port in the server line must be a number from 1 to 65535.";
    QTest::newRow("unknown scheme")
        << QByteArray("imaps://127.0.0.1")
        << "The server line names an unknown scheme \"imaps\" (pop3:// or pop3s://).";
    QTest::newRow("space") << QByteArray("127.0.0.1 110")
                           << "The server line holds a space or a control character.";
}

void TestMainWindow::badServerLineStartsNoCheck() {
    QFETCH(QByteArray, server);
    QFETCH(QString, why);
    QVERIFY(writeAccountBytes(m_dir->path(), server + "\r\nuser\r\nsecret\r\n"));
    frmMain w(m_dir->path(), 1);
    QCOMPARE(w.Load(), frmMain::LoadResult::Loading);
    w.show();
    QTRY_VERIFY(w.isAccountLoaded());
    // Selects the continuous mode first. optCheck(2) is checked and the timer idle from the start,
    // so without this click the last two comparisons would hold even if the failure changed
    // nothing.
    w.findChild<QPushButton*>("optCheck(1)")->click();
    // Drops the box that announces the continuous mode, so that the one compared below is the only
    // one left.
    m_boxes->boxes.clear();
    // Starts the check directly; through the timer it would begin only when the schedule says so.
    w.CheckMessageBoard();
    QCOMPARE(m_boxes->texts(), QStringList{"Error on Account data file. Correct it!\n" + why});
    QCOMPARE(m_boxes->boxes[0].icon, MessageBox::Icon::Exclamation);
    QCOMPARE(w.findChild<QTcpSocket*>("ws")->state(), QAbstractSocket::UnconnectedState);
    QVERIFY(w.findChild<QPushButton*>("optCheck(2)")->isChecked());
    QVERIFY(!w.findChild<QTimer*>("tmrChk")->isActive());
}

void TestMainWindow::menusOpenTheDialogs() {
    auto w = openWindow("pop.example\r\nuser\r\nsecret\r\n");
    QVERIFY(w);
    w->findChild<QAction*>("mnuAccount")->trigger();
    // The account editor may appear after trigger() has returned, and its fields may be filled
    // later still, so both are waited for. The About dialog below has to be visible at once.
    QTRY_VERIFY(w->findChild<frmAccount*>() && w->findChild<frmAccount*>()->isVisible());
    auto* editor = w->findChild<frmAccount*>();
    QCOMPARE(editor->parentWidget(), w.get());
    QVERIFY(editor->isModal());
    QTRY_COMPARE(editor->findChild<QLineEdit*>("txtServer")->text(), QStringLiteral("pop.example"));
    editor->findChild<QPushButton*>("cmdCancel")->click();
    // Closing has to delete the dialog, not just hide it, or each opening would leave another
    // child behind. After this line the pointer editor must not be used.
    QTRY_VERIFY(!w->findChild<frmAccount*>());

    w->findChild<QAction*>("mnuHelpAbout")->trigger();
    auto* about = w->findChild<frmAbout*>();
    QVERIFY(about && about->isVisible() && about->isModal());
    QCOMPARE(about->parentWidget(), w.get());
    about->findChild<QPushButton*>("cmdClose")->click();
    QTRY_VERIFY(!w->findChild<frmAbout*>());
}

void TestMainWindow::editorWithoutFileEndsProgram() {
    auto w = openWindow("pop.example\r\nuser\r\nsecret\r\n");
    QVERIFY(w);
    QSignalSpy end(w.get(), &frmMain::programEnd);
    // The window has already loaded its account, so it is the editor's own reading of the file
    // that fails. The result has to equal that of a start without the file: same box, same exit
    // code 1.
    QVERIFY(QFile::remove(m_dir->path() + "/account.dat"));
    w->findChild<QAction*>("mnuAccount")->trigger();
    QTRY_COMPARE(end.size(), 1);
    QCOMPARE(end[0][0].toInt(), 1);
    QCOMPARE(m_boxes->texts(), QStringList{missingText(m_dir->path())});
}

namespace {

// Subjects of the rows, as the cells show them inside their isolate marks.
QStringList listedSubjects(const frmMain& w) {
    // Column 1 holds the subject. U+2068 and U+2069 open and close a bidirectional isolate; they
    // are invisible but would make the comparison with plain text fail.
    const auto* list = w.findChild<QTableView*>("ListView1");
    QStringList subjects;
    for (int i = 0; i < ListRows::count(list); ++i)
        subjects << ListRows::text(list, i, 1).remove(QChar(0x2068)).remove(QChar(0x2069));
    return subjects;
}

// Clicks a row as the user does and returns what the pane then shows.
QString shownOnClick(frmMain& w, int row) {
    // A row past the end returns a text that no test expects, so the comparison fails with a
    // readable message before a position is asked for a row that does not exist.
    auto* list = w.findChild<QTableView*>("ListView1");
    if (row >= ListRows::count(list))
        return QStringLiteral("no row");
    // Item views receive mouse events on their viewport, so both the event and the position refer
    // to it and not to the table itself.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, ListRows::centre(list, row));
    return w.findChild<QPlainTextEdit*>("txtMsg")->toPlainText();
}

const QByteArray kAccount = "127.0.0.1\r\nuser\r\nsecret\r\n";
// The three differ in Message-ID, subject and body, so a row or a pane with the wrong content
// shows. Lines end in CRLF as on the wire, while the pane's plain text has "\n".
const QByteArray kOne = "Message-ID: <1@x>\r\nSubject: one\r\n\r\nfirst\r\n";
const QByteArray kTwo = "Message-ID: <2@x>\r\nSubject: two\r\n\r\nsecond\r\n";
const QByteArray kThree = "Message-ID: <3@x>\r\nSubject: three\r\n\r\nthird\r\n";

} // namespace

// A check that fails at its third message still lists the two it took in.
void TestMainWindow::failedCheckListsWhatItTook_data() {
    QTest::addColumn<QByteArray>("thirdAnswer"); // empty: the server closes the connection
    QTest::addColumn<QString>("box");
    QTest::addColumn<bool>("whole"); // the box is compared whole, not by its start
    // An answer that is neither "+OK" nor "-ERR" cannot be matched for sure: the check ends.
    QTest::newRow("POP3 error") << QByteArray("OK mailbox locked\r\n")
                                << QStringLiteral(
                                       "POP3 Error: OK mailbox locked (the answer to RETR 3 begins "
                                       "with neither +OK nor -ERR)")
                                << true;
    // Only the start is compared, because the socket error that follows "#" depends on the
    // platform.
    QTest::newRow("connection lost") << QByteArray() << QStringLiteral("Winsock Error: #") << false;
    // Message 3 has begun when the connection ends. Its subject "cut" must not appear in the list,
    // as an incomplete message is not taken in.
    QTest::newRow("closed inside the message") << QByteArray("+OK 60 octets\r\nSubject: cut\r\n\r\nhalf")
                                               << QStringLiteral("Winsock Error: #") << false;
    // LIST gave a few dozen bytes: past 1 MiB more the message is given up.
    QByteArray endless = "+OK\r\nSubject: endless\r\n\r\n";
    // Each round adds 1024 bytes until the answer exceeds 1126400. The bound is 2 * 44 + 1048576 =
    // 1048664, so the answer passes it well before its end, and no closing "." line is ever sent.
    while (endless.size() <= 1100 * 1024)
        endless += QByteArray(1022, 'e') + "\r\n";
    // The box shows the first 512 bytes, then "…" and, for a message cut, why.
    const qsizetype bound = 2 * kThree.size() + 1024 * 1024;
    // sliced(5, 512) skips "+OK" and its CRLF: the box quotes the message, not the status line
    // before it.
    QTest::newRow("message past its bound")
        << endless
        << "POP3 Error: " + QString::fromLatin1(endless.sliced(5, 512)) +
               QStringLiteral("\u2026 (answer cut: message 3 grew past %1 bytes, twice the size LIST gave "
                              "and 1 MiB)")
                   .arg(bound)
        << true;
    // Of these 3003 bytes the box shows 512, "OK " and 509 times "x", before the reason.
    const QByteArray longRefusal = "OK " + QByteArray(3000, 'x');
    QTest::newRow("long answer") << longRefusal + "\r\n"
                                 << "POP3 Error: " + QString::fromLatin1(longRefusal.first(512)) +
                                        u"\u2026 (the answer to RETR 3 begins with neither +OK nor -ERR)"_qs
                                 << true;
}

void TestMainWindow::failedCheckListsWhatItTook() {
    QFETCH(QByteArray, thirdAnswer);
    QFETCH(QString, box);
    QFETCH(bool, whole);
    ScriptedPop3Server server;
    server.mailbox = {kOne, kTwo, kThree};
    // The last argument is false for the two rows that begin with a bare "OK", and true for the
    // empty answer and the two that begin with "+OK".
    server.script = ScriptedPop3Server::replyTo("RETR 3", thirdAnswer, !thirdAnswer.startsWith("OK"));
    auto w = openWindow(kAccount, server.port());
    QVERIFY(w);
    w->findChild<QPushButton*>("optCheck(0)")->click();
    // Exactly one box, although two messages came in before the failure: the error is reported
    // once and the rows appear without a box of their own.
    QTRY_COMPARE(m_boxes->boxes.size(), 1);
    if (whole)
        QCOMPARE(m_boxes->boxes[0].text, box);
    else
        QVERIFY2(m_boxes->boxes[0].text.startsWith(box), qPrintable(m_boxes->boxes[0].text));
    QCOMPARE(listedSubjects(*w), QStringList({"one", "two"}));
    QCOMPARE(shownOnClick(*w, 1), QStringLiteral("second\n"));
    QVERIFY(w->findChild<QPushButton*>("optCheck(2)")->isChecked());
}

// A different message under a Message-ID already held (letter case aside) gets a
// row without a key; the very same message fetched again gets none.
void TestMainWindow::reusedMessageIdIsListedWithoutKey() {
    // The ID differs from that of kOne only in the case of its "X". It counts as the same ID, but
    // subject and body differ, so this is a different message.
    const QByteArray reused = "Message-ID: <1@X>\r\nSubject: reused\r\n\r\nother text\r\n";
    ScriptedPop3Server server;
    server.mailbox = {kOne, reused, kOne};
    auto w = openWindow(kAccount, server.port());
    QVERIFY(w);
    w->findChild<QPushButton*>("optCheck(0)")->click();
    QTRY_VERIFY(server.commands.contains("QUIT"));
    // Message 3 was really fetched, so it is its content, equal to that of message 1, that keeps
    // it out of the list.
    QCOMPARE(server.commands.count("RETR 3"), 1);
    QTRY_COMPARE(w->SessionState(), 6);
    QTRY_COMPARE(listedSubjects(*w), QStringList({"one", "reused"}));
    QVERIFY(m_boxes->boxes.isEmpty());

    auto* list = w->findChild<QTableView*>("ListView1");
    QCOMPARE(ListRows::at(list, 0).data(MessageListPresenter::KeyRole).toByteArray(), QByteArray("<1@x>"));
    // An empty key marks a message that cannot be looked up by its ID, since "<1@x>" already leads
    // to the first one.
    QCOMPARE(ListRows::at(list, 1).data(MessageListPresenter::KeyRole).toByteArray(), QByteArray());
    // The row without a key has to show its own text, not that of the message holding the ID. Row
    // 0 is clicked afterwards to show that the key still leads to the first message.
    QCOMPARE(shownOnClick(*w, 1), QStringLiteral("other text\n"));
    QCOMPARE(shownOnClick(*w, 0), QStringLiteral("first\n"));

    // The next check brings the same mail again: nothing new.
    QSignalSpy finished(w->checker()->session(), &Pop3Session::finished);
    w->findChild<QPushButton*>("optCheck(0)")->click();
    // The rows are already right before the second check ends, so waiting for them alone would
    // prove nothing; the finished signal ties the comparison to the end of that check.
    QCOMPARE_SETTLED(finished.size() == 1, listedSubjects(*w), QStringList({"one", "reused"}));
    QCOMPARE(server.commands.count("QUIT"), 2);
    // Two fetches of three messages leave two in the store: the one without a key is recognised
    // again too and not added a second time.
    QCOMPARE(w->checker()->messages().Count(), 2);
}

// With UIDL a check fetches only what is new; the list and the boxes are those
// of a check that fetched everything.
void TestMainWindow::repeatChecksListWhatAFullFetchWould() {
    ScriptedPop3Server server;
    server.capabilities = {"UIDL", "TOP", "PIPELINING"};
    server.mailbox = {kOne, kTwo};
    server.uids = {"u1", "u2"};
    auto w = openWindow(kAccount, server.port());
    QVERIFY(w);
    // Clears the commands first, so that the QUIT waited for and the commands counted afterwards
    // belong to this check. Only then is the state compared, as a 6 could be left from the check
    // before.
    const auto check = [&] {
        server.commands.clear();
        w->findChild<QPushButton*>("optCheck(0)")->click();
        QTRY_VERIFY(server.commands.contains("QUIT"));
        QTRY_COMPARE(w->SessionState(), 6);
    };
    check();
    QTRY_COMPARE(listedSubjects(*w), QStringList({"one", "two"}));

    // Another program deleted message 1 and a new one came: the numbers moved.
    server.mailbox = {kTwo, kThree};
    // kTwo keeps its uid u2 but is now message 1. A check that went by numbers would take it for a
    // new message or miss u3; only the uid tells them apart.
    server.uids = {"u2", "u3"};
    check();
    // Only u3, now message 2, is fetched. 2147483647 is the largest signed 32-bit number, and TOP
    // with more lines than the body has returns the whole message.
    QCOMPARE(server.fetchCommands(), QByteArrayList({"TOP 2 2147483647"}));
    QCOMPARE(server.commands.count("LIST 2"), 1);
    // Message one is no longer on the server but stays in the list: a check adds rows and removes
    // none.
    QTRY_COMPARE(listedSubjects(*w), QStringList({"one", "two", "three"}));

    // All held: not an empty mailbox, so no box; the list stays.
    check();
    // The mailbox still holds two messages, both known by uid, so the check ends without a fetch.
    QCOMPARE(server.fetchCommands(), QByteArrayList());
    QCOMPARE(listedSubjects(*w), QStringList({"one", "two", "three"}));
    QVERIFY(m_boxes->boxes.isEmpty());

    // Only a STAT of 0 is "no message".
    server.mailbox.clear();
    server.uids.clear();
    check();
    QTRY_COMPARE(m_boxes->boxes.size(), 1);
    QCOMPARE(m_boxes->boxes[0].text, QStringLiteral("You have not message."));
    QCOMPARE(listedSubjects(*w), QStringList({"one", "two", "three"}));
}

// Header lines with no blank line after them are a message: listed, empty body.
void TestMainWindow::headersOnlyMessageIsListed() {
    const QByteArray headersOnly = "Message-ID: <h@x>\r\nSubject: only headers\r\nFrom: h@x\r\n";
    ScriptedPop3Server server;
    server.mailbox = {headersOnly, kTwo};
    auto w = openWindow(kAccount, server.port());
    QVERIFY(w);
    w->findChild<QPushButton*>("optCheck(0)")->click();
    QTRY_COMPARE(listedSubjects(*w), QStringList({"only headers", "two"}));
    QVERIFY(m_boxes->boxes.isEmpty());
    // Fills the pane with other text first. Otherwise the empty text expected for row 0 could be
    // the pane's initial state and not the result of the click.
    QCOMPARE(shownOnClick(*w, 1), QStringLiteral("second\n"));
    QCOMPARE(shownOnClick(*w, 0), QString());
    const CMessages::Ptr m = w->checker()->messages().Item(QByteArray("<h@x>"));
    QCOMPARE(m->MessageText(), headersOnly);
    // The header block excludes the CRLF that ends its last line, hence two bytes less than the
    // whole message.
    QCOMPARE(m->Headers(), headersOnly.chopped(2));
    QCOMPARE(m->From(), QByteArray("h@x"));
    QCOMPARE(m->MessageBody(), QByteArray());
}

// A message the server cannot give ("-ERR" to its RETR): the others are
// listed, one box says so, and a later check asks for it again without a
// second box for the same answer.
void TestMainWindow::unreadableMessageIsSkipped() {
    ScriptedPop3Server server;
    // Without TOP among the capabilities the messages are fetched with RETR, the command the
    // script below answers.
    server.capabilities = {"UIDL", "PIPELINING"};
    QStringList subjects;
    for (int n = 1; n <= 40; ++n) {
        server.mailbox << "Message-ID: <" + QByteArray::number(n) + "@skip>\r\nSubject: m" +
                              QByteArray::number(n) + "\r\n\r\nbody\r\n";
        server.uids << "u" + QByteArray::number(n);
        // The expected list leaves out m5 only: 39 subjects, in mailbox order, with those after
        // the refused message included.
        if (n != 5)
            subjects << QStringLiteral("m%1").arg(n);
    }
    server.script = ScriptedPop3Server::replyTo("RETR 5", "-ERR message 5 is damaged\r\n");
    auto w = openWindow(kAccount, server.port());
    QVERIFY(w);
    QSignalSpy finished(w->checker()->session(), &Pop3Session::finished);
    w->findChild<QPushButton*>("optCheck(0)")->click();
    QTRY_COMPARE(finished.size(), 1);
    QTRY_COMPARE(listedSubjects(*w), subjects);
    // The one box carries the server's answer and the count of messages left behind. The 35
    // fetched after message 5 must not add to it.
    QCOMPARE(m_boxes->boxes.size(), 1);
    QCOMPARE(m_boxes->boxes[0].caption, QStringLiteral("POP3 Error"));
    QCOMPARE(m_boxes->boxes[0].text,
             QStringLiteral("POP3 Error: -ERR message 5 is damaged\n1 message could not be "
                            "fetched; it stays on the server and is asked for again at the "
                            "next check."));

    // Not held: asked for again, alone; the same answer shows no second box.
    server.commands.clear();
    w->findChild<QPushButton*>("optCheck(0)")->click();
    // The other 39 are held by uid and not asked for. Had the answers after the refusal been
    // matched to the wrong messages, a number other than 5 could turn up here.
    QCOMPARE_SETTLED(finished.size() == 2, server.fetchCommands(), QByteArrayList({"RETR 5"}));
    QCOMPARE(m_boxes->boxes.size(), 1);
    QCOMPARE(listedSubjects(*w), subjects);
}

// The class with Q_OBJECT is defined in this .cpp, so the moc output has to be included after it;
// without that its meta-object would be missing at link time.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
