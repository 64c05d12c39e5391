/*
 * Checks how raw mail turns into a readable sender, subject, date, text and attachment list. The
 * rows build whole messages with mail(), and decodes() loads each into a CMessage, then compares
 * the results of headersOf() and contentOf(). Two further slots check that reading leaves the
 * message bytes untouched, and that a message filled through its setters is decoded as well.
 */
#include "readable/ReadableMessage.h"

#include <QTest>
#include <QTimeZone>

namespace {

// Header lines, then the body; CR LF line ends as the session delivers them.
QByteArray mail(const QByteArrayList& headers, const QByteArray& body) {
    // The last header gets its line end here, followed by the empty line that separates headers
    // from body, so callers pass headers without line ends.
    return headers.join("\r\n") + "\r\n\r\n" + body;
}

// Flattens each attachment to "name|type|size" so that a whole list compares as strings, in order.
// A part without a name starts with the bar, as in "|image/png|7".
QStringList shown(const QList<ReadableMessage::Attachment>& attachments) {
    QStringList out;
    for (const auto& a : attachments)
        out << QStringLiteral("%1|%2|%3").arg(a.name, a.mimeType).arg(a.size);
    return out;
}

const QByteArray kMime = "MIME-Version: 1.0";
const QByteArray kFrom = "From: Ann <ann@example.org>";
const QByteArray kDate = "Date: Mon, 1 Jan 2024 10:00:00 +0000";

// The same instant as kDate; rows with other spellings of that date compare against it too.
const QDateTime kJan1 = QDateTime(QDate(2024, 1, 1), QTime(10, 0), QTimeZone::utc());

// Takes the bare boundary and adds the leading dashes itself. The line end before a boundary
// belongs to the delimiter, so the plain part decodes to "Plain café" with no newline after it.
QByteArray alternative(const QByteArray& boundary) {
    return "--" + boundary +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: "
           "quoted-printable\r\n\r\n"
           "Plain caf=C3=A9\r\n--" +
           boundary + "\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>HTML twin</p>\r\n--" + boundary +
           "--\r\n";
}

} // namespace

class TestReadableMessage : public QObject {
    Q_OBJECT
private slots:
    void decodes_data();
    void decodes();
    void leavesMessageAsItWas();
    void headersOfFieldsSetByHand();
};

void TestReadableMessage::decodes_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QDateTime>("date"); // invalid: none
    QTest::addColumn<QString>("readable");
    QTest::addColumn<QStringList>("attachments");

    // In the headers =E9 is é and an underscore is a space. In the body the "=" at the line end is
    // a soft break, so "Gr=FC=DFe=" and "!" join to "Grüße!", and the final CR LF becomes a single
    // LF.
    QTest::newRow("Q form, ISO-8859-1, body quoted-printable")
        << mail({kMime, "From: =?ISO-8859-1?Q?Ren=E9e?= <r@example.org>",
                 "Subject: =?ISO-8859-1?Q?Gr=FC=DFe_aus_K=F6ln?=", kDate,
                 "Content-Type: text/plain; charset=ISO-8859-1",
                 "Content-Transfer-Encoding: quoted-printable"},
                "Gr=FC=DFe=\r\n!\r\n")
        << u"Renée <r@example.org>"_qs << u"Grüße aus Köln"_qs << kJan1 << u"Grüße!\n"_qs << QStringList();
    QTest::newRow("common broken dates: two-digit year, no weekday comma")
        << mail({kFrom, "Subject: d", "Date: Mon 1 Jan 24 10:00:00 GMT"}, "x\r\n")
        << u"Ann <ann@example.org>"_qs << u"d"_qs << kJan1 << u"x\n"_qs << QStringList();
    // The preamble before the first boundary must not show up in the text, and the HTML twin is
    // not listed as an attachment.
    QTest::newRow("multipart/alternative: plain chosen")
        << mail({kMime, kFrom, "Subject: alt", kDate, "Content-Type: multipart/alternative; boundary=\"b1\""},
                "Preamble.\r\n" + alternative("b1"))
        << u"Ann <ann@example.org>"_qs << u"alt"_qs << kJan1 << u"Plain café"_qs << QStringList();
    QTest::newRow("HTML only: its text")
        << mail({kMime, kFrom, "Subject: html", kDate, "Content-Type: text/html; charset=utf-8"},
                "<p>Hello <b>there</b></p>\r\n")
        << u"Ann <ann@example.org>"_qs << u"html"_qs << kJan1 << u"Hello there"_qs << QStringList();
    // The text comes from the alternative two levels down. The PDF's 20 base64 characters give 15
    // bytes. The second name is joined from two pieces, "Gr%FC" in ISO-8859-1 and a plain
    // "sse.txt", and comes from Content-Type because the disposition has no filename. That part is
    // text/plain, yet its disposition makes it an attachment: "Hi=" and "!" join to 3 bytes.
    QTest::newRow("nested multipart/mixed, two RFC 2231 names")
        << mail({kMime, kFrom, "Subject: files", kDate, "Content-Type: multipart/mixed; boundary=outer"},
                "--outer\r\nContent-Type: multipart/mixed; boundary=inner\r\n\r\n"
                "--inner\r\nContent-Type: multipart/alternative; boundary=alt\r\n\r\n" +
                    alternative("alt") +
                    "--inner\r\nContent-Type: application/pdf\r\n"
                    "Content-Disposition: attachment; filename*=UTF-8''%E2%82%AC%20rates.pdf\r\n"
                    "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQKJeLjz9MK\r\n--inner--\r\n"
                    "--outer\r\nContent-Type: text/plain; name*0*=ISO-8859-1''Gr%FC; name*1=\"sse.txt\"\r\n"
                    "Content-Disposition: attachment\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
                    "Hi=\r\n!\r\n--outer--\r\n")
        << u"Ann <ann@example.org>"_qs << u"files"_qs << kJan1 << u"Plain café"_qs
        << QStringList{u"€ rates.pdf|application/pdf|15"_qs, u"Grüsse.txt|text/plain|3"_qs};
    // Leftover characters still count: 15 of them give the 11 bytes of "Hello World", and 10 give
    // 7 whole bytes with the spare bits dropped. The image has neither name nor disposition and is
    // still listed.
    QTest::newRow("base64 without its padding")
        << mail({kMime, kFrom, "Subject: pad", kDate, "Content-Type: multipart/mixed; boundary=p"},
                "--p\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: "
                "base64\r\n\r\nSGVsbG8gV29ybGQ\r\n"
                "--p\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: "
                "base64\r\n\r\niVBORw0KGg\r\n--p--\r\n")
        << u"Ann <ann@example.org>"_qs << u"pad"_qs << kJan1 << u"Hello World"_qs
        << QStringList{u"|image/png|7"_qs};
    // With no boundary there is nothing to split at, so the part headers stay visible in the text.
    // Line ends become LF, and the last one is not kept here, unlike in the rows without MIME
    // headers.
    QTest::newRow("multipart without boundary: body as is")
        << mail({kMime, kFrom, "Subject: nob", kDate, "Content-Type: multipart/mixed"},
                "--x\r\nContent-Type: text/plain\r\n\r\nhello\r\n--x--\r\n")
        << u"Ann <ann@example.org>"_qs << u"nob"_qs << kJan1
        << u"--x\nContent-Type: text/plain\n\nhello\n--x--"_qs << QStringList();
    // Encoded words are a header form, so one in the body stays as typed. The missing Date header
    // gives no date.
    QTest::newRow("no MIME headers: body as is")
        << mail({"From: ann@example.org", "Subject: plain"},
                "Just text =?UTF-8?B?eA==?=\r\n\r\nline three\r\n")
        << u"ann@example.org"_qs << u"plain"_qs << QDateTime()
        << u"Just text =?UTF-8?B?eA==?=\n\nline three\n"_qs << QStringList();
    // A date that cannot be read leaves the date empty but does not spoil the sender, subject or
    // text.
    QTest::newRow("broken date") << mail({kFrom, "Subject: d", "Date: sometime next week"}, "x\r\n")
                                 << u"Ann <ann@example.org>"_qs << u"d"_qs << QDateTime() << u"x\n"_qs
                                 << QStringList();
    // EST is five hours behind UTC, so 10:00 becomes 15:00 UTC.
    QTest::newRow("date with a named zone")
        << mail({kFrom, "Subject: d", "Date: Mon, 1 Jan 2024 10:00:00 EST"}, "x\r\n")
        << u"Ann <ann@example.org>"_qs << u"d"_qs
        << QDateTime(QDate(2024, 1, 1), QTime(15, 0), QTimeZone::utc()) << u"x\n"_qs << QStringList();
    // The whole message is one image: it is listed as an attachment, with 12 base64 characters
    // less one of padding giving 8 bytes, and a fixed note stands in for the text.
    QTest::newRow("no text part") << mail({kMime, kFrom, "Subject: pic", kDate, "Content-Type: image/png",
                                           "Content-Transfer-Encoding: base64"},
                                          "iVBORw0KGgo=\r\n")
                                  << u"Ann <ann@example.org>"_qs << u"pic"_qs << kJan1
                                  << ReadableMessage::noTextNote() << QStringList{u"|image/png|8"_qs};
}

void TestReadableMessage::decodes() {
    QFETCH(QByteArray, text);
    QFETCH(QString, sender);
    QFETCH(QString, subject);
    QFETCH(QDateTime, date);
    QFETCH(QString, readable);
    QFETCH(QStringList, attachments);

    CMessage m;
    m.CreateFromText(text);
    const ReadableMessage::Headers h = ReadableMessage::headersOf(m);
    QCOMPARE(h.sender, sender);
    QCOMPARE(h.subject, subject);
    // An invalid date in the row means that the optional must be empty. This check returns on a
    // mismatch, so the dereference below cannot hit an empty optional.
    QCOMPARE(h.date.has_value(), date.isValid());
    if (date.isValid())
        QCOMPARE(*h.date, date);
    const ReadableMessage::Content c = ReadableMessage::contentOf(m);
    QCOMPARE(c.text, readable);
    QCOMPARE(shown(c.attachments), attachments);
}

// Both the subject and the body are encoded forms of "Hi", so a decoder that wrote its result back
// into the message would change the bytes compared below.
void TestReadableMessage::leavesMessageAsItWas() {
    const QByteArray text = mail({kMime, kFrom, "Subject: =?UTF-8?B?SGk=?=", kDate,
                                  "Content-Type: text/plain", "Content-Transfer-Encoding: base64"},
                                 "SGk=\r\n");
    CMessage m;
    m.CreateFromText(text);
    // Taken before the two reads, whose results are dropped: only their effect on the message
    // matters here.
    const QByteArray body = m.MessageBody();
    ReadableMessage::headersOf(m);
    ReadableMessage::contentOf(m);
    QCOMPARE(m.MessageText(), text);
    QCOMPARE(m.MessageBody(), body);
    QCOMPARE(m.Subject(), QByteArray("=?UTF-8?B?SGk=?="));
}

// A record filled by its setters has no header block: its own fields are read.
void TestReadableMessage::headersOfFieldsSetByHand() {
    CMessage m;
    m.setFrom("=?UTF-8?Q?Zo=C3=AB?= <z@example.org>");
    m.setSubject("=?UTF-8?Q?na=C3=AFve?=");
    m.setSendDate("Tue, 2 Jan 2024 08:30:00 +0130");
    const ReadableMessage::Headers h = ReadableMessage::headersOf(m);
    QCOMPARE(h.sender, u"Zoë <z@example.org>"_qs);
    QCOMPARE(h.subject, u"naïve"_qs);
    QVERIFY(h.date);
    // +0130 is 90 minutes, or 5400 seconds. QDateTime compares instants and would not notice a
    // lost offset, so it is checked separately; 08:30 less 1:30 is 07:00 UTC.
    QCOMPARE(h.date->offsetFromUtc(), 5400);
    QCOMPARE(h.date->toUTC(), QDateTime(QDate(2024, 1, 2), QTime(7, 0), QTimeZone::utc()));
}

QTEST_GUILESS_MAIN(TestReadableMessage)
#include "tst_readablemessage.moc"
