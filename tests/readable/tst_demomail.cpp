/*
 * Reads sample mails from the source tree, parses them with CMessage and checks what
 * ReadableMessage makes of them. The raw message goes through headersOf for sender, subject and
 * date, and through contentOf for the text and the attachments.
 */
#include "readable/ReadableMessage.h"

#include <QFile>
#include <QTest>

// The MIME messages of the demo mailbox decode to what their own text says
// they show: a broken sample would make the decoded view seem to do nothing.
class TestDemoMail : public QObject {
    Q_OBJECT
private slots:
    void decodes_data();
    void decodes();
};

void TestDemoMail::decodes_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("textStart");
    QTest::addColumn<QStringList>("attachments");
    QTest::newRow("encoded words, quoted-printable and HTML")
        << "4.eml" << u"Zo\u00eb M\u00fcller <zoe@demo.quillmere.test>"_qs
        << u"Gr\u00fc\u00dfe aus Z\u00fcrich \u2615"_qs
        << u"Gr\u00fc\u00dfe aus Z\u00fcrich!\n\nThis message is MIME: its sender and subject are encoded words"_qs
        << QStringList();
    QTest::newRow("base64 attachment")
        << "5.eml" << u"Lin\u00e9a Svensson <linea@demo.quillmere.test>"_qs
        << u"The picture you asked for \U0001F5BC"_qs << u"Here is the picture, attached in base64."_qs
        << QStringList{u"sunset.png image/png"_qs};
}

void TestDemoMail::decodes() {
    QFETCH(QString, file);
    QFETCH(QString, sender);
    QFETCH(QString, subject);
    QFETCH(QString, textStart);
    QFETCH(QStringList, attachments);
    // The directory comes from an environment variable. If it is unset, the path starts at
    // /scripts, the open fails and the message shows the path that was tried.
    QFile f(qEnvironmentVariable("QUILLMERE_SOURCE_DIR") + "/scripts/demo-mail/" + file);
    QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(f.fileName()));
    // As the demo server hands it over: CR LF line ends.
    QByteArray text = f.readAll().replace("\n", "\r\n");
    CMessage m;
    // The parser needs CR LF CR LF between headers and body, so text with bare LF line ends would
    // make this call throw.
    m.CreateFromText(text);
    const ReadableMessage::Headers h = ReadableMessage::headersOf(m);
    QCOMPARE(h.sender, sender);
    QCOMPARE(h.subject, subject);
    QVERIFY(h.date.has_value());
    const ReadableMessage::Content c = ReadableMessage::contentOf(m);
    // Compares the beginning alone, so the rest of a sample can be reworded; on failure the whole
    // decoded text is printed.
    QVERIFY2(c.text.startsWith(textStart), qPrintable(c.text));
    QStringList listed;
    for (const ReadableMessage::Attachment& a : c.attachments) {
        // Joins name and type with a space, the form the rows use, as in "sunset.png image/png".
        listed << a.name + u' ' + a.mimeType;
        QVERIFY(a.size > 100);
    }
    QCOMPARE(listed, attachments);
}

QTEST_GUILESS_MAIN(TestDemoMail)
#include "tst_demomail.moc"
