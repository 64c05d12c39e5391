// The copy of every box on standard error: what a start from a terminal or a
// desktop log shows of it; and the real box: its icon, Ctrl+C.
#include "common/MessageBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QMessageBox>
#include <QScopeGuard>
#include <QTemporaryFile>
#include <QTest>

#include <cstdio>
#include <unistd.h>

// The data table below stores this enum as a column, and addColumn and QFETCH go through Qt's
// meta-type system, which has to know the type.
Q_DECLARE_METATYPE(MessageBox::Icon)

class tst_MessageBox : public QObject {
    Q_OBJECT
private slots:
    void echoOnStandardError_data();
    void echoOnStandardError();
    void realBoxHasItsIconAndCopiesItsText_data();
    void realBoxHasItsIconAndCopiesItsText();
    void aBoxWaitsForTheOneOpen();
};

void tst_MessageBox::realBoxHasItsIconAndCopiesItsText_data() {
    QTest::addColumn<MessageBox::Icon>("icon");
    QTest::addColumn<QMessageBox::Icon>("shown");
    QTest::newRow("information") << MessageBox::Icon::Information << QMessageBox::Information;
    QTest::newRow("exclamation") << MessageBox::Icon::Exclamation << QMessageBox::Warning;
    QTest::newRow("none") << MessageBox::Icon::None << QMessageBox::NoIcon;
}

void tst_MessageBox::realBoxHasItsIconAndCopiesItsText() {
    QFETCH(MessageBox::Icon, icon);
    QFETCH(QMessageBox::Icon, shown);
    const QString text = QStringLiteral("POP3 Error: -ERR [AUTH] Authentication failed.\nsecond line");
    // A known value beforehand, so the comparison further down can pass only if Ctrl+C really
    // replaced it.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    bool closed = false;
    MessageBox::show(nullptr, text, icon, QStringLiteral("POP3 Error"), [&] { closed = true; });
    // The test goes on after show while the box is open, so the box is polled for rather than
    // expected at once.
    QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // A failing QCOMPARE or QVERIFY returns from the function. The guard then still presses OK, so
    // the box does not stay open into the next row.
    auto close = qScopeGuard([box] { box->button(QMessageBox::Ok)->click(); });
    QCOMPARE(box->icon(), shown);
    QCOMPARE(box->windowTitle(), QStringLiteral("POP3 Error"));
    // A focus widget exists only in an active window, and the key press below is sent to it.
    QVERIFY(QTest::qWaitForWindowActive(box));
    // Whatever has the focus in the box (its OK button).
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : box, Qt::Key_C,
                    Qt::ControlModifier);
    // Exactly the message, both lines of it, with no caption or button label around it.
    QCOMPARE(QGuiApplication::clipboard()->text(), text);
    QVERIFY(box->isVisible());
    // The guard is called off before the deliberate click. Left armed, it would press the button a
    // second time at the end of the function, through a pointer to a box already closed.
    close.dismiss();
    box->button(QMessageBox::Ok)->click();
    QTRY_VERIFY(closed);
}

// A check's box while another is open (a skipped message, then the server
// gone): the second opens once the first is dismissed, never on top of it,
// and the same text waiting is not queued twice.
void tst_MessageBox::aBoxWaitsForTheOneOpen() {
    // Collects the callbacks in the order they run, which shows when each box was dismissed.
    QStringList closed;
    MessageBox::show(nullptr, QStringLiteral("first"), MessageBox::Icon::None, QString(),
                     [&] { closed << "first"; });
    QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
    auto* first = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    QCOMPARE(first->text(), QStringLiteral("first"));
    MessageBox::show(nullptr, QStringLiteral("second"), MessageBox::Icon::Exclamation, QString(),
                     [&] { closed << "second"; });
    // Same text, icon and caption as the box already waiting: the waiting count stays at 1, but
    // this callback is kept as well.
    MessageBox::show(nullptr, QStringLiteral("second"), MessageBox::Icon::Exclamation, QString(),
                     [&] { closed << "second again"; });
    QCOMPARE(MessageBox::openCount(), 1);
    QCOMPARE(MessageBox::waitingCount(), 1);
    first->button(QMessageBox::Ok)->click();
    // Closing the first box moves the second from waiting to open, so the counts go from 1 and 1
    // to 1 and 0.
    QTRY_COMPARE(MessageBox::openCount(), 1);
    QCOMPARE(MessageBox::waitingCount(), 0);
    QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
    auto* second = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    QCOMPARE(second->text(), QStringLiteral("second"));
    QCOMPARE(second->icon(), QMessageBox::Warning);
    second->button(QMessageBox::Ok)->click();
    // One box stood for both calls with the text "second"; its dismissal runs both callbacks, in
    // the order of the calls.
    QTRY_COMPARE(closed, (QStringList{"first", "second", "second again"}));
    QTRY_COMPARE(MessageBox::openCount(), 0);
}

void tst_MessageBox::echoOnStandardError_data() {
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("echoed");
    // Without a caption the application's name takes its place before the colon; the test function
    // sets that name.
    QTest::newRow("application title") << QString() << "Error on Account data file. Correct it!"
                                       << QByteArray("Quillmere: Error on Account data file. Correct it!\n");
    // A text that already starts with its caption is echoed as it is, not as "POP3 Error: POP3
    // Error: ...".
    QTest::newRow("text that begins with its caption")
        << "POP3 Error"
        << "POP3 Error: -ERR [AUTH] Authentication failed."
        << QByteArray("POP3 Error: -ERR [AUTH] Authentication failed.\n");
    // Only a match at the very start counts, so here the caption is put in front.
    QTest::newRow("caption only inside the text")
        << "POP3 Error"
        << "-ERR POP3 Error: no" << QByteArray("POP3 Error: -ERR POP3 Error: no\n");
    // ESC and BEL come out as the four visible characters \x1b and \x07, so a terminal does not
    // act on them. CR LF passes through as a line end.
    QTest::newRow("controls escaped") << "POP3 Error"
                                      << "POP3 Error: -ERR \x1b]0;x\x07\r\nsecond"
                                      << QByteArray("POP3 Error: -ERR \\x1b]0;x\\x07\r\nsecond\n");
}

void tst_MessageBox::echoOnStandardError() {
    QFETCH(QString, caption);
    QFETCH(QString, text);
    QFETCH(QByteArray, echoed);
    QCoreApplication::setApplicationName(QStringLiteral("Quillmere"));
    QList<MessageBox::Shown> shown;
    // Each box shown is handed to the recorder, which lets the test check that one call made one
    // box with the full text.
    MessageBox::setRecorder([&](const MessageBox::Shown& box) { shown << box; });

    // Standard error into a file for the call, then back.
    QTemporaryFile capture;
    QVERIFY(capture.open());
    // Empties the buffer first, or earlier output could land in the capture file.
    std::fflush(stderr);
    // A second descriptor for the real standard error; without it there would be nothing to go
    // back to after dup2.
    const int saved = ::dup(STDERR_FILENO);
    QVERIFY(saved >= 0);
    QVERIFY(::dup2(capture.handle(), STDERR_FILENO) >= 0);
    MessageBox::show(nullptr, text, MessageBox::Icon::Exclamation, caption);
    // Anything still buffered must reach the file before the descriptor is switched back.
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    // The recorder refers to the local list, so it is removed before the checks below, which may
    // return early.
    MessageBox::setRecorder({});

    // Opened anew to read from the start: the capture's own descriptor shares its offset with the
    // redirected one, which stands at the end.
    QFile written(capture.fileName());
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), echoed);
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].text, text);
}

QTEST_MAIN(tst_MessageBox)
#include "tst_messagebox.moc"
