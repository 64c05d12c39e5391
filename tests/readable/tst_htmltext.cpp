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
}

void TestHtmlText::toText() {
    QFETCH(QString, html);
    QFETCH(QString, text);

    // Any fetch of a remote part would knock here.
    QTcpServer trap;
    QVERIFY(trap.listen(QHostAddress::LocalHost));
    html.replace(u"%PORT%"_qs, QString::number(trap.serverPort()));

    QCOMPARE(ReadableMessage::htmlToText(html), text);
    QVERIFY(!trap.waitForNewConnection(0));
}

QTEST_GUILESS_MAIN(TestHtmlText)
#include "tst_htmltext.moc"
