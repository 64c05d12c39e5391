/*
 * Checks that HTML mail becomes plain text without a network fetch. Each row pairs HTML with its
 * expected text, and the test slot converts it while a local TCP server listens for a connection.
 * The deeply nested rows pin down where conversion stops and the note that then ends the text.
 */
#include "readable/HtmlText.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTest>

class TestHtmlText : public QObject {
    Q_OBJECT
private slots:
    void toText_data();
    void toText();
};

void TestHtmlText::toText_data() {
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("text");

    QTest::newRow("no script, no image, no fetch")
        << u"<html><head><title>Title</title><script>document.write('head script')</script>\r\n"
           "<style>p { color: red }</style></head><body>\r\n"
           "<p>Hello <b>there</b>,\r\n  friend</p><img src=\"http://127.0.0.1:%PORT%/pixel.png\">"
           "<script>alert('body script')</script><ul><li>one</li><li>two &amp; three</li></ul>"
           "<div>Bye<br>now</div></body></html>\r\n"_qs
        << u"Hello there, friend\n\n- one\n- two & three\n\nBye\nnow"_qs;
    // Deeper than libxml2's limit of 256 levels: the text says where it stopped.
    const auto nested = [](int depth, const QString& open, const QString& close) {
        return u"<html><body>before\n"_qs + open.repeated(depth) + u"deep"_qs + close.repeated(depth) +
               u"after</body></html>"_qs;
    };
    const QString stopped =
        u"\n\n(The rest of this HTML part is not shown: from line 257 of its source on, it is "
        "nested deeper than 256 levels.)"_qs;
    QTest::newRow("nested 255 deep") << nested(255, u"<span>\n"_qs, u"</span>"_qs) << u"before deepafter"_qs;
    QTest::newRow("nested 5000 deep")
        << nested(5000, u"<span>\n"_qs, u"</span>"_qs) << u"before"_qs + stopped;
    QTest::newRow("nested 5000 deep, never closed")
        << nested(5000, u"<span>\n"_qs, QString()) << u"before"_qs + stopped;
    QTest::newRow("nested 100000 deep, closed by other tags")
        << nested(100000, u"<b>\n"_qs, u"</i>"_qs) << u"before"_qs + stopped;
}

void TestHtmlText::toText() {
    QFETCH(QString, html);
    QFETCH(QString, text);

    // Any fetch of a remote part would knock here.
    QTcpServer trap;
    QVERIFY(trap.listen(QHostAddress::LocalHost));
    // Must follow listen(), which picks the port. Only the first row holds the placeholder; the
    // others pass through unchanged.
    html.replace(u"%PORT%"_qs, QString::number(trap.serverPort()));

    QCOMPARE(ReadableMessage::htmlToText(html), text);
    // A wait of 0 ms does not block: it only picks up a connection already made during the
    // conversion.
    QVERIFY(!trap.waitForNewConnection(0));
}

QTEST_GUILESS_MAIN(TestHtmlText)
#include "tst_htmltext.moc"
