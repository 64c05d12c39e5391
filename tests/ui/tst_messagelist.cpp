#include "common/Twips.h"
#include "message/CMessages.h"
#include "ui/BodyLoader.h"
#include "ui/MessageListView.h"

#include <QHeaderView>
#include <QPlainTextEdit>
#include <QTreeWidget>
#include <QtTest>

namespace {

struct Spec {
    QByteArray from, subject, date, id, body;
};

CMessages::Ptr makeMessage(const Spec& s) {
    auto m = std::make_shared<CMessage>();
    m->setFrom(s.from);
    m->setSubject(s.subject);
    m->setSendDate(s.date);
    m->setMessageID(s.id);
    m->setMessageBody(s.body);
    return m;
}

const Spec kThree[] = {
    {"Ann <ann@example.org>", "Hello", "Mon, 1 Jan 2024 10:00:00 +0000", "<1@example.org>",
     "First line\r\nSecond\r\n"},
    {"Bob <bob@example.org>", "No id here", "Tue, 2 Jan 2024 11:00:00 +0000", "", "Body without key\r\n"},
    {"Cy <cy@example.org>", "<b>not bold</b>", "Wed, 3 Jan 2024 12:00:00 +0000", "<3@example.org>",
     "<i>plain</i>\r\n\r\nlast\r\n"},
};

void addAll(CMessages& messages, std::initializer_list<Spec> specs) {
    for (const Spec& s : specs)
        messages.Add(makeMessage(s), s.id);
}

QString rowText(const QTreeWidget& list, int row, int column) {
    return list.topLevelItem(row)->text(column);
}

} // namespace

// The list and pane as the main window holds them, clicks wired as it wires them.
class ListFixture {
public:
    ListFixture() : list(&window), pane(&window) {
        MessageListView::setUp(&list);
        pane.setReadOnly(true);
        QObject::connect(&list, &QTreeWidget::itemClicked, &list,
                         [this](QTreeWidgetItem* item) { MessageListView::showBody(item, messages, &pane); });
        window.resize(640, 480);
        list.setGeometry(0, 0, 640, 300);
        pane.setGeometry(0, 300, 640, 180);
        window.show();
    }
    void click(int row) {
        QTreeWidgetItem* item = list.topLevelItem(row);
        QVERIFY(item);
        list.scrollToItem(item);
        const QRect r = list.visualItemRect(item);
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, r.center());
    }

    QWidget window;
    QTreeWidget list;
    QPlainTextEdit pane;
    CMessages messages;
};

class tst_MessageList : public QObject {
    Q_OBJECT
private slots:
    void setUpMakesReportList();
    void refillListsEachMessageOnceInOrder();
    void clickShowsThatBody_data();
    void clickShowsThatBody();
    void refillKeepsSelectionAndPane();
    void headerBytesShownAsLocal8Bit_data();
    void headerBytesShownAsLocal8Bit();
    void clearedListIsFilledAgain();
    void largeBodyGoesInBySlices_data();
    void largeBodyGoesInBySlices();
    void otherRowDuringLoadShowsOnlyItsBody();
    void largeTextCutsNoCharacter_data();
    void largeTextCutsNoCharacter();
};

void tst_MessageList::setUpMakesReportList() {
    ListFixture f;
    QCOMPARE(f.list.columnCount(), 3);
    const int widths[] = {1350, 1900, 800};
    const char* captions[] = {"From", "Subject", "Date"};
    for (int c = 0; c < 3; ++c) {
        QCOMPARE(f.list.headerItem()->text(c), QString::fromLatin1(captions[c]));
        QCOMPARE(f.list.columnWidth(c), twips::px(widths[c]));
        QVERIFY(f.list.headerItem()->textAlignment(c) & Qt::AlignLeft);
    }
    QVERIFY(!f.list.isHeaderHidden());
    QCOMPARE(f.list.selectionMode(), QAbstractItemView::SingleSelection);
    QVERIFY(!f.list.isSortingEnabled());
    QVERIFY(!f.list.rootIsDecorated());
}

void tst_MessageList::refillListsEachMessageOnceInOrder() {
    ListFixture f;
    addAll(f.messages, {kThree[0], kThree[1], kThree[2]});
    MessageListView::fill(&f.list, f.messages);
    MessageListView::fill(&f.list, f.messages);

    QCOMPARE(f.list.topLevelItemCount(), 3);
    for (int row = 0; row < 3; ++row) {
        QCOMPARE(rowText(f.list, row, 0), QString::fromLatin1(kThree[row].from));
        QCOMPARE(rowText(f.list, row, 1), QString::fromLatin1(kThree[row].subject));
        QCOMPARE(rowText(f.list, row, 2), QString::fromLatin1(kThree[row].date));
        QCOMPARE(f.list.topLevelItem(row)->data(0, MessageListView::KeyRole).toByteArray(), kThree[row].id);
    }

    // A message fetched later is appended once, after the others.
    const Spec late{"Dee <dee@example.org>", "Late", "Thu, 4 Jan 2024", "<4@example.org>", "late\r\n"};
    addAll(f.messages, {late});
    MessageListView::fill(&f.list, f.messages);
    MessageListView::fill(&f.list, f.messages);
    QCOMPARE(f.list.topLevelItemCount(), 4);
    QCOMPARE(rowText(f.list, 3, 0), QString::fromLatin1(late.from));
    QCOMPARE(rowText(f.list, 2, 0), QString::fromLatin1(kThree[2].from));
}

void tst_MessageList::clickShowsThatBody_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("shown");
    QTest::newRow("keyed") << 0 << "First line\nSecond\n";
    QTest::newRow("no Message-ID") << 1 << "Body without key\n";
    QTest::newRow("markup stays text") << 2 << "<i>plain</i>\n\nlast\n";
}

void tst_MessageList::clickShowsThatBody() {
    QFETCH(int, row);
    QFETCH(QString, shown);
    ListFixture f;
    addAll(f.messages, {kThree[0], kThree[1], kThree[2]});
    MessageListView::fill(&f.list, f.messages);
    f.pane.setPlainText(QStringLiteral("before"));

    f.click(row);
    QCOMPARE(f.list.currentItem(), f.list.topLevelItem(row));
    QCOMPARE(f.pane.toPlainText(), shown);
    QCOMPARE(f.pane.document()->blockCount(), int(shown.count(QLatin1Char('\n'))) + 1);
}

void tst_MessageList::refillKeepsSelectionAndPane() {
    ListFixture f;
    addAll(f.messages, {kThree[0], kThree[1]});
    MessageListView::fill(&f.list, f.messages);
    f.click(1);
    const QString shown = f.pane.toPlainText();
    QCOMPARE(shown, QStringLiteral("Body without key\n"));
    QTreeWidgetItem* selected = f.list.topLevelItem(1);

    addAll(f.messages, {kThree[2]});
    MessageListView::fill(&f.list, f.messages);

    QCOMPARE(f.list.topLevelItemCount(), 3);
    QCOMPARE(f.list.currentItem(), selected);
    QCOMPARE(f.list.selectedItems(), QList<QTreeWidgetItem*>{selected});
    QCOMPARE(f.pane.toPlainText(), shown);
}

void tst_MessageList::headerBytesShownAsLocal8Bit_data() {
    QTest::addColumn<QByteArray>("raw");
    QTest::newRow("Latin-1 byte") << QByteArray("J\xF6rg <j@example.org>");
    QTest::newRow("UTF-8 bytes") << QByteArray("Gr\xC3\xBC\xC3\x9F Gott");
    QTest::newRow("control byte") << QByteArray("a\x01z");
}

void tst_MessageList::headerBytesShownAsLocal8Bit() {
    QFETCH(QByteArray, raw);
    ListFixture f;
    addAll(f.messages, {{raw, raw, raw, "<8@example.org>", raw}});
    MessageListView::fill(&f.list, f.messages);
    const QString expected = QString::fromLocal8Bit(raw);
    for (int c = 0; c < 3; ++c)
        QCOMPARE(rowText(f.list, 0, c), expected);
    f.click(0);
    QCOMPARE(f.pane.toPlainText(), expected);
}

void tst_MessageList::clearedListIsFilledAgain() {
    ListFixture f;
    addAll(f.messages, {kThree[0], kThree[1], kThree[2]});
    MessageListView::fill(&f.list, f.messages);
    f.list.clear();
    MessageListView::fill(&f.list, f.messages);
    QCOMPARE(f.list.topLevelItemCount(), 3);
    QCOMPARE(rowText(f.list, 2, 1), QString::fromLatin1(kThree[2].subject));
}

namespace {

// A body of several slices: lines of multi-byte text, a lone CR, and one
// line far longer than a slice, so slices also end away from a line end.
QByteArray largeBody(bool longLine) {
    QByteArray body;
    const QByteArray line = QByteArray("caf\xc3\xa9 \xe2\x98\x95 ").repeated(8) + "\r\n";
    while (body.size() < 3 * BodyLoader::SliceBytes)
        body += line;
    body += "lone\rcr\r\n";
    if (longLine)
        body += QByteArray("\xc3\xa9").repeated(BodyLoader::SliceBytes) + "x\r\n\r\n";
    return body + "end\r\n";
}

QString asSetPlainTextShowsIt(const QByteArray& body) {
    QPlainTextEdit reference;
    reference.setPlainText(QString::fromLocal8Bit(body));
    return reference.toPlainText();
}

} // namespace

void tst_MessageList::largeBodyGoesInBySlices_data() {
    QTest::addColumn<bool>("longLine");
    QTest::newRow("short lines") << false;
    QTest::newRow("a line longer than a slice") << true;
}

void tst_MessageList::largeBodyGoesInBySlices() {
    QFETCH(bool, longLine);
    ListFixture f;
    const QByteArray body = largeBody(longLine);
    addAll(f.messages, {{"Big <big@example.org>", "Large", "Thu, 4 Jan 2024", "<big@example.org>", body}});
    MessageListView::fill(&f.list, f.messages);

    f.click(0);
    BodyLoader* loader = BodyLoader::of(&f.pane);
    QVERIFY(loader->isLoading());
    const QString expected = asSetPlainTextShowsIt(body);
    const QString first = f.pane.toPlainText();
    QVERIFY(!first.isEmpty());
    QVERIFY(first.size() < expected.size());
    QVERIFY(expected.startsWith(first));

    QTRY_VERIFY(!loader->isLoading());
    QCOMPARE(f.pane.toPlainText(), expected);
    QCOMPARE(f.pane.document()->blockCount(), int(expected.count(QLatin1Char('\n'))) + 1);
    // The view stays at the top while the rest goes in.
    QCOMPARE(f.pane.textCursor().position(), 0);
}

void tst_MessageList::otherRowDuringLoadShowsOnlyItsBody() {
    ListFixture f;
    addAll(f.messages,
           {{"Big <big@example.org>", "Large", "Thu, 4 Jan 2024", "<big@example.org>", largeBody(false)},
            kThree[0]});
    MessageListView::fill(&f.list, f.messages);
    f.click(0);
    QVERIFY(BodyLoader::of(&f.pane)->isLoading());
    f.click(1);
    QVERIFY(!BodyLoader::of(&f.pane)->isLoading());
    QTest::qWait(50);
    QCOMPARE(f.pane.toPlainText(), QStringLiteral("First line\nSecond\n"));
}

void tst_MessageList::largeTextCutsNoCharacter_data() {
    QTest::addColumn<QString>("atCut"); // what straddles the end of the first slice
    QTest::newRow("character outside the BMP") << QStringLiteral("\U0001F600");
    QTest::newRow("CR LF") << QStringLiteral("\r\n");
}

// Decoded text goes in as a QString, by the same slices as a raw body.
void tst_MessageList::largeTextCutsNoCharacter() {
    QFETCH(QString, atCut);
    const QString text = QString(BodyLoader::SliceBytes - 1, u'a') + atCut +
                         QString(BodyLoader::SliceBytes, u'b') + u"\r\nend"_qs;
    QPlainTextEdit pane;
    QPlainTextEdit reference;
    reference.setPlainText(text);
    BodyLoader* loader = BodyLoader::of(&pane);
    loader->show(text);
    QVERIFY(loader->isLoading());
    const QString first = pane.toPlainText();
    QVERIFY(!first.back().isHighSurrogate());
    QVERIFY(reference.toPlainText().startsWith(first));
    QTRY_VERIFY(!loader->isLoading());
    QCOMPARE(pane.toPlainText(), reference.toPlainText());
    QCOMPARE(pane.document()->blockCount(), reference.document()->blockCount());
}

QTEST_MAIN(tst_MessageList)
#include "tst_messagelist.moc"
