// Repeated checks fetch the same mail again: only new messages may be added.
#include "mail/MessageIntake.h"

#include <QTest>

namespace {

// Builds a message with its header, the blank line and a body. An empty id leaves the Message-ID
// line out altogether, so mail("", "b") gives "Subject: b", the blank line and "text", a message
// without a key.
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
};

void tst_MessageIntake::sequence_data() {
    QTest::addColumn<QList<QByteArray>>("texts");
    QTest::addColumn<QList<int>>("results");   // MessageIntake::Result of each add
    QTest::addColumn<QStringList>("subjects"); // what the collection holds, in order

    const int added = MessageIntake::Added;
    const int duplicate = MessageIntake::DuplicateSkipped;
    const int invalid = MessageIntake::InvalidSkipped;

    // The third text is known by its Message-ID. The fourth has none, so it can only be recognised
    // by its text, which equals the second one.
    QTest::newRow("second check fetches the same mail")
        << QList<QByteArray>{mail("<1@x>", "a"), mail("", "b"), mail("<1@x>", "a"), mail("", "b")}
        << QList<int>{added, added, duplicate, duplicate} << QStringList{"a", "b"};
    QTest::newRow("duplicate ID keeps the one held")
        << QList<QByteArray>{mail("<1@x>", "first"), mail("<1@x>", "second")} << QList<int>{added, duplicate}
        << QStringList{"first"};
    // Both the part before the @ and the domain differ in case here, so the whole ID is compared
    // without regard to case.
    QTest::newRow("duplicate ID in other case")
        << QList<QByteArray>{mail("<Ab@x>", "first"), mail("<aB@X>", "second")}
        << QList<int>{added, duplicate} << QStringList{"first"};
    // Subject and ID are alike and only the body differs, which is enough to keep both.
    QTest::newRow("keyless texts that differ")
        << QList<QByteArray>{mail("", "same", "one\r\n"), mail("", "same", "two\r\n")}
        << QList<int>{added, added} << QStringList{"same", "same"};
    // An ID on one side only is no match: the texts differ by the Message-ID line, so both are
    // kept.
    QTest::newRow("same mail with and without ID") << QList<QByteArray>{mail("<1@x>", "a"), mail("", "a")}
                                                   << QList<int>{added, added} << QStringList{"a", "a"};
    // A text that is refused does not stop the run: the valid one after it is still added.
    QTest::newRow("no blank line") << QList<QByteArray>{"Subject: broken\r\nno blank line\r\n",
                                                        mail("", "ok")}
                                   << QList<int>{invalid, added} << QStringList{"ok"};
    QTest::newRow("empty text") << QList<QByteArray>{QByteArray("")} << QList<int>{invalid} << QStringList{};
}

void tst_MessageIntake::sequence() {
    QFETCH(QList<QByteArray>, texts);
    QFETCH(QList<int>, results);
    QFETCH(QStringList, subjects);

    CMessages messages;
    // The intake adds to the collection it is given, so the loop below reads the outcome from
    // messages and not from the intake.
    MessageIntake intake(messages);
    QList<int> got;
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
    // The key includes the angle brackets, and the text comes back byte for byte as it was added.
    QCOMPARE(messages.Item(QByteArray("<42@example.org>"))->MessageText(), text);
    QCOMPARE(messages.Count(), 2);
}

void tst_MessageIntake::textsHeldBeforeCount() {
    // Messages already in the collection when the intake is made count as seen.
    CMessages messages;
    auto held = std::make_shared<CMessage>();
    held->CreateFromText(mail("", "old"));
    // The empty key marks a message without an ID, so the intake made below can recognise it only
    // by the text already in the collection, as none of its own add() calls has seen it.
    messages.Add(held, QByteArray());
    MessageIntake intake(messages);
    QCOMPARE(intake.add(mail("", "old")), MessageIntake::DuplicateSkipped);
    QCOMPARE(messages.Count(), 1);
}

QTEST_GUILESS_MAIN(tst_MessageIntake)
#include "tst_messageintake.moc"
