/*
 * Checks that a message body shown in the pane comes back whole, with only its line ends changed,
 * through the copy shortcut, the context menu's copy and the accessible text interface. Both tests
 * take their rows from bodies(), and init() and cleanup() give each row a window and pane of its
 * own. A test first calls show(), which waits for the background loader, and then compares what
 * the pane gives with asCopied(body), which works from the raw bytes and not from the pane.
 */
#include "message/CMessages.h"
#include "ui/BodyLoader.h"
#include "ui/MessagePane.h"
#include "ui/ReadablePane.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <QtTest>

namespace {

// The text a copy is to give: the body's lines with LF between them; a lone
// CR, which the pane shows as a line break, is one too.
QString asCopied(const QByteArray& body) {
    QString text = QString::fromLocal8Bit(body);
    // CRLF has to go first: were lone CRs replaced before it, each CRLF would become two LFs.
    // "a\rb\r\n" gives "a\nb\n".
    text.replace(u"\r\n"_qs, u"\n"_qs);
    text.replace(u'\r', u'\n');
    return text;
}

// The line of `text` around `offset`, with its LF.
std::pair<int, int> lineAround(const QString& text, int offset) {
    // The search starts one before `offset`, so an LF belongs to the line it ends: in "ab\ncd\n"
    // offset 2 gives {0, 3} and offset 3 gives {3, 6}. Offset 0 is set apart because a start of -1
    // makes lastIndexOf() search from the end.
    const int start = offset > 0 ? int(text.lastIndexOf(u'\n', offset - 1)) + 1 : 0;
    const int lf = int(text.indexOf(u'\n', offset));
    return {start, lf < 0 ? int(text.size()) : lf + 1};
}

QString clipboardAfter(const std::function<void()>& copy) {
    // Cleared first, so that a copy that does nothing can't pass on the text of the one before.
    QGuiApplication::clipboard()->clear();
    copy();
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data ? data->text() : u"(nothing)"_qs;
}

} // namespace

class tst_MessagePane : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void copiesTheBody_data() { bodies(); }
    void copiesTheBody();
    void accessibleTextIsTheBody_data() { bodies(); }
    void accessibleTextIsTheBody();

private:
    void bodies();
    // Shows the body as the main window does and waits until it is all in.
    void show(const QByteArray& body);

    QWidget* m_window = nullptr;
    MessagePane* m_pane = nullptr;
    ReadablePane* m_readable = nullptr;
};

void tst_MessagePane::init() {
    m_window = new QWidget;
    m_pane = new MessagePane(m_window);
    m_pane->setReadOnly(true);
    m_pane->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_pane->setGeometry(0, 0, 600, 400);
    m_readable = new ReadablePane(m_pane);
    m_window->resize(600, 400);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
}

void tst_MessagePane::cleanup() {
    // The pane is a child of the window and goes with it.
    delete m_window;
}

void tst_MessagePane::bodies() {
    QTest::addColumn<QByteArray>("body");
    // The accented letter takes two bytes and the cup three, but each is one QChar, so offsets in
    // the text drift away from offsets in the body.
    QByteArray lines;
    for (int i = 0; i < 300; ++i)
        lines += "Line " + QByteArray::number(i) + ": caf\xc3\xa9 \xe2\x98\x95\tend\r\n";
    // The body's own line and paragraph separators, a no-break space and a NUL.
    lines += "own \xe2\x80\xa8 and \xe2\x80\xa9 and \xc2\xa0 and " + QByteArray(1, '\0') + "\r\n\r\nlast\r\n";
    QTest::newRow("lines") << lines;
    // 4 bytes times 256 * 1024 is exactly 1 MiB without a space to break at; the next row is as
    // long but has one every five bytes.
    QTest::newRow("one 1 MiB line") << QByteArray("QUJD").repeated(256 * 1024) + "\r\nnext\r\n";
    QTest::newRow("one 1 MiB line of words") << QByteArray("word ").repeated(210 * 1024) + "\r\n";
    // The run of CRs is longer than two slices, and the last line has no line end, which takes
    // lineAround() to its `lf < 0` case.
    QTest::newRow("bare CRs") << "a\rb\r\r" + QByteArray(2 * BodyLoader::SliceBytes + 3, '\r') +
                                     "end\rx\r\ny";
}

void tst_MessagePane::show(const QByteArray& body) {
    auto message = std::make_shared<CMessage>();
    message->setMessageBody(body);
    m_readable->show(message);
    QTRY_VERIFY(!m_readable->loader()->isLoading());
}

void tst_MessagePane::copiesTheBody() {
    QFETCH(QByteArray, body);
    show(body);
    const QString expected = asCopied(body);
    QTest::keySequence(m_pane, QKeySequence::SelectAll);
    // characterCount() includes the paragraph end that a QTextDocument always has and that can't
    // be selected, hence the -1.
    QCOMPARE(m_pane->textCursor().selectedText().size(), m_pane->document()->characterCount() - 1);

    QCOMPARE(clipboardAfter([this] { QTest::keySequence(m_pane, QKeySequence::Copy); }), expected);
    // The signal is emitted directly, so its handler must return with the menu still open for
    // activePopupWidget() to find it. The selection made above serves this copy too.
    QCOMPARE(clipboardAfter([this] {
                 emit m_pane->customContextMenuRequested(QPoint(10, 10));
                 auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                 QVERIFY(menu);
                 auto* copy = menu->findChild<QAction*>(u"edit-copy"_qs);
                 QVERIFY(copy && copy->isEnabled());
                 copy->trigger();
                 menu->close();
             }),
             expected);
    QVERIFY(!QGuiApplication::clipboard()->mimeData()->hasHtml());
}

void tst_MessagePane::accessibleTextIsTheBody() {
    QFETCH(QByteArray, body);
    show(body);
    const QString expected = asCopied(body);
    QAccessibleInterface* pane = QAccessible::queryAccessibleInterface(m_pane);
    QVERIFY(pane);
    QAccessibleTextInterface* text = pane->textInterface();
    QVERIFY(text);
    QCOMPARE(pane->text(QAccessible::Value), expected);
    QCOMPARE(text->characterCount(), int(expected.size()));
    QCOMPARE(text->text(0, text->characterCount()), expected);

    const int size = int(expected.size());
    const int cut = int(BodyLoader::MaxBlockChars);
    // The offsets lie at the start, on both sides of the block limit, further in and on the last
    // character. They count on a body of more than 3 * cut characters.
    for (int offset : {0, 1, cut - 1, cut, cut + 1, 3 * cut, size / 2, size - 1}) {
        const auto [start, end] = lineAround(expected, offset);
        // -2 is no offset and not the usual -1 for "none" either, so outputs left untouched show
        // up as a failure.
        int s = -2, e = -2;
        QCOMPARE(text->textAtOffset(offset, QAccessible::LineBoundary, &s, &e),
                 expected.mid(start, end - start));
        QCOMPARE(std::pair(s, e), std::pair(start, end));
        QCOMPARE(text->text(offset, offset + 1), expected.mid(offset, 1));

        text->setCursorPosition(offset);
        QCOMPARE(text->cursorPosition(), offset);
        // A selection set through the interface is what a copy gives.
        const int to = std::min(size, offset + 3 * cut);
        // The selection spans up to three block limits, so a break put in by the pane would show
        // in the copy. At size - 1 it is cut to one character.
        text->setSelection(0, offset, to);
        QCOMPARE(text->selectionCount(), 1);
        int from = -1, upTo = -1;
        text->selection(0, &from, &upTo);
        QCOMPARE(std::pair(from, upTo), std::pair(offset, to));
        QCOMPARE(clipboardAfter([this] { QTest::keySequence(m_pane, QKeySequence::Copy); }),
                 expected.mid(offset, to - offset));
    }
    // The loop ends at the end of the text, so the cursor returns to the start before the first
    // character's rectangle is asked for.
    text->setCursorPosition(0);
    QCOMPARE(text->offsetAtPoint(text->characterRect(0).center()), 0);
}

QTEST_MAIN(tst_MessagePane)
#include "tst_messagepane.moc"
