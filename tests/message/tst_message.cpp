/*
 * Checks CMessage, which splits raw mail text into a header block, a body and named fields, and
 * CMessages, an ordered collection reached by 1-based position or by a key that ignores letter
 * case. Tables of getter and setter pointers let one loop cover many properties, and marker values
 * reveal which of them a parse touched. Refused calls are captured as ObjectError values, so a
 * test can compare the error and then confirm that nothing changed. The later tests mix messages
 * held by shared pointer with messages moved in by value, and check that items, copies and
 * extracted bytes outlast edits, removals and the collection itself.
 */
#include "message/CMessages.h"
#include "message/ObjectError.h"

#include <QTest>
#include <functional>
#include <optional>

namespace {

// Couples the getter and setter of one property as member pointers, called as (m.*f.get)(). The
// name labels failures and is also the key that createFromText looks up in a row's expected
// fields, so rows must use the property name, such as "SendDate", and not the header name "Date".
struct FieldAccess {
    const char* name;
    QByteArray (CMessage::*get)() const;
    void (CMessage::*set)(const QByteArray&);
};

// The sixteen header fields, in their declared order.
const FieldAccess kHeaderFields[] = {
    {"ReturnPath", &CMessage::ReturnPath, &CMessage::setReturnPath},
    {"Received", &CMessage::Received, &CMessage::setReceived},
    {"SendDate", &CMessage::SendDate, &CMessage::setSendDate},
    {"MessageID", &CMessage::MessageID, &CMessage::setMessageID},
    {"MessageTo", &CMessage::MessageTo, &CMessage::setMessageTo},
    {"From", &CMessage::From, &CMessage::setFrom},
    {"Subject", &CMessage::Subject, &CMessage::setSubject},
    {"ReplyTo", &CMessage::ReplyTo, &CMessage::setReplyTo},
    {"Sender", &CMessage::Sender, &CMessage::setSender},
    {"CC", &CMessage::CC, &CMessage::setCC},
    {"BCC", &CMessage::BCC, &CMessage::setBCC},
    {"InReplyTo", &CMessage::InReplyTo, &CMessage::setInReplyTo},
    {"References", &CMessage::References, &CMessage::setReferences},
    {"Keywords", &CMessage::Keywords, &CMessage::setKeywords},
    {"Comments", &CMessage::Comments, &CMessage::setComments},
    {"Encrypted", &CMessage::Encrypted, &CMessage::setEncrypted},
};

// The order matters: partsStayIndependentOfText uses the same index for this table and for its
// list of parsed values, which runs whole text, body, headers.
const FieldAccess kTextFields[] = {
    {"MessageText", &CMessage::MessageText, &CMessage::setMessageText},
    {"MessageBody", &CMessage::MessageBody, &CMessage::setMessageBody},
    {"Headers", &CMessage::Headers, &CMessage::setHeaders},
};

// Marks a field the parser must leave alone; never produced by a message.
QByteArray untouched(const char* field) {
    return QByteArray("<untouched ") + field + '>';
}

// Meant to run before the parse under test, so that whatever the parse leaves alone still reads as
// its marker. Run afterwards, it would overwrite the results, the three text properties included.
void fillAllFields(CMessage& m) {
    for (const FieldAccess& f : kHeaderFields)
        (m.*f.set)(untouched(f.name));
    for (const FieldAccess& f : kTextFields)
        (m.*f.set)(untouched(f.name));
}

// Runs the call and hands back a copy of the ObjectError it threw, which outlives the catch block,
// or nullopt if the call returned normally. Exceptions of other types pass through and fail the
// test.
std::optional<ObjectError> errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const ObjectError& e) {
        return e;
    }
    return std::nullopt;
}

using Fields = QHash<QByteArray, QByteArray>;

// The message is never parsed and gets no Message-ID, so a key it is added under can't coincide
// with an id of its own. parsedMessage builds the opposite case.
CMessages::Ptr messageWithSubject(const QByteArray& subject) {
    auto m = std::make_shared<CMessage>();
    m->setSubject(subject);
    return m;
}

// Walks the collection with its iterators rather than Item(), so comparing the result checks
// iteration order and the number of items together.
QByteArrayList subjectsOf(const CMessages& c) {
    QByteArrayList out;
    for (const CMessages::Ptr& m : c)
        out << m->Subject();
    return out;
}

} // namespace

// Holds no fields: the tests build their own messages and collections, so none depends on what an
// earlier one left behind.
class tst_Message : public QObject {
    Q_OBJECT

private slots:
    void fieldsStartEmptyAndKeepWhatIsSet();
    void partsStayIndependentOfText_data();
    void partsStayIndependentOfText();
    void partsOutliveAndIgnoreTheirSource_data();
    void partsOutliveAndIgnoreTheirSource();
    void createFromText_data();
    void createFromText();
    void missingBlankLineFailsAndChangesNothing_data();
    void missingBlankLineFailsAndChangesNothing();
    void secondTextKeepsWhatItLacks();
    void unlistedFieldsFollowTheirText();
    void collection();
    void collectionOfMany();
    void keyByMessageIdOutlivesChanges_data();
    void keyByMessageIdOutlivesChanges();
    void manyKeysByMessageId();
    void messagesGivenByValue();
    void removalsKeepEachMessageAlive();
};

void tst_Message::fieldsStartEmptyAndKeepWhatIsSet() {
    CMessage m;
    for (const FieldAccess& f : kHeaderFields)
        QVERIFY2((m.*f.get)().isEmpty(), f.name);
    for (const FieldAccess& f : kTextFields)
        QVERIFY2((m.*f.get)().isEmpty(), f.name);
    QCOMPARE(m.Size(), 0);

    // Distinct values in every field catch two properties sharing one store.
    fillAllFields(m);
    for (const FieldAccess& f : kHeaderFields)
        QCOMPARE((m.*f.get)(), untouched(f.name));
    for (const FieldAccess& f : kTextFields)
        QCOMPARE((m.*f.get)(), untouched(f.name));
    // Size follows MessageText alone, not the sum of the parts: here "<untouched MessageText>"
    // gives 11 + 11 + 1 = 23.
    QCOMPARE(m.Size(), untouched("MessageText").size());

    // The stored value is a copy: changing the argument afterwards changes nothing.
    QByteArray value("abc");
    m.setSubject(value);
    value[0] = 'X';
    QCOMPARE(m.Subject(), QByteArray("abc"));
}

void tst_Message::partsStayIndependentOfText_data() {
    QTest::addColumn<int>("changed"); // index into kTextFields
    // One row for each of the three entries of kTextFields, named after the property that the row
    // changes.
    for (int i = 0; i < 3; ++i)
        QTest::newRow(kTextFields[i].name) << i;
}

void tst_Message::partsStayIndependentOfText() {
    QFETCH(int, changed);
    const QByteArray text("Subject: s\r\n\r\nbody");
    const QByteArray parsed[] = {text, "body", "Subject: s"};

    // Straight after parsing, and once more after the other setters ran.
    for (int round = 0; round < 2; ++round) {
        CMessage m;
        m.CreateFromText(text);
        // Round 1 sets the other two properties to the very bytes they were parsed as. The
        // expected values therefore hold for both rounds, while in the second one those parts come
        // from setters instead of from the parse.
        if (round == 1) {
            for (int i = 0; i < 3; ++i) {
                if (i != changed)
                    (m.*kTextFields[i].set)(parsed[i]);
            }
        }
        (m.*kTextFields[changed].set)("new");
        for (int i = 0; i < 3; ++i)
            QCOMPARE((m.*kTextFields[i].get)(), i == changed ? QByteArray("new") : parsed[i]);
        // When the text itself is changed to "new", Size must drop from 18 to 3; when the body or
        // the headers change, it stays 18.
        QCOMPARE(m.Size(), m.MessageText().size());
    }
}

void tst_Message::partsOutliveAndIgnoreTheirSource_data() {
    QTest::addColumn<int>("kind");
    QTest::newRow("tight array") << 0;
    QTest::newRow("array with spare capacity") << 1;
    QTest::newRow("raw data") << 2;
}

// The parts may share bytes with the text and with the caller's array; whatever
// anyone writes afterwards must reach only the array written to.
void tst_Message::partsOutliveAndIgnoreTheirSource() {
    QFETCH(int, kind);
    const QByteArray expected("Subject: s\r\n\r\nbody text");
    // A buffer separate from any QByteArray, so the raw-data row can overwrite the bytes behind
    // the array it parsed.
    std::vector<char> raw(expected.begin(), expected.end());
    QByteArray source;
    // The three sources differ in who owns the bytes: an array of exact size, one with 64 KiB
    // reserved behind a short text, and one that only points into raw. fromRawData copies nothing,
    // so in the last case the message has to secure its own bytes during the parse.
    if (kind == 0)
        source = QByteArray(expected.constData(), expected.size());
    else if (kind == 1)
        (source = expected).reserve(1 << 16);
    else
        source = QByteArray::fromRawData(raw.data(), qsizetype(raw.size()));

    // Kept on the heap so that the message can be destroyed halfway through while arrays taken
    // from it are still in use.
    auto m = std::make_unique<CMessage>();
    m->CreateFromText(source);
    // The caller reuses its buffer.
    source.fill('x');
    // Qt gives a raw-data array its own copy before writing to it, so filling source leaves raw as
    // it was. Only this second fill reaches the bytes that the raw-data row handed to the parser.
    std::fill(raw.begin(), raw.end(), 'y');
    QCOMPARE(m->MessageText(), expected);
    QCOMPARE(m->MessageBody(), QByteArray("body text"));
    // qstrcmp reads up to the first NUL, so this also proves that the returned array is terminated
    // right after its last byte. The comparison before it goes by size and would not notice stray
    // bytes following.
    QCOMPARE(qstrcmp(m->MessageBody().constData(), "body text"), 0);

    // A reader changing its copy changes nothing in the message.
    QByteArray body = m->MessageBody();
    body[0] = 'B';
    body.append(" and more");
    QByteArray text = m->MessageText();
    // Cuts "text" off the end, which is where the body's bytes lie if the two share storage.
    text.chop(4);
    QCOMPARE(m->MessageBody(), QByteArray("body text"));
    QCOMPARE(m->MessageText(), expected);

    // The body stays whole when the text goes, and can then grow in place.
    m->setMessageText(QByteArray());
    // Taken before the message is destroyed, so from the reset on this array alone must keep its
    // bytes alive.
    body = m->MessageBody();
    m.reset();
    // Growing at both ends writes past and before the original bytes, which would show up if the
    // array still pointed into the middle of a larger text.
    body.append("!");
    body.prepend('<');
    QCOMPARE(body, QByteArray("<body text!"));
    QCOMPARE(qstrcmp(body.constData(), "<body text!"), 0);
}

// A row gives the text, the header block without the CR LF CR LF that ends it, the body after
// those four bytes, and the expected fields. A property missing from the last column is expected
// to keep its marker.
void tst_Message::createFromText_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<Fields>("fields"); // the fields that must change; all others stay as they were

    QTest::newRow("two headers, one-word body")
        << QByteArray("Subject: Hello there\r\nFrom: Ann <ann@example.org>\r\n\r\nWord")
        << QByteArray("Subject: Hello there\r\nFrom: Ann <ann@example.org>") << QByteArray("Word")
        << Fields{{"Subject", "Hello there"}, {"From", "Ann <ann@example.org>"}};
    // Header names match in any letter case, and the value may start right after the colon. A
    // header without a property of its own stays in the block but sets nothing.
    QTest::newRow("capitals without space, X-Mailer ignored")
        << QByteArray("SUBJECT:Hi\r\nX-Mailer: Mailer 1.0\r\n\r\nb")
        << QByteArray("SUBJECT:Hi\r\nX-Mailer: Mailer 1.0") << QByteArray("b") << Fields{{"Subject", "Hi"}};
    // With the blank line at offset 0 the header block is empty, and a line in the body that looks
    // like a header must not be parsed.
    QTest::newRow("starts with the blank line")
        << QByteArray("\r\n\r\nSubject: in the body\r\n") << QByteArray()
        << QByteArray("Subject: in the body\r\n") << Fields{};
    QTest::newRow("second To wins") << QByteArray("To: first@example.org\r\nTo: second@example.org\r\n\r\n")
                                    << QByteArray("To: first@example.org\r\nTo: second@example.org")
                                    << QByteArray() << Fields{{"MessageTo", "second@example.org"}};
    // A header that is present but empty counts as found: it sets its field to an empty value
    // instead of leaving the old one. "CC:" followed only by spaces trims down to the same result.
    QTest::newRow("empty Date") << QByteArray("Date:\r\nCC:    \r\n\r\nx") << QByteArray("Date:\r\nCC:    ")
                                << QByteArray("x") << Fields{{"SendDate", ""}, {"CC", ""}};
    // The space belongs to the name, so "Subject " does not match and the field keeps its marker.
    QTest::newRow("space before colon")
        << QByteArray("Subject : x\r\n\r\nb") << QByteArray("Subject : x") << QByteArray("b") << Fields{};
    // Trimming stops at the first byte that is not a space, at either end. "  \t Tabbed \t  "
    // loses two spaces on each side and keeps both tabs together with the spaces inside them.
    QTest::newRow("only spaces trimmed, tabs kept")
        << QByteArray("Subject:  \t Tabbed \t  \r\nFrom:\tann\r\n\r\n")
        << QByteArray("Subject:  \t Tabbed \t  \r\nFrom:\tann") << QByteArray()
        << Fields{{"Subject", "\t Tabbed \t"}, {"From", "\tann"}};
    // Continuation lines are not joined to the value. The leading space also keeps " from" from
    // matching, so From retains its marker.
    QTest::newRow("folded Subject keeps its first line")
        << QByteArray("Subject: first part\r\n second part\r\n from: folded@example.org\r\n\r\nb")
        << QByteArray("Subject: first part\r\n second part\r\n from: folded@example.org") << QByteArray("b")
        << Fields{{"Subject", "first part"}};
    // Three spellings of one header; the last line also has three spaces before its value and two
    // after it, which must be trimmed.
    const QByteArray received = "Received: from a by b; Mon, 21 Dec 2026\r\nreceived: from c by d\r\n"
                                "RECEIVED:   from e by f; Tue, 22 Dec 2026 03:59:15 +0000  \r\nSubject: s";
    QTest::newRow("Received from the last line")
        << QByteArray(received + "\r\n\r\nb") << received << QByteArray("b")
        << Fields{{"Received", "from e by f; Tue, 22 Dec 2026 03:59:15 +0000"}, {"Subject", "s"}};
    const QByteArray sixteen =
        "return-path: <rp@example.org>\r\nReceived: r\r\nDate: Tue, 22 Dec 2026 03:59:15 +0000\r\n"
        "Message-ID: <id@example.org>\r\nTo: to@example.org\r\nFrom: \"A: B\" <a@example.org>\r\n"
        "Subject: Re: re: x\r\nReply-To: rt@example.org\r\nSender: se@example.org\r\nCc: cc@example.org\r\n"
        "Bcc: bcc@example.org\r\nIn-Reply-To: <p@example.org>\r\nReferences: <q@example.org>\r\n"
        "Keywords: k1, k2\r\nComments: c\r\nEncrypted: e";
    // Values such as "Re: re: x" and a quoted "A: B" contain further colons, so a line must be cut
    // at its first colon only. No marker survives in this row, which also proves that every header
    // name reaches its own property.
    QTest::newRow("all sixteen names, first colon only")
        << QByteArray(sixteen + "\r\n\r\nb") << sixteen << QByteArray("b")
        << Fields{{"ReturnPath", "<rp@example.org>"},
                  {"Received", "r"},
                  {"SendDate", "Tue, 22 Dec 2026 03:59:15 +0000"},
                  {"MessageID", "<id@example.org>"},
                  {"MessageTo", "to@example.org"},
                  {"From", "\"A: B\" <a@example.org>"},
                  {"Subject", "Re: re: x"},
                  {"ReplyTo", "rt@example.org"},
                  {"Sender", "se@example.org"},
                  {"CC", "cc@example.org"},
                  {"BCC", "bcc@example.org"},
                  {"InReplyTo", "<p@example.org>"},
                  {"References", "<q@example.org>"},
                  {"Keywords", "k1, k2"},
                  {"Comments", "c"},
                  {"Encrypted", "e"}};
    // A name must match from its first byte to the colon: one letter more, one letter less or a
    // prefix sets nothing. A line with an empty name and a line without a colon are passed over
    // without an error.
    QTest::newRow("near names match nothing")
        << QByteArray("Subjects: a\r\nsubjec: b\r\nX-Subject: c\r\nMessage-Id : d\r\n: e\r\nno colon\r\n\r\n")
        << QByteArray("Subjects: a\r\nsubjec: b\r\nX-Subject: c\r\nMessage-Id : d\r\n: e\r\nno colon")
        << QByteArray() << Fields{};
    // A lone CR or LF is part of the value. In "c\r\r\n" the first CR stays and the following CR
    // LF ends the line, giving "a\rb\nc\r". The second blank line belongs to the body.
    QTest::newRow("split only at CR LF, first blank line only")
        << QByteArray("Subject: a\rb\nc\r\r\nFrom: f\r\n\r\nline 1\r\n\r\nline 2\r\n")
        << QByteArray("Subject: a\rb\nc\r\r\nFrom: f") << QByteArray("line 1\r\n\r\nline 2\r\n")
        << Fields{{"Subject", "a\rb\nc\r"}, {"From", "f"}};
    // Built with '\0' as a separate char, because a literal taken as a C string would end there.
    // The header block is 12 bytes, "Subject: " plus a, NUL and b, and the body is a single NUL.
    const QByteArray withNul = QByteArray("Subject: a") + '\0' + "b\r\n\r\n" + '\0';
    QTest::newRow("NUL bytes kept") << withNul << withNul.left(withNul.indexOf("\r\n")) << QByteArray(1, '\0')
                                    << Fields{{"Subject", QByteArray("a") + '\0' + "b"}};

    // 16-bit positions are not a limit: a colon beyond character 32767, a value
    // and a header block longer than that.
    const QByteArray longName(40000, 'n');
    const QByteArray longValue(70000, 'v');
    // The first colon sits at offset 40000, and the From line starts beyond offset 110000. Finding
    // "after" there shows that positions are still right once the long value has been passed.
    const QByteArray longHeaders = longName + ": ignored\r\n" + "Subject: " + longValue + "\r\nFrom: after";
    QTest::newRow("colon beyond 32767") << longHeaders + "\r\n\r\nbody" << longHeaders << QByteArray("body")
                                        << Fields{{"Subject", longValue}, {"From", "after"}};
}

void tst_Message::createFromText() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, headers);
    QFETCH(QByteArray, body);
    QFETCH(Fields, fields);

    CMessage m;
    // The markers have to be in place before the parse; without them a field wrongly set to empty
    // would look the same as one left alone.
    fillAllFields(m);
    m.CreateFromText(text);

    QCOMPARE(m.MessageText(), text);
    QCOMPARE(m.Headers(), headers);
    QCOMPARE(m.MessageBody(), body);
    QCOMPARE(m.Size(), text.size());
    for (const FieldAccess& f : kHeaderFields) {
        const QByteArray expected = fields.value(f.name, untouched(f.name));
        // Compared by hand so that a failure names the property. Cutting both sides to 80 bytes
        // keeps the 70000-byte value out of the message.
        if ((m.*f.get)() != expected)
            QFAIL(qPrintable(QStringLiteral("%1 is \"%2\", expected \"%3\"")
                                 .arg(f.name, QString::fromLatin1((m.*f.get)().left(80)),
                                      QString::fromLatin1(expected.left(80)))));
    }
}

void tst_Message::missingBlankLineFailsAndChangesNothing_data() {
    QTest::addColumn<QByteArray>("text");
    // None of these texts contains CR LF CR LF in one piece, the only thing accepted as the end of
    // the headers. Some come close: "cut short" has three of the four bytes, and "CR CR LF LF" has
    // all four in another order.
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("headers only") << QByteArray("Subject: x\r\nFrom: y\r\n");
    QTest::newRow("cut short") << QByteArray("Subject: x\r\n\r");
    QTest::newRow("bare LF") << QByteArray("Subject: x\n\nbody");
    QTest::newRow("CR CR LF LF") << QByteArray("Subject: x\r\r\n\nbody");
    QTest::newRow("CR CR CR LF") << QByteArray("Subject: x\r\r\r\nbody\r\n");
    // A line holding just a space is not blank: the space separates the two CR LF pairs.
    QTest::newRow("white space in the blank line") << QByteArray("Subject: x\r\n \r\nbody");
}

void tst_Message::missingBlankLineFailsAndChangesNothing() {
    QFETCH(QByteArray, text);
    const QByteArray before("Subject: before\r\nReceived: r\r\n\r\nold body");

    // Once filled by the parser and once by the setters: both must survive.
    for (bool bySetters : {false, true}) {
        CMessage m;
        if (bySetters)
            fillAllFields(m);
        else
            m.CreateFromText(before);
        // Snapshot of nineteen values, header fields first and text properties after them. The
        // checks below count i through the tables in the same order, so the two pairs of loops
        // must stay aligned.
        QList<QByteArray> fieldsBefore;
        for (const FieldAccess& f : kHeaderFields)
            fieldsBefore << (m.*f.get)();
        for (const FieldAccess& f : kTextFields)
            fieldsBefore << (m.*f.get)();
        const qsizetype sizeBefore = m.Size();

        const std::optional<ObjectError> e = errorOf([&] { m.CreateFromText(text); });
        QVERIFY(e);
        QCOMPARE(e->number, -2147220891);
        // The same 32 bits as the decimal above: 0x80040265 is 2147746405 unsigned, and less
        // 4294967296 that is -2147220891.
        QCOMPARE(e->number, qint32(0x80040265u));
        QCOMPARE(e->source, QStringLiteral("CMessage.CreateFromText"));
        QCOMPARE(e->description, QStringLiteral("Invalid message format"));

        int i = 0;
        for (const FieldAccess& f : kHeaderFields)
            QCOMPARE((m.*f.get)(), fieldsBefore.at(i++));
        for (const FieldAccess& f : kTextFields)
            QCOMPARE((m.*f.get)(), fieldsBefore.at(i++));
        QCOMPARE(m.Size(), sizeBefore);
    }
}

// Header values of a first text outlive a second text and a new MessageText.
void tst_Message::secondTextKeepsWhatItLacks() {
    // Header fields add up over several parses: a header missing from the newer text leaves the
    // older value standing. Text, header block and body are replaced as a whole each time.
    CMessage m;
    m.CreateFromText("From: first\r\nSubject: one\r\n\r\nbody one");
    m.CreateFromText("Subject: two\r\nDate: today\r\n\r\nbody two");
    QCOMPARE(m.From(), QByteArray("first"));
    QCOMPARE(m.Subject(), QByteArray("two"));
    QCOMPARE(m.FromView(), QByteArrayView("first"));
    // Replacing the text parses nothing and must not disturb the values already read, even where a
    // view refers to bytes of the earlier text.
    m.setMessageText("something else");
    QCOMPARE(m.SubjectView(), QByteArrayView("two"));
    QCOMPARE(m.SendDate(), QByteArray("today"));
    QCOMPARE(m.Headers(), QByteArray("Subject: two\r\nDate: today"));
    QCOMPARE(m.MessageBody(), QByteArray("body two"));
    m.setSubject("three");
    QCOMPARE(m.SubjectView(), QByteArrayView("three"));
    // This text has no Subject, so the value from the setter stays. It does have an empty body,
    // which replaces "body two".
    m.CreateFromText("From: last\r\n\r\n");
    QCOMPARE(m.Subject(), QByteArray("three"));
    QCOMPARE(m.From(), QByteArray("last"));
    QCOMPARE(m.MessageBody(), QByteArray());
    QCOMPARE(m.MessageText(), QByteArray("From: last\r\n\r\n"));
}

// The fields a list does not show are read from the header block when asked
// for: a second text, a new MessageText and a copy must not change them.
void tst_Message::unlistedFieldsFollowTheirText() {
    CMessage m;
    m.CreateFromText("Message-ID: <one@x>\r\nCc: c1\r\nTo: t1\r\nTo: t2\r\n\r\nbody");
    // Reading the field here, before the next parse, and again after it checks that the last To
    // line wins both times.
    QCOMPARE(m.MessageTo(), QByteArray("t2"));
    m.CreateFromText("Cc: c2\r\n\r\nbody two");
    // The id comes from the first text, whose header block has been replaced by now, so its value
    // must have been carried over.
    QCOMPARE(m.MessageID(), QByteArray("<one@x>"));
    QCOMPARE(m.CC(), QByteArray("c2"));
    QCOMPARE(m.MessageTo(), QByteArray("t2"));
    QCOMPARE(m.Keywords(), QByteArray());
    m.setMessageText("Cc: not parsed\r\n\r\n");
    QCOMPARE(m.CC(), QByteArray("c2"));
    QCOMPARE(m.Headers(), QByteArray("Cc: c2"));
    // Headers can be set apart from the fields. The copy must report "mine" as its headers and
    // still find c2 as its CC, which "mine" does not contain.
    m.setHeaders("mine");

    CMessage copy(m);
    m.setCC("changed");
    m.CreateFromText("Bcc: b\r\n\r\n");
    QCOMPARE(copy.CC(), QByteArray("c2"));
    QCOMPARE(copy.MessageID(), QByteArray("<one@x>"));
    QCOMPARE(copy.Headers(), QByteArray("mine"));
    QCOMPARE(copy.MessageBody(), QByteArray("body two"));
    QCOMPARE(copy.MessageText(), QByteArray("Cc: not parsed\r\n\r\n"));
    QCOMPARE(m.CC(), QByteArray("changed"));
    QCOMPARE(m.BCC(), QByteArray("b"));
    QCOMPARE(m.Headers(), QByteArray("Bcc: b"));
    // Assignment must replace values the copy already had, so its CC goes from c2 to changed. The
    // id from the very first text has to come along too.
    copy = m;
    QCOMPARE(copy.CC(), QByteArray("changed"));
    QCOMPARE(copy.MessageID(), QByteArray("<one@x>"));
}

// Many keys: the index grows, and a removal in the middle keeps every key on its message.
void tst_Message::collectionOfMany() {
    // Every seventh message is keyless, so positions and keys don't run in step. Keys are added as
    // "<Id-", removed as "<id-" and looked up as "<ID-", so letter case is tested at each stage.
    CMessages c;
    constexpr int count = 5000;
    for (int i = 0; i < count; ++i)
        c.Add(messageWithSubject(QByteArray::number(i)),
              i % 7 == 0 ? QByteArray() : "<Id-" + QByteArray::number(i) + ">");
    QCOMPARE(c.Count(), count);
    c.Remove(QByteArray("<id-2500>"));
    // Positions start at 1, so this removes the message with subject 9. It lies before the one
    // removed by key, whose absence therefore doesn't shift it.
    c.Remove(10);
    QCOMPARE(c.Count(), count - 2);
    for (int i = 1; i < count; ++i) {
        if (i % 7 == 0)
            continue;
        const QByteArray key = "<ID-" + QByteArray::number(i) + ">";
        QCOMPARE(c.Contains(key), i != 2500 && i != 9);
        if (i != 2500 && i != 9)
            QCOMPARE(c.Item(key)->Subject(), QByteArray::number(i));
    }
    // Two removals move the last message, subject 4999, from position 5000 to 4998.
    QCOMPARE(c.Item(count - 2)->Subject(), QByteArray::number(count - 1));
}

void tst_Message::collection() {
    CMessages c;
    QCOMPARE(c.Count(), 0);
    const CMessages::Ptr a = messageWithSubject("a");
    const CMessages::Ptr b = messageWithSubject("b");
    const CMessages::Ptr k = messageWithSubject("keyless");
    const CMessages::Ptr d = messageWithSubject("d");
    c.Add(a, "<A@Example.org>");
    c.Add(b, "<b@example.org>");
    // An empty key means no key: the message is reachable by position or iteration, and
    // Contains("") stays false.
    c.Add(k, "");
    c.Add(d, "<d@example.org>");
    QCOMPARE(c.Count(), 4);
    QCOMPARE(subjectsOf(c), (QByteArrayList{"a", "b", "keyless", "d"}));
    QCOMPARE(c.Item(1), a);
    QCOMPARE(c.Item(3), k);
    QCOMPARE(c.Item(4), d);
    QCOMPARE(c.Item("<a@example.ORG>"), a);
    QVERIFY(c.Contains("<B@EXAMPLE.ORG>"));
    QVERIFY(!c.Contains(""));
    QVERIFY(!c.Contains("<c@example.org>"));

    // Every refusal names its error and leaves the collection as it was.
    struct Refusal {
        // One call that must be refused, with a label for failures and the expected error number:
        // 457 for a key already in use, 5 for a position or key that finds nothing. The calls
        // capture c by reference and run later in the loop, so they act on the same four messages.
        const char* what;
        std::function<void()> call;
        qint32 number;
    };
    const Refusal refusals[] = {
        {"Add key differing in case", [&] { c.Add(messageWithSubject("dup"), "<a@EXAMPLE.org>"); }, 457},
        {"Add same key", [&] { c.Add(messageWithSubject("dup"), "<d@example.org>"); }, 457},
        {"Item 0", [&] { c.Item(0); }, 5},
        {"Item -1", [&] { c.Item(-1); }, 5},
        {"Item Count+1", [&] { c.Item(5); }, 5},
        {"Item unknown key", [&] { c.Item("<c@example.org>"); }, 5},
        {"Item empty key", [&] { c.Item(QByteArray()); }, 5},
        {"Remove 0", [&] { c.Remove(0); }, 5},
        {"Remove Count+1", [&] { c.Remove(5); }, 5},
        {"Remove unknown key", [&] { c.Remove("<c@example.org>"); }, 5},
    };
    for (const Refusal& r : refusals) {
        const std::optional<ObjectError> e = errorOf(r.call);
        QVERIFY2(e, r.what);
        QVERIFY2(e->number == r.number, r.what);
        QVERIFY2(!e->description.isEmpty(), r.what);
        // Checked after each refusal, so a call that throws but has already added or removed
        // something is caught at that row.
        QCOMPARE(c.Count(), 4);
        QCOMPARE(subjectsOf(c), (QByteArrayList{"a", "b", "keyless", "d"}));
    }

    // Removing the first moves everything up, and the keys follow their messages.
    c.Remove(1);
    QCOMPARE(c.Count(), 3);
    QCOMPARE(c.Item(1), b);
    QCOMPARE(c.Item("<B@example.org>"), b);
    QCOMPARE(c.Item("<d@example.org>"), d);
    QVERIFY(!c.Contains("<a@example.org>"));
    QCOMPARE(errorOf([&] { c.Item("<a@example.org>"); })->number, 5);
    // The removed key is free again.
    const CMessages::Ptr a2 = messageWithSubject("a2");
    c.Add(a2, "<a@example.org>");
    // A message added under a freed key goes to the end; it doesn't take back the position of the
    // one removed.
    QCOMPARE(c.Item(4), a2);

    c.Remove("<B@EXAMPLE.ORG>");
    QCOMPARE(subjectsOf(c), (QByteArrayList{"keyless", "d", "a2"}));
    QCOMPARE(c.Item("<d@example.org>"), d);
    QCOMPARE(c.Item("<a@example.org>"), a2);
    // The list is keyless, d, a2 at this point, so this removes d. Its key must go as well,
    // although the removal went by position.
    c.Remove(2);
    QCOMPARE(subjectsOf(c), (QByteArrayList{"keyless", "a2"}));
    QCOMPARE(c.Item("<a@example.org>"), a2);
    QVERIFY(!c.Contains("<d@example.org>"));

    // The collection shares the messages it holds.
    a2->setSubject("changed");
    QCOMPARE(c.Item(2)->Subject(), QByteArray("changed"));
}

namespace {

// Builds a message whose Message-ID comes from parsing, which lets tests add it under a key equal
// to its own id.
CMessages::Ptr parsedMessage(const QByteArray& id, const QByteArray& subject) {
    auto m = std::make_shared<CMessage>();
    m->CreateFromText("Message-ID: " + id + "\r\nSubject: " + subject + "\r\n\r\nBody\r\n");
    return m;
}

} // namespace

void tst_Message::keyByMessageIdOutlivesChanges_data() {
    QTest::addColumn<std::function<void(CMessage&)>>("change");
    QTest::addColumn<QByteArray>("idAfter"); // MessageID() of the held message afterwards
    // Builds a fresh message at each call, since one row moves out of it. The rows capture this
    // lambda by value because they run after this function has returned.
    const auto other = [] { return parsedMessage("<other@example.org>", "other"); };
    QTest::newRow("setMessageID") << std::function<void(CMessage&)>([](CMessage& m) {
        m.setMessageID("<new@example.org>");
    }) << QByteArray("<new@example.org>");
    QTest::newRow("CreateFromText") << std::function<void(CMessage&)>([](CMessage& m) {
        m.CreateFromText("Message-ID: <new@example.org>\r\n\r\nx\r\n");
    }) << QByteArray("<new@example.org>");
    // The new text names another id, but setting the text doesn't parse it, so the message keeps
    // the id it had.
    QTest::newRow("setMessageText keeps the parsed values")
        << std::function<void(CMessage&)>(
               [](CMessage& m) { m.setMessageText("Message-ID: <new@example.org>\r\n\r\nx\r\n"); })
        << QByteArray("<held@example.org>");
    QTest::newRow("copy assigned over it")
        << std::function<void(CMessage&)>([other](CMessage& m) { m = *other(); })
        << QByteArray("<other@example.org>");
    QTest::newRow("move assigned over it")
        << std::function<void(CMessage&)>([other](CMessage& m) { m = std::move(*other()); })
        << QByteArray("<other@example.org>");
    // Moves out of the same message twice. The second move must still find everything, so a move
    // has to leave its source complete.
    QTest::newRow("moved from: copied, not emptied") << std::function<void(CMessage&)>([](CMessage& m) {
        CMessage taken(std::move(m));
        QCOMPARE(taken.MessageID(), QByteArray("<held@example.org>"));
        CMessage assigned;
        assigned = std::move(m);
        QCOMPARE(assigned.Subject(), QByteArray("held"));
    }) << QByteArray("<held@example.org>");
}

// The collection reads a key that is the message's own Message-ID from the
// message; whatever is done to the message later, the key it was added under
// stays its key, in every collection holding it.
void tst_Message::keyByMessageIdOutlivesChanges() {
    QFETCH(std::function<void(CMessage&)>, change);
    QFETCH(QByteArray, idAfter);
    CMessages first, second;
    const CMessages::Ptr held = parsedMessage("<held@example.org>", "held");
    first.Add(parsedMessage("<before@example.org>", "before"), "<before@example.org>");
    first.Add(held, held->MessageID());
    // One message in two collections: the first has the id exactly as the message spells it, the
    // second a different spelling. The change that follows happens while both hold it.
    second.Add(held, "<HELD@example.org>"); // another spelling: a key of its own
    change(*held);
    QCOMPARE(held->MessageID(), idAfter);
    for (CMessages* c : {&first, &second}) {
        QCOMPARE(c->Item("<Held@Example.org>"), held);
        // The old key must still block a duplicate after the message's own id has changed. A
        // lookup that compared against the current id would let this one in.
        QCOMPARE(errorOf([&] { c->Add(messageWithSubject("dup"), "<held@example.org>"); })->number, 457);
        QVERIFY(!c->Contains("<new@example.org>") && !c->Contains("<other@example.org>"));
    }
    // A copy is in no collection: it takes a key by its own Message-ID.
    const auto copy = std::make_shared<CMessage>(*held);
    CMessages third;
    // The copy goes in under its present id, idAfter, and not under the key that the original was
    // added with.
    third.Add(copy, copy->MessageID());
    QCOMPARE(third.Item(idAfter), copy);
    // Removes "before", so held moves from position 2 to 1, and its key must follow although its
    // id may no longer match.
    first.Remove(1);
    QCOMPARE(first.Item("<held@example.org>"), held);
    QCOMPARE(first.Item(1), held);
}

// Keys by Message-ID in bulk: growth, a removal in the middle, letter case.
void tst_Message::manyKeysByMessageId() {
    CMessages c;
    constexpr int count = 3000;
    for (int i = 0; i < count; ++i) {
        const CMessages::Ptr m =
            parsedMessage("<Msg-" + QByteArray::number(i) + "@Example.org>", QByteArray::number(i));
        c.Add(m, i % 5 == 0 ? QByteArray() : m->MessageID());
    }
    // Message 1001 has a key, as 1001 is no multiple of 5. The next line removes position 3, which
    // is the message numbered 2, so the loop expects these two and the keyless fifths to be
    // missing.
    c.Remove(QByteArray("<MSG-1001@example.org>"));
    c.Remove(3);
    for (int i = 0; i < count; ++i) {
        const QByteArray key = "<msg-" + QByteArray::number(i) + "@EXAMPLE.ORG>";
        const bool held = i % 5 != 0 && i != 1001 && i != 2;
        QCOMPARE(c.Contains(key), held);
        if (held)
            QCOMPARE(c.Item(key)->Subject(), QByteArray::number(i));
    }
    QCOMPARE(c.Count(), count - 2);
}

// Messages handed over by value live in blocks of the collection; to its
// callers they are messages like any other.
void tst_Message::messagesGivenByValue() {
    CMessages c;
    constexpr int count = 1500; // a few blocks
    for (int i = 0; i < count; ++i) {
        CMessage m;
        m.CreateFromText("Message-ID: <v" + QByteArray::number(i) + ">\r\nSubject: " + QByteArray::number(i) +
                         "\r\n\r\nbody\r\n");
        const QByteArray id = m.MessageID();
        c.Add(std::move(m), i % 3 == 0 ? QByteArray() : id);
    }
    QCOMPARE(c.Count(), count);
    QCOMPARE(c.Item("<V1000>")->Subject(), QByteArray("1000"));
    // Message 600 is a multiple of 3 and thus keyless, so only its position, 600 + 1, leads to it.
    QCOMPARE(c.Item(601)->Subject(), QByteArray("600"));
    // A refused one is left with its caller, whole.
    CMessage dup;
    dup.CreateFromText("Message-ID: <v1>\r\nSubject: dup\r\n\r\nx\r\n");
    // std::move is only a cast and empties nothing by itself. The key <v1> is taken by message 1,
    // so the collection must refuse before it takes anything out of dup.
    QCOMPARE(errorOf([&] { c.Add(std::move(dup), dup.MessageID()); })->number, 457);
    QCOMPARE(dup.Subject(), QByteArray("dup"));
    QCOMPARE(c.Count(), count);
    // One removed stays readable to whoever holds it; the others keep their keys.
    const CMessages::Ptr held = c.Item("<v500>");
    c.Remove(QByteArray("<v500>"));
    QCOMPARE(held->Subject(), QByteArray("500"));
    QVERIFY(!c.Contains("<v500>"));
    QCOMPARE(c.Item("<v1499>")->Subject(), QByteArray("1499"));
    // One removal has brought the last message from position 1500 to 1499, the same number as its
    // subject.
    QCOMPARE(c.Item(count - 1)->Subject(), QByteArray("1499"));
    // Items handed out keep their block when the collection goes; what was
    // taken from a message, or a copy of it, outlives both (the sanitizer
    // build reads freed memory otherwise).
    const QByteArray text = "Message-ID: <s>\r\nFrom: a@example.org\r\nSubject: survivor\r\n\r\nthe body\r\n";
    CMessages::Ptr survivor;
    QByteArray whole, body, headers;
    std::optional<CMessage> copy, moved;
    {
        CMessages shortLived;
        CMessage m;
        m.CreateFromText(text);
        shortLived.Add(std::move(m), "<s>");
        survivor = shortLived.Item(1);
        whole = survivor->MessageText();
        body = survivor->MessageBody();
        headers = survivor->Headers();
        copy.emplace(*survivor);
        // Moves out of a message that the collection still holds. The next check requires that one
        // to stay whole, as other holders may be reading it.
        moved.emplace(std::move(*shortLived.Item(1)));
        QCOMPARE(shortLived.Item("<s>")->MessageText(), text); // moved from, still whole
        // Gives up the last item handed out before the collection goes. Left in place, it would
        // keep the block alive, and bytes that wrongly depend on the block would still read
        // correctly.
        survivor.reset();
    }
    QCOMPARE(whole, text);
    QCOMPARE(body, QByteArray("the body\r\n"));
    QVERIFY(headers.endsWith("Subject: survivor"));
    for (const CMessage* m : {&*copy, &*moved}) {
        QCOMPARE(m->MessageText(), text);
        QCOMPARE(m->Subject(), QByteArray("survivor"));
        QCOMPARE(m->From(), QByteArray("a@example.org"));
        QCOMPARE(m->MessageBody(), QByteArray("the body\r\n"));
    }
    // A new text set on a held one: the values stay those of the text parsed.
    CMessages c2;
    CMessage m2;
    m2.CreateFromText(text);
    c2.Add(std::move(m2), "");
    c2.Item(1)->setMessageText("other");
    const CMessage copied(*c2.Item(1));
    // Assigning an empty collection drops the old items, so the checks below read the copy after
    // its source is gone.
    c2 = CMessages();
    QCOMPARE(copied.Subject(), QByteArray("survivor"));
    QCOMPARE(copied.MessageText(), QByteArray("other"));
}

// Messages by value (sharing their block) and shared ones, mixed, removed at
// the edges of their runs: every item still comes with what keeps it alive.
void tst_Message::removalsKeepEachMessageAlive() {
    // Wrapped in an optional so that the collection can be destroyed before the items taken from
    // it.
    std::optional<CMessages> c(std::in_place);
    QByteArrayList expected;
    // Indexes 0, 1, 3, 4, 7 and 9 go in by value and 2, 5, 6 and 8 by pointer, so both kinds occur
    // alone and in runs. A subject joins kind and index, as in "p2".
    const QByteArray pattern = "vvpvvppvpv"; // v: by value, p: a shared pointer of its own
    for (int i = 0; i < pattern.size(); ++i) {
        const QByteArray subject = pattern.mid(i, 1) + QByteArray::number(i);
        if (pattern[i] == 'v') {
            CMessage m;
            m.setSubject(subject);
            c->Add(std::move(m), "");
        } else {
            c->Add(messageWithSubject(subject), "");
        }
        expected << subject;
    }
    // A lone shared one, the first of a run, the first of all, the last.
    for (const qsizetype position : {3, 5, 1, 7}) {
        c->Remove(position);
        // Collection positions start at 1 and list indexes at 0.
        expected.removeAt(position - 1);
        QCOMPARE(subjectsOf(*c), expected);
    }
    // Copies a pointer to every remaining item. Once the collection is destroyed these are the
    // only owners, whether an item had its own allocation or shared a block.
    std::vector<CMessages::Ptr> held(c->begin(), c->end());
    QCOMPARE(qsizetype(held.size()), c->Count());
    c.reset();
    for (size_t i = 0; i < held.size(); ++i)
        QCOMPARE(held[i]->Subject(), expected[qsizetype(i)]);
}

QTEST_GUILESS_MAIN(tst_Message)
#include "tst_message.moc"
