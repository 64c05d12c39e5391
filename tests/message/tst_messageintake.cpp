// Repeated checks fetch the same mail again: only new messages may be added,
// and every new one is.
#include "message/MessageIntake.h"

#include <QTest>

namespace {

// An empty id leaves the Message-ID line out altogether: mail("", "b") gives "Subject:
// b\r\n\r\ntext\r\n". Equal arguments give byte-identical texts, which the duplicate rows rely on.
QByteArray mail(const QByteArray& id, const QByteArray& subject, const QByteArray& body = "text\r\n") {
    QByteArray text = "Subject: " + subject + "\r\n";
    if (!id.isEmpty())
        text += "Message-ID: " + id + "\r\n";
    return text + "\r\n" + body;
}

} // namespace

class tst_MessageIntake : public QObject {
    Q_OBJECT
private slots:
    void sequence_data();
    void sequence();
    void keyIsMessageId();
    void textsHeldBeforeCount();
    void headersOnly_data();
    void headersOnly();
};

// Each row holds one result per text but one subject per text that was kept, so subjects is
// shorter than texts by the number of duplicates.
void tst_MessageIntake::sequence_data() {
    QTest::addColumn<QList<QByteArray>>("texts");
    QTest::addColumn<QList<int>>("results");   // MessageIntake::Result of each add
    QTest::addColumn<QStringList>("subjects"); // what the collection holds, in order

    const int added = MessageIntake::Added;
    const int duplicate = MessageIntake::DuplicateSkipped;
    const int withoutKey = MessageIntake::AddedWithoutKey;

    // The second pair repeats the first byte for byte. The mail without an ID has nothing but its
    // text to be recognised by.
    QTest::newRow("second check fetches the same mail")
        << QList<QByteArray>{mail("<1@x>", "a"), mail("", "b"), mail("<1@x>", "a"), mail("", "b")}
        << QList<int>{added, added, duplicate, duplicate} << QStringList{"a", "b"};
    QTest::newRow("reused ID, other text")
        << QList<QByteArray>{mail("<1@x>", "first"), mail("<1@x>", "second")} << QList<int>{added, withoutKey}
        << QStringList{"first", "second"};
    QTest::newRow("reused ID in other case")
        << QList<QByteArray>{mail("<Ab@x>", "first"), mail("<aB@X>", "second")}
        << QList<int>{added, withoutKey} << QStringList{"first", "second"};
    // Subject and body agree, but the Message-ID lines differ in case, so the raw texts differ.
    // The second is kept as a new message, yet its ID counts as taken.
    QTest::newRow("same ID in other case, same text otherwise")
        << QList<QByteArray>{mail("<Ab@x>", "a"), mail("<aB@X>", "a")} << QList<int>{added, withoutKey}
        << QStringList{"a", "a"};
    // Both texts seen under the one ID must be remembered, not just the one that got the key: the
    // third and fourth adds are duplicates, while the fifth brings a new text and is kept without
    // a key.
    QTest::newRow("reused ID fetched again")
        << QList<QByteArray>{mail("<1@x>", "first"), mail("<1@x>", "second"), mail("<1@x>", "first"),
                             mail("<1@x>", "second"), mail("<1@x>", "third")}
        << QList<int>{added, withoutKey, duplicate, duplicate, withoutKey}
        << QStringList{"first", "second", "third"};
    // Only the bodies differ here, so comparing headers alone would lose the second mail.
    QTest::newRow("keyless texts that differ")
        << QList<QByteArray>{mail("", "same", "one\r\n"), mail("", "same", "two\r\n")}
        << QList<int>{added, added} << QStringList{"same", "same"};
    QTest::newRow("same mail with and without ID") << QList<QByteArray>{mail("<1@x>", "a"), mail("", "a")}
                                                   << QList<int>{added, added} << QStringList{"a", "a"};
    QTest::newRow("headers only") << QList<QByteArray>{"Subject: headers\r\nFrom: x\r\n", mail("", "ok"),
                                                       "Subject: headers\r\nFrom: x\r\n"}
                                  << QList<int>{added, added, duplicate} << QStringList{"headers", "ok"};
    // The ID must be found even when no blank line ends the headers, or the second add would give
    // Added.
    QTest::newRow("headers only, reused ID")
        << QList<QByteArray>{mail("<1@x>", "a"), "Message-ID: <1@x>\r\nSubject: b\r\n"}
        << QList<int>{added, withoutKey} << QStringList{"a", "b"};
    // Even an empty text is a message: it is kept once, with an empty subject, and skipped the
    // second time.
    QTest::newRow("empty text") << QList<QByteArray>{QByteArray(""), QByteArray("")}
                                << QList<int>{added, duplicate} << QStringList{""};
}

void tst_MessageIntake::sequence() {
    QFETCH(QList<QByteArray>, texts);
    QFETCH(QList<int>, results);
    QFETCH(QStringList, subjects);

    CMessages messages;
    MessageIntake intake(messages);
    QList<int> got;
    // One intake takes the whole row, so each result depends on the texts added before it.
    for (const QByteArray& text : texts)
        got << intake.add(text);
    QCOMPARE(got, results);
    QStringList held;
    for (const CMessages::Ptr& m : messages)
        held << QString::fromLatin1(m->Subject());
    QCOMPARE(held, subjects);
}

void tst_MessageIntake::keyIsMessageId() {
    CMessages messages;
    MessageIntake intake(messages);
    const QByteArray text = mail("<42@example.org>", "keyed");
    QCOMPARE(intake.add(text), MessageIntake::Added);
    QCOMPARE(intake.add(mail("", "keyless")), MessageIntake::Added);
    // The key is the ID with its angle brackets, as it stands in the header.
    QCOMPARE(messages.Item(QByteArray("<42@example.org>"))->MessageText(), text);
    QCOMPARE(messages.Count(), 2);
}

void tst_MessageIntake::textsHeldBeforeCount() {
    // Messages already in the collection when the intake is made count as seen.
    CMessages messages;
    auto held = std::make_shared<CMessage>();
    held->CreateFromText(mail("", "old"));
    // Added straight to the collection with an empty key, so the intake can learn of this text
    // only from what the collection holds.
    messages.Add(held, QByteArray());
    MessageIntake intake(messages);
    QCOMPARE(intake.add(mail("", "old")), MessageIntake::DuplicateSkipped);
    // So does one held without a key because another holds its Message-ID.
    auto keyed = std::make_shared<CMessage>();
    keyed->CreateFromText(mail("<1@x>", "keyed"));
    messages.Add(keyed, keyed->MessageID());
    auto reused = std::make_shared<CMessage>();
    reused->CreateFromText(mail("<1@x>", "reused"));
    messages.Add(reused, QByteArray());
    // A new intake, because the first one was made before these two messages were added behind its
    // back.
    MessageIntake later(messages);
    QCOMPARE(later.add(mail("<1@x>", "reused")), MessageIntake::DuplicateSkipped);
    QCOMPARE(later.add(mail("<1@x>", "keyed")), MessageIntake::DuplicateSkipped);
    // The three are old, keyed and reused; none of the skipped texts was added.
    QCOMPARE(messages.Count(), 3);
}

// However the last line ends, the expected headers are the same: CRLF, a lone CR and nothing at
// all each leave "From: f" as the end.
void tst_MessageIntake::headersOnly_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("headers");
    QTest::newRow("last line ended") << QByteArray("Subject: s\r\nFrom: f\r\n")
                                     << QByteArray("Subject: s\r\nFrom: f");
    QTest::newRow("last line not ended")
        << QByteArray("Subject: s\r\nFrom: f") << QByteArray("Subject: s\r\nFrom: f");
    QTest::newRow("ends in CR") << QByteArray("Subject: s\r\nFrom: f\r")
                                << QByteArray("Subject: s\r\nFrom: f");
}

void tst_MessageIntake::headersOnly() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, headers);
    CMessages messages;
    MessageIntake intake(messages);
    QCOMPARE(intake.add(text), MessageIntake::Added);
    // Positions count from 1, so this is the message just added.
    const CMessages::Ptr m = messages.Item(1);
    QCOMPARE(m->MessageText(), text);
    // The size is that of the untrimmed text: 21 bytes for the row ending in CRLF, 19 for the one
    // with no line end, 20 for the one ending in CR.
    QCOMPARE(m->Size(), text.size());
    QCOMPARE(m->Headers(), headers);
    QCOMPARE(m->MessageBody(), QByteArray());
    QCOMPARE(m->Subject(), QByteArray("s"));
    QCOMPARE(m->From(), QByteArray("f"));
}

QTEST_GUILESS_MAIN(tst_MessageIntake)
#include "tst_messageintake.moc"
