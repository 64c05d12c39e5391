/*
 * Fills a message list from hand-made messages and checks its cells, selection, bold marks and the
 * text in the reading pane. Most tests build a ListFixture, add samples to its collection, call
 * fill, and then read cells through ListRows or click a row. A click travels through rowChosen to
 * showBody, which puts the body into the pane. Large bodies go in by slices over several turns of
 * the event loop, so those tests look at the partial text first and then wait for the loader. Two
 * tests work below the presenter, one on the model alone and one on the loader with a bare pane.
 */
#include "ListRows.h"
#include "Settle.h"
#include "common/Twips.h"
#include "message/CMessages.h"
#include "ui/BodyLoader.h"
#include "ui/MessageListModel.h"
#include "ui/MessageListPresenter.h"
#include "ui/ReadablePane.h"

#include <QHeaderView>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTableView>
#include <QTextBlock>
#include <QtTest>
#include <optional>

namespace {

// Samples are written as brace lists, so the order of the fields matters. The id serves twice: as
// the Message-ID and as the key in the collection.
struct Sample {
    QByteArray from, subject, date, id, body;
};

// Returns a shared message, so a collection that takes it and the rows made from it can hold the
// same object.
CMessages::Ptr makeMessage(const Sample& s) {
    auto m = std::make_shared<CMessage>();
    m->setFrom(s.from);
    m->setSubject(s.subject);
    m->setSendDate(s.date);
    m->setMessageID(s.id);
    m->setMessageBody(s.body);
    return m;
}

// The second sample has no Message-ID and so no key of its own; the third carries markup that has
// to appear as plain characters. Several tests rely on these positions.
const Sample kThree[] = {
    {"Ann <ann@example.org>", "Hello", "Mon, 1 Jan 2024 10:00:00 +0000", "<1@example.org>",
     "First line\r\nSecond\r\n"},
    {"Bob <bob@example.org>", "No id here", "Tue, 2 Jan 2024 11:00:00 +0000", "", "Body without key\r\n"},
    {"Cy <cy@example.org>", "<b>not bold</b>", "Wed, 3 Jan 2024 12:00:00 +0000", "<3@example.org>",
     "<i>plain</i>\r\n\r\nlast\r\n"},
};

void addAll(CMessages& messages, std::initializer_list<Sample> samples) {
    for (const Sample& s : samples)
        messages.Add(makeMessage(s), s.id);
}

// A cell's text inside its isolate marks; the raw text when they are missing.
QString rowText(const QTableView& list, int row, int column) {
    // The first and last characters go when both marks are there: "Hello" between its marks has 7
    // characters, and sliced(1, 5) leaves the word. Without the marks the text comes back
    // unchanged, so a comparison still shows what the cell held.
    const QString text = ListRows::text(&list, row, column);
    if (text.startsWith(QChar(0x2068)) && text.endsWith(QChar(0x2069)))
        return text.sliced(1, text.size() - 2);
    return text;
}

} // namespace

// The list and pane as the main window holds them, clicks wired as it wires them.
class ListFixture {
public:
    ListFixture() : list(&window), pane(&window), view(&list, &pane) {
        pane.setReadOnly(true);
        // The pane changes only through this connection, so a test that clicks also covers the
        // signal.
        QObject::connect(&view, &MessageListPresenter::rowChosen, &view,
                         [this](const QModelIndex& item) { view.showBody(item, messages); });
        window.resize(640, 480);
        list.setGeometry(0, 0, 640, 300);
        pane.setGeometry(0, 300, 640, 180);
        window.show();
    }
    // Clicks with real mouse events in the viewport, so the row must be scrolled into view first.
    // The QVERIFY leaves only this helper: on an invalid row the test is marked failed, but its
    // function goes on.
    void click(int row) {
        const QModelIndex item = ListRows::at(&list, row);
        QVERIFY(item.isValid());
        list.scrollTo(item);
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, ListRows::centre(&list, row));
    }

    // The order of these members matters. The list and the pane are children of the window as well
    // as members; declared after it, they are destroyed first and take themselves off it, so the
    // window does not delete them a second time.
    QWidget window;
    QTableView list;
    QPlainTextEdit pane;
    MessageListPresenter view;
    CMessages messages;
};

class tst_MessageList : public QObject {
    Q_OBJECT
private slots:
    void setUpMakesReportList();
    void refillListsEachMessageOnceInOrder();
    void clickShowsThatBody_data();
    void clickShowsThatBody();
    void eachChoiceShowsTheBodyOnce();
    void refillKeepsSelectionAndPane();
    void headerBytesShownAsLocal8Bit_data();
    void headerBytesShownAsLocal8Bit();
    void invisibleControlsShowAsMarks_data();
    void invisibleControlsShowAsMarks();
    void cellShowsTheFirstCharacters_data();
    void cellShowsTheFirstCharacters();
    void rowsOfGivenMessagesAreBold();
    void clearedListIsFilledAgain();
    void rowsKeepTheirMessages();
    void wholeBodyArrives_data();
    void wholeBodyArrives();
    void otherRowDuringLoadShowsOnlyItsBody();
    void largeTextCutsNoCharacter_data();
    void largeTextCutsNoCharacter();
};

void tst_MessageList::setUpMakesReportList() {
    ListFixture f;
    QCOMPARE(f.list.model()->columnCount(), 3);
    // Widths in twips, converted with twips::px for the comparison, so that no pixel count is
    // fixed here.
    const int widths[] = {1350, 1900, 800};
    const char* captions[] = {"From", "Subject", "Date"};
    for (int c = 0; c < 3; ++c) {
        QCOMPARE(f.list.model()->headerData(c, Qt::Horizontal).toString(), QString::fromLatin1(captions[c]));
        QCOMPARE(f.list.columnWidth(c), twips::px(widths[c]));
        // The role holds a set of flags, so only the left bit is tested and a vertical alignment
        // may stand beside it.
        QVERIFY(f.list.model()->headerData(c, Qt::Horizontal, Qt::TextAlignmentRole).toInt() & Qt::AlignLeft);
    }
    QVERIFY(!f.list.horizontalHeader()->isHidden());
    QCOMPARE(f.list.selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(f.list.selectionBehavior(), QAbstractItemView::SelectRows);
    QVERIFY(!f.list.isSortingEnabled());
    // A list, not a grid: no row numbers, no lines, every row one line high.
    QVERIFY(f.list.verticalHeader()->isHidden());
    QVERIFY(!f.list.showGrid());
    QCOMPARE(f.list.verticalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
}

void tst_MessageList::refillListsEachMessageOnceInOrder() {
    ListFixture f;
    addAll(f.messages, {kThree[0], kThree[1], kThree[2]});
    f.view.fill(f.messages);
    // A second fill from the same collection must add no row, not even for the message without a
    // key, which cannot be recognised by its key.
    f.view.fill(f.messages);

    QCOMPARE(ListRows::count(&f.list), 3);
    for (int row = 0; row < 3; ++row) {
        QCOMPARE(rowText(f.list, row, 0), QString::fromLatin1(kThree[row].from));
        QCOMPARE(rowText(f.list, row, 1), QString::fromLatin1(kThree[row].subject));
        QCOMPARE(rowText(f.list, row, 2), QString::fromLatin1(kThree[row].date));
        QCOMPARE(ListRows::at(&f.list, row).data(MessageListPresenter::KeyRole).toByteArray(),
                 kThree[row].id);
    }

    // A message fetched later is appended once, after the others.
    const Sample late{"Dee <dee@example.org>", "Late", "Thu, 4 Jan 2024", "<4@example.org>", "late\r\n"};
    addAll(f.messages, {late});
    f.view.fill(f.messages);
    f.view.fill(f.messages);
    QCOMPARE(ListRows::count(&f.list), 4);
    QCOMPARE(rowText(f.list, 3, 0), QString::fromLatin1(late.from));
    // The former last row is still in its place, so the new message went after it and not before.
    QCOMPARE(rowText(f.list, 2, 0), QString::fromLatin1(kThree[2].from));
}

void tst_MessageList::clickShowsThatBody_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("shown");
    // Each CR LF of the body shows as a single line break.
    QTest::newRow("keyed") << 0 << "First line\nSecond\n";
    QTest::newRow("no Message-ID") << 1 << "Body without key\n";
    QTest::newRow("markup stays text") << 2 << "<i>plain</i>\n\nlast\n";
}

void tst_MessageList::clickShowsThatBody() {
    QFETCH(int, row);
    QFETCH(QString, shown);
    ListFixture f;
    addAll(f.messages, {kThree[0], kThree[1], kThree[2]});
    f.view.fill(f.messages);
    // Stands in the pane until the click, so a click that loads nothing is noticed.
    f.pane.setPlainText(QStringLiteral("before"));

    f.click(row);
    QCOMPARE(f.list.currentIndex(), ListRows::at(&f.list, row));
    // No waiting here: a small body is in the pane by the time the click returns.
    QCOMPARE(f.pane.toPlainText(), shown);
}

// A press on another row makes it current and the click ends there: one
// load. A click on the current row and a move with the arrow keys load too.
void tst_MessageList::eachChoiceShowsTheBodyOnce() {
    ListFixture f;
    addAll(f.messages, {kThree[0], kThree[1], kThree[2]});
    f.view.fill(f.messages);
    // A second listener beside the fixture's own. It counts the choices, while the fixture's
    // connection loads the body for each of them.
    QList<QModelIndex> chosen;
    QObject::connect(&f.view, &MessageListPresenter::rowChosen, &f.view,
                     [&chosen](const QModelIndex& item) { chosen.append(item); });

    f.click(1);
    QCOMPARE(chosen.count(), 1);
    QCOMPARE(chosen.at(0), ListRows::at(&f.list, 1));
    QCOMPARE(f.pane.toPlainText(), QStringLiteral("Body without key\n"));

    // Replaces the text so that a reload can be seen. Clicking the row that is already current
    // changes no current index, yet it has to count as a choice.
    f.pane.setPlainText(QStringLiteral("scrolled away"));
    f.click(1);
    QCOMPARE(chosen.count(), 2);
    QCOMPARE(f.pane.toPlainText(), QStringLiteral("Body without key\n"));

    // Down goes from row 1 to row 2 and Up goes back, each move adding exactly one choice.
    f.list.setFocus();
    QTest::keyClick(&f.list, Qt::Key_Down);
    QCOMPARE(chosen.count(), 3);
    QCOMPARE(chosen.at(2), ListRows::at(&f.list, 2));
    QCOMPARE(f.pane.toPlainText(), QStringLiteral("<i>plain</i>\n\nlast\n"));
    QTest::keyClick(&f.list, Qt::Key_Up);
    QCOMPARE(chosen.count(), 4);
    QCOMPARE(f.pane.toPlainText(), QStringLiteral("Body without key\n"));
}

void tst_MessageList::refillKeepsSelectionAndPane() {
    ListFixture f;
    addAll(f.messages, {kThree[0], kThree[1]});
    f.view.fill(f.messages);
    f.click(1);
    const QString shown = f.pane.toPlainText();
    QCOMPARE(shown, QStringLiteral("Body without key\n"));
    // A persistent index follows its row while others are inserted. Had fill reset the model, it
    // would have become invalid and the comparison below would fail.
    const QPersistentModelIndex selected = ListRows::at(&f.list, 1);

    addAll(f.messages, {kThree[2]});
    f.view.fill(f.messages);

    QCOMPARE(ListRows::count(&f.list), 3);
    QCOMPARE(f.list.currentIndex(), QModelIndex(selected));
    QCOMPARE(f.list.selectionModel()->selectedRows(), QModelIndexList{selected});
    // The new row must not load anything into the pane or empty it.
    QCOMPARE(f.pane.toPlainText(), shown);
}

void tst_MessageList::headerBytesShownAsLocal8Bit_data() {
    QTest::addColumn<QByteArray>("raw");
    // The byte 0xF6 followed by "r" is not valid UTF-8, while the next row is; the two differ in
    // how a UTF-8 locale decodes them.
    QTest::newRow("Latin-1 byte") << QByteArray("J\xF6rg <j@example.org>");
    QTest::newRow("UTF-8 bytes") << QByteArray("Gr\xC3\xBC\xC3\x9F Gott");
}

void tst_MessageList::headerBytesShownAsLocal8Bit() {
    QFETCH(QByteArray, raw);
    ListFixture f;
    addAll(f.messages, {{raw, raw, raw, "<8@example.org>", raw}});
    f.view.fill(f.messages);
    // Computed with the local encoding at run time, so the expectation follows the locale the test
    // runs in.
    const QString expected = QString::fromLocal8Bit(raw);
    for (int c = 0; c < 3; ++c)
        QCOMPARE(ListRows::text(&f.list, 0, c), QChar(0x2068) + expected + QChar(0x2069));
    f.click(0);
    // The same bytes serve as the body, so cell and pane must decode them alike.
    QCOMPARE(f.pane.toPlainText(), expected);
}

void tst_MessageList::invisibleControlsShowAsMarks_data() {
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("cell"); // between the isolate marks U+2068 and U+2069
    // The override would make "fdp.exe" read as "exe.pdf". As a visible mark in angle brackets it
    // reorders nothing.
    QTest::newRow("right-to-left override")
        << u"Your invoice \u202Efdp.exe"_qs << u"Your invoice \u27E8U+202E\u27E9fdp.exe"_qs;
    QTest::newRow("embeddings, overrides, isolates")
        << u"a\u202Ab\u202Bc\u202Cd\u202De\u2066f\u2067g\u2068h\u2069i"_qs
        << u"a⟨U+202A⟩b⟨U+202B⟩c⟨U+202C⟩d⟨U+202D⟩e⟨U+2066⟩f⟨U+2067⟩g⟨U+2068⟩h⟨U+2069⟩i"_qs;
    QTest::newRow("zero-width and marks")
        << u"pay\u200Bpal\u200C\u200D\u200E\u200F"_qs << u"pay⟨U+200B⟩pal⟨U+200C⟩⟨U+200D⟩⟨U+200E⟩⟨U+200F⟩"_qs;
    QTest::newRow("joiners, BOM, Arabic letter mark")
        << u"\u2060\u2061\u2062\u2063\u2064x\uFEFFy\u061Cz"_qs
        << u"⟨U+2060⟩⟨U+2061⟩⟨U+2062⟩⟨U+2063⟩⟨U+2064⟩x⟨U+FEFF⟩y⟨U+061C⟩z"_qs;
    // Two UTF-16 units but one character, so there must be one mark with its five digits, not a
    // mark for each surrogate.
    QTest::newRow("tag character beyond the BMP") << u"flag\U000E0041"_qs << u"flag⟨U+E0041⟩"_qs;
    // The code is padded to four digits, U+0001; a tab is a control too but is let through.
    QTest::newRow("control byte, tab stays") << u"a\u0001z\tq"_qs << u"a⟨U+0001⟩z\tq"_qs;
    QTest::newRow("line separator") << u"one\u2028two"_qs << u"one⟨U+2028⟩two"_qs;
    // Letters that run from right to left are text, not controls, and must come through without
    // marks.
    QTest::newRow("right-to-left letters stay") << u"שלום 123"_qs << u"שלום 123"_qs;
    QTest::newRow("emoji stays") << u"hi \U0001F600"_qs << u"hi \U0001F600"_qs;
}

void tst_MessageList::invisibleControlsShowAsMarks() {
    QFETCH(QString, header);
    QFETCH(QString, cell);
    ListFixture f;
    // Cells decode header bytes by the local encoding, so these UTF-8 bytes match the expected
    // cells only where that encoding is UTF-8.
    const QByteArray raw = header.toUtf8();
    addAll(f.messages, {{raw, raw, raw, "<bidi@example.org>", "body\r\n"}});
    f.view.fill(f.messages);
    for (int c = 0; c < 3; ++c)
        QCOMPARE(ListRows::text(&f.list, 0, c), QChar(0x2068) + cell + QChar(0x2069));
    // The message keeps its bytes.
    QCOMPARE(MessageListPresenter::messageOf(ListRows::at(&f.list, 0))->Subject(), raw);
}

void tst_MessageList::cellShowsTheFirstCharacters_data() {
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QString>("cell"); // between the isolate marks
    const QString a1024(1024, u'a');
    QTest::newRow("short") << QByteArray("Hello") << u"Hello"_qs;
    // The limit itself: 1024 characters are shown whole, while 1025 give the first 1024 and an
    // ellipsis.
    QTest::newRow("1024 characters") << QByteArray(1024, 'a') << a1024;
    QTest::newRow("1025 characters") << QByteArray(1025, 'a') << a1024 + u'…';
    // The limit counts decoded characters, not bytes: 3000 letters in 6000 bytes still show 1024
    // letters, not 512.
    QTest::newRow("multi-byte characters")
        << QByteArray("\xC3\xBC").repeated(3000) << QString(1024, u'ü') + u'…';
    // After 1023 letters the emoji would take units 1024 and 1025. Cutting at 1024 would leave
    // half a pair, so the cell stops at 1023 and then adds the ellipsis.
    QTest::newRow("pair of surrogates at the cut")
        << QByteArray(1023, 'a') + QByteArray("\xF0\x9F\x98\x80").repeated(5) << QString(1023, u'a') + u'…';
    // Length must not matter to the result: a header of this size gives the same 1024 characters
    // and ellipsis as one just over the limit.
    QTest::newRow("50 MiB") << QByteArray(50 * 1024 * 1024, 'z') << QString(1024, u'z') + u'…';
}

// The message keeps its whole header; the cell shows its beginning.
void tst_MessageList::cellShowsTheFirstCharacters() {
    QFETCH(QByteArray, raw);
    QFETCH(QString, cell);
    ListFixture f;
    addAll(f.messages, {{raw, raw, raw, "<long@example.org>", "body\r\n"}});
    f.view.fill(f.messages);
    for (int c = 0; c < 3; ++c)
        QCOMPARE(ListRows::text(&f.list, 0, c), QChar(0x2068) + cell + QChar(0x2069));
    // Shortening is for display only; the message behind the row still has every byte.
    QCOMPARE(MessageListPresenter::messageOf(ListRows::at(&f.list, 0))->Subject(), raw);
    // Painted whole, as the user sees it.
    f.list.viewport()->repaint();
}

// Marked by message, not by key: a row without a key is bold only when its own
// message is marked, whatever other keyless rows there are.
void tst_MessageList::rowsOfGivenMessagesAreBold() {
    ListFixture f;
    addAll(f.messages, {kThree[0], kThree[1], kThree[2]});
    f.view.fill(f.messages);
    QSignalSpy changed(f.view.model(), &QAbstractItemModel::dataChanged);
    // Item counts from 1 and rows from 0, so Item(2) is row 1, the sample without a key.
    f.view.setMarked({f.messages.Item(2).get()});
    // One marked row means one signal, not one for each of its three columns.
    QCOMPARE(changed.size(), 1);
    for (int c = 0; c < 3; ++c) {
        // An unmarked cell gives no font at all, which leaves the view's own font in use.
        QVERIFY(!ListRows::at(&f.list, 0, c).data(Qt::FontRole).isValid());
        QVERIFY(ListRows::at(&f.list, 1, c).data(Qt::FontRole).value<QFont>().bold());
        QVERIFY(!ListRows::at(&f.list, 2, c).data(Qt::FontRole).isValid());
    }
    // The new set replaces the old one: row 1 loses its bold as row 2 gains it.
    f.view.setMarked({f.messages.Item(3).get()});
    QVERIFY(!ListRows::at(&f.list, 1, 0).data(Qt::FontRole).isValid());
    QVERIFY(ListRows::at(&f.list, 2, 0).data(Qt::FontRole).value<QFont>().bold());
    f.view.setMarked({});
    QVERIFY(!ListRows::at(&f.list, 2, 0).data(Qt::FontRole).isValid());
}

void tst_MessageList::clearedListIsFilledAgain() {
    ListFixture f;
    addAll(f.messages, {kThree[0], kThree[1], kThree[2]});
    f.view.fill(f.messages);
    // Empties the model directly, not through the presenter. The next fill must list everything
    // again and not skip messages because they were listed before.
    f.view.model()->clear();
    f.view.fill(f.messages);
    QCOMPARE(ListRows::count(&f.list), 3);
    QCOMPARE(rowText(f.list, 2, 1), QString::fromLatin1(kThree[2].subject));
}

// Rows hold their messages whatever the collection does later: those the
// collection keeps in blocks (added by value) and those shared with it.
void tst_MessageList::rowsKeepTheirMessages() {
    MessageListModel model;
    // Held in an optional so that the collection can be destroyed while the model lives on.
    std::optional<CMessages> messages(std::in_place);
    constexpr int count = 1200; // beyond one block
    for (int i = 0; i < count; ++i) {
        // Picks rows 7, 507 and 1007 for messages added as shared pointers; the others go in by
        // value. Mixing them covers both ways of storing.
        if (i % 500 == 7) {
            messages->Add(makeMessage({"Shared <s@example.org>", "shared", "", "", ""}), "");
            continue;
        }
        CMessage m;
        m.setSubject("by value " + QByteArray::number(i));
        messages->Add(std::move(m), "");
    }
    model.fill(*messages);
    // Taken before the collection goes and read after it, to show that a pointer handed out
    // earlier stays good too.
    const CMessages::Ptr first = model.messageAt(0);
    // Destroys the collection. From here on only the model and the pointer above keep messages
    // alive.
    messages.reset();
    QCOMPARE(model.rowCount(), count);
    for (int row = 0; row < count; ++row) {
        const CMessages::Ptr m = model.messageAt(row);
        QVERIFY(m);
        QCOMPARE(m->Subject(), row % 500 == 7 ? QByteArray("shared") : "by value " + QByteArray::number(row));
    }
    QCOMPARE(first->Subject(), QByteArray("by value 0"));
    // The row just past the end and a negative row both give a null pointer.
    QVERIFY(!model.messageAt(count));
    QVERIFY(!model.messageAt(-1));
}

namespace {

// A body of several slices: lines of multi-byte text and a lone CR.
QByteArray largeBody() {
    // Each group is 10 bytes, so a line has 8 * 10 + 2 = 82 bytes. The number of lines is rounded
    // down to fit three slices, and the short tail adds a CR without LF.
    const QByteArray line = QByteArray("caf\xc3\xa9 \xe2\x98\x95 ").repeated(8) + "\r\n";
    QByteArray body = line.repeated(3 * BodyLoader::SliceBytes / line.size());
    return body + "lone\rcr\r\nend\r\n";
}

// The yardstick for loading by slices: what a pane shows when it gets the whole decoded body in a
// single call, with Qt's own treatment of line ends.
QString asSetPlainTextShowsIt(const QByteArray& body) {
    QPlainTextEdit reference;
    reference.setPlainText(QString::fromLocal8Bit(body));
    return reference.toPlainText();
}

// The pane's text with the paragraphs of one long line joined again.
QString shownText(const QPlainTextEdit& pane) {
    QString text;
    for (QTextBlock b = pane.document()->begin(); b.isValid(); b = b.next()) {
        // A new paragraph means a line break, except before the first one and where the loader's
        // block state says that the paragraph carries on the line before it.
        if (b != pane.document()->begin() && b.userState() != BodyLoader::ContinuedLine)
            text += QLatin1Char('\n');
        text += b.text();
    }
    // One paragraph may hold several lines, parted by line separators; these count as line breaks
    // too.
    return text.replace(QChar::LineSeparator, QLatin1Char('\n'));
}

} // namespace

void tst_MessageList::wholeBodyArrives_data() {
    QTest::addColumn<QByteArray>("body");
    const qsizetype longer = BodyLoader::SliceBytes + 5; // many paragraphs, two slices
    QTest::newRow("lines over several slices") << largeBody();
    // Four bytes repeated longer / 2 times make a little over two slices, with no space at which
    // the line could be broken.
    QTest::newRow("one line without a space") << QByteArray("QUJD").repeated(longer / 2) + "\r\nend\r\n";
    QTest::newRow("one line of words") << QByteArray("word ").repeated(longer / 2) + "\r\n";
    // The leading "x" moves the characters by one byte, so with a SliceBytes that is a multiple of
    // four the slice end falls inside a character.
    QTest::newRow("one line of four-byte characters")
        << "x" + QByteArray("\xf0\x9f\x98\x80").repeated(BodyLoader::SliceBytes / 2) + "\r\n";
    // Each of these is a UTF-8 continuation byte, so stepping back from a slice end finds no start
    // of a character to cut at.
    QTest::newRow("0xBF bytes") << QByteArray(2 * BodyLoader::SliceBytes + 3, '\xbf');
    QTest::newRow("bare CRs") << QByteArray(2 * BodyLoader::SliceBytes + 3, '\r');
    // The CR is the last byte of the first slice and the LF the first byte of the second. Taken
    // apart they would show as two line breaks. The run of CRs makes the rest long enough.
    QTest::newRow("CR LF across a slice end")
        << QByteArray(BodyLoader::SliceBytes - 1, 'a') + "\r\n" + QByteArray(BodyLoader::SliceBytes, '\r');
    QTest::newRow("NULs") << QByteArray(2 * BodyLoader::SliceBytes + 3, '\0') + "x";
}

void tst_MessageList::wholeBodyArrives() {
    QFETCH(QByteArray, body);
    ListFixture f;
    addAll(f.messages, {{"Big <big@example.org>", "Large", "Thu, 4 Jan 2024", "<big@example.org>", body}});
    f.view.fill(f.messages);

    f.click(0);
    BodyLoader* loader = f.view.pane()->loader();
    // Only the beginning is in when the click returns; the rest needs the event loop, which has
    // not run since.
    QVERIFY(loader->isLoading());
    const QString expected = asSetPlainTextShowsIt(body);
    const QString first = shownText(f.pane);
    QVERIFY(!first.isEmpty());
    // The text so far must be a true beginning of the whole: not empty, not complete, and with
    // nothing wrong at its end.
    QVERIFY(first.size() < expected.size());
    QVERIFY(expected.startsWith(first));

    QTRY_VERIFY(!loader->isLoading());
    QCOMPARE(shownText(f.pane), expected);
    for (QTextBlock b = f.pane.document()->begin(); b.isValid(); b = b.next()) {
        // A block's length includes its paragraph separator, hence the 1 on top.
        QVERIFY(b.length() <= BodyLoader::MaxBlockChars + 1);
        // One separator parts two lines, so a count below MaxBlockLines means at most
        // MaxBlockLines lines in the block.
        QVERIFY(b.text().count(QChar::LineSeparator) < BodyLoader::MaxBlockLines);
    }
    // The view stays at the top while the rest goes in.
    QCOMPARE(f.pane.textCursor().position(), 0);
}

void tst_MessageList::otherRowDuringLoadShowsOnlyItsBody() {
    ListFixture f;
    addAll(
        f.messages,
        {{"Big <big@example.org>", "Large", "Thu, 4 Jan 2024", "<big@example.org>", largeBody()}, kThree[0]});
    f.view.fill(f.messages);
    f.click(0);
    // The second click proves something only if it comes while the large body is still going in.
    QVERIFY(f.view.pane()->loader()->isLoading());
    f.click(1);
    // The small body is in at once and the big one's turns are called off.
    QCOMPARE_SETTLED(!f.view.pane()->loader()->isLoading(), f.pane.toPlainText(),
                     QStringLiteral("First line\nSecond\n"));
}

void tst_MessageList::largeTextCutsNoCharacter_data() {
    QTest::addColumn<QString>("atCut"); // what straddles the end of the first slice
    QTest::newRow("character outside the BMP") << QStringLiteral("\U0001F600");
    QTest::newRow("CR LF") << QStringLiteral("\r\n");
}

// Decoded text goes in as a QString, by the same slices as a raw body.
void tst_MessageList::largeTextCutsNoCharacter() {
    QFETCH(QString, atCut);
    // SliceBytes - 1 letters leave one place in the first slice, so the two units of atCut would
    // fall on either side of its end.
    const QString text = QString(BodyLoader::SliceBytes - 1, u'a') + atCut +
                         QString(BodyLoader::SliceBytes, u'b') + u"\r\nend"_qs;
    QPlainTextEdit pane;
    QPlainTextEdit reference;
    reference.setPlainText(text);
    const QString expected = reference.toPlainText();
    auto* loader = new BodyLoader(&pane);
    loader->show(text);
    QVERIFY(loader->isLoading());
    const QString first = shownText(pane);
    // The first part must end before or after the whole pair: a high surrogate or a CR at its end
    // would mean that the pair was cut.
    QVERIFY(!first.back().isHighSurrogate());
    QVERIFY(!first.endsWith(u'\r'));
    QVERIFY(expected.startsWith(first));
    QTRY_VERIFY(!loader->isLoading());
    QCOMPARE(shownText(pane), expected);
}

QTEST_MAIN(tst_MessageList)
#include "tst_messagelist.moc"
