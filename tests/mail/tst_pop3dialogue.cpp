// The POP3 dialogue without a socket: server bytes in, client commands and
// outcomes out.
#include "mail/Pop3Dialogue.h"

#include <QTest>

namespace {

using Outcome = Pop3Dialogue::Outcome;

// What a dialogue said over a run of arrivals.
struct Transcript {
    QByteArray commands;     // everything the client would have sent, in order
    QStringList outcomes;    // the outcomes other than None, in order
    QList<QByteArray> texts; // Step::text of each of those outcomes
};

// A null QByteArray among the arrivals stands for a new check started there.
Transcript run(Pop3Dialogue& dialogue, const QList<QByteArray>& arrivals) {
    Transcript t;
    for (const QByteArray& arrival : arrivals) {
        if (arrival.isNull()) {
            dialogue.start("u", "p");
            continue;
        }
        const Pop3Dialogue::Step step = dialogue.feed(arrival);
        t.commands += step.command;
        if (step.outcome != Outcome::None) {
            t.outcomes << QString::fromLatin1(Pop3Dialogue::outcomeName(step.outcome));
            t.texts << step.text;
        }
    }
    return t;
}

const QByteArray kGreeting = "+OK POP3 ready\r\n";
const QByteArray kOk = "+OK\r\n";
const QByteArray kLogin = "USER u\r\nPASS p\r\nSTAT\r\n";

QByteArray retrAnswer(const QByteArray& body) {
    return "+OK message follows\r\n" + body + ".\r\n";
}

// Brings a fresh dialogue to the answer of RETR 1 of a one-message mailbox.
void toRetrieve(Pop3Dialogue& dialogue) {
    dialogue.start("u", "p");
    for (const QByteArray& answer : {kGreeting, kOk, kOk, QByteArray("+OK 1 100\r\n")})
        dialogue.feed(answer);
    QCOMPARE(dialogue.state(), Pop3Dialogue::StateRetrieve);
}

} // namespace

class tst_Pop3Dialogue : public QObject {
    Q_OBJECT
private slots:
    void stateNames();
    void transcript_data();
    void transcript();
    void framing_data();
    void framing();
    void hugeSingleLine();
};

void tst_Pop3Dialogue::stateNames() {
    // The numbers are fixed (no 5); the names are what a log or test prints.
    const QList<QPair<Pop3Dialogue::State, int>> numbers = {
        {Pop3Dialogue::StateGreeting, 0}, {Pop3Dialogue::StateUser, 1},     {Pop3Dialogue::StatePass, 2},
        {Pop3Dialogue::StateStat, 3},     {Pop3Dialogue::StateRetrieve, 4}, {Pop3Dialogue::StateQuit, 6}};
    QStringList names;
    for (const auto& [state, number] : numbers) {
        QCOMPARE(int(state), number);
        names << QString::fromLatin1(Pop3Dialogue::stateName(state));
    }
    QCOMPARE(names, QStringList({"StateGreeting", "StateUser", "StatePass", "StateStat", "StateRetrieve",
                                 "StateQuit"}));
}

void tst_Pop3Dialogue::transcript_data() {
    QTest::addColumn<QList<QByteArray>>("arrivals");
    QTest::addColumn<QByteArray>("commands");
    QTest::addColumn<QStringList>("outcomes");
    QTest::addColumn<QList<QByteArray>>("texts");
    QTest::addColumn<QString>("finalState");
    QTest::addColumn<int>("messageCount");

    const QByteArray m1 = "Subject: one\r\n\r\nfirst\r\n";
    const QByteArray m2 = "Subject: two\r\n\r\nsecond\r\n";
    const QByteArray m3 = "Subject: three\r\n\r\nthird\r\n";
    const QByteArray bye = "+OK bye\r\n";

    QTest::newRow("three messages")
        << QList<QByteArray>{kGreeting,      kOk, kOk, "+OK 3 320\r\n", retrAnswer(m1), retrAnswer(m2),
                             retrAnswer(m3), bye}
        << kLogin + "RETR 1\r\nRETR 2\r\nRETR 3\r\nQUIT\r\n"
        << QStringList{"Message", "Message", "Message", "Finished"} << QList<QByteArray>{m1, m2, m3, ""}
        << "StateQuit" << 3;
    QTest::newRow("empty mailbox") << QList<QByteArray>{kGreeting, kOk, kOk, "+OK 0 0\r\n", bye}
                                   << kLogin + "QUIT\r\n"
                                   << QStringList{"NoMessages", "Finished"} << QList<QByteArray>{"", ""}
                                   << "StateQuit" << 0;

    // A negative answer ends the check with the answer as it came; nothing more is sent.
    QTest::newRow("-ERR at greeting")
        << QList<QByteArray>{"-ERR busy\r\n", kOk} << QByteArray() << QStringList{"Error"}
        << QList<QByteArray>{"-ERR busy\r\n"} << "StateGreeting" << 0;
    QTest::newRow("-ERR to USER") << QList<QByteArray>{kGreeting, "-ERR who\r\n"} << QByteArray("USER u\r\n")
                                  << QStringList{"Error"} << QList<QByteArray>{"-ERR who\r\n"} << "StateUser"
                                  << 0;
    QTest::newRow("-ERR to PASS") << QList<QByteArray>{kGreeting, kOk,
                                                       "-ERR [AUTH] Authentication failed.\r\n"}
                                  << QByteArray("USER u\r\nPASS p\r\n") << QStringList{"Error"}
                                  << QList<QByteArray>{"-ERR [AUTH] Authentication failed.\r\n"}
                                  << "StatePass" << 0;
    QTest::newRow("-ERR to STAT") << QList<QByteArray>{kGreeting, kOk, kOk, "-ERR no\r\n"} << kLogin
                                  << QStringList{"Error"} << QList<QByteArray>{"-ERR no\r\n"} << "StateStat"
                                  << 0;
    QTest::newRow("-ERR to RETR") << QList<QByteArray>{kGreeting, kOk, kOk, "+OK 2 9\r\n", "-ERR no such\r\n"}
                                  << kLogin + "RETR 1\r\n"
                                  << QStringList{"Error"} << QList<QByteArray>{"-ERR no such\r\n"}
                                  << "StateRetrieve" << 2;
    QTest::newRow("-ERR to second RETR")
        << QList<QByteArray>{kGreeting, kOk, kOk, "+OK 2 9\r\n", retrAnswer(m1), "-ERR gone\r\n"}
        << kLogin + "RETR 1\r\nRETR 2\r\n"
        << QStringList{"Message", "Error"} << QList<QByteArray>{m1, "-ERR gone\r\n"} << "StateRetrieve" << 2;
    QTest::newRow("-ERR to QUIT") << QList<QByteArray>{kGreeting, kOk, kOk, "+OK 0 0\r\n", "-ERR no\r\n"}
                                  << kLogin + "QUIT\r\n"
                                  << QStringList{"NoMessages", "Error"}
                                  << QList<QByteArray>{"", "-ERR no\r\n"} << "StateQuit" << 0;
    QTest::newRow("empty line at USER")
        << QList<QByteArray>{kGreeting, "\r\n"} << QByteArray("USER u\r\n") << QStringList{"Error"}
        << QList<QByteArray>{"\r\n"} << "StateUser" << 0;

    // The count: up to the first space, or the line end when there is none.
    QTest::newRow("STAT +OK 2 320") << QList<QByteArray>{kGreeting, kOk, kOk, "+OK 2 320\r\n"}
                                    << kLogin + "RETR 1\r\n"
                                    << QStringList{} << QList<QByteArray>{} << "StateRetrieve" << 2;
    QTest::newRow("STAT +OK 2") << QList<QByteArray>{kGreeting, kOk, kOk, "+OK 2\r\n"}
                                << kLogin + "RETR 1\r\n"
                                << QStringList{} << QList<QByteArray>{} << "StateRetrieve" << 2;
    QTest::newRow("STAT +OK two 320")
        << QList<QByteArray>{kGreeting, kOk, kOk, "+OK two 320\r\n"} << kLogin << QStringList{"Error"}
        << QList<QByteArray>{"+OK two 320\r\n"} << "StateStat" << 0;
    QTest::newRow("STAT +OK 40000 1")
        << QList<QByteArray>{kGreeting, kOk, kOk, "+OK 40000 1\r\n"} << kLogin + "RETR 1\r\n"
        << QStringList{} << QList<QByteArray>{} << "StateRetrieve" << 40000;
    QTest::newRow("STAT +OK -1 0") << QList<QByteArray>{kGreeting, kOk, kOk, "+OK -1 0\r\n"} << kLogin
                                   << QStringList{"Error"} << QList<QByteArray>{"+OK -1 0\r\n"} << "StateStat"
                                   << 0;
    QTest::newRow("STAT +OK alone") << QList<QByteArray>{kGreeting, kOk, kOk, "+OK\r\n"} << kLogin
                                    << QStringList{"Error"} << QList<QByteArray>{"+OK\r\n"} << "StateStat"
                                    << 0;

    // Only the first character decides.
    QTest::newRow("greeting just +") << QList<QByteArray>{"+\r\n"} << QByteArray("USER u\r\n")
                                     << QStringList{} << QList<QByteArray>{} << "StateUser" << 0;
    // A status line in pieces is acted on once, when its CR LF is there.
    QTest::newRow("greeting in pieces")
        << QList<QByteArray>{"+", "OK rea", "dy\r", "\n"} << QByteArray("USER u\r\n") << QStringList{}
        << QList<QByteArray>{} << "StateUser" << 0;
    QTest::newRow("-ERR in pieces") << QList<QByteArray>{kGreeting, kOk, "-", "ERR bad\r\n"}
                                    << QByteArray("USER u\r\nPASS p\r\n") << QStringList{"Error"}
                                    << QList<QByteArray>{"-ERR bad\r\n"} << "StatePass" << 0;
    QTest::newRow("bare LF is no line end")
        << QList<QByteArray>{"+OK a\nb", "\r\n"} << QByteArray("USER u\r\n") << QStringList{}
        << QList<QByteArray>{} << "StateUser" << 0;

    // A second check counts from RETR 1 again, even after one abandoned mid-message.
    QTest::newRow("second check from RETR 1")
        << QList<
               QByteArray>{kGreeting,      kOk,       kOk, "+OK 2 9\r\n", retrAnswer(m1), "+OK\r\nhalf of m2",
                           QByteArray(),   kGreeting, kOk, kOk,           "+OK 2 9\r\n",  retrAnswer(m2),
                           retrAnswer(m3), bye}
        << kLogin + "RETR 1\r\nRETR 2\r\n" + kLogin + "RETR 1\r\nRETR 2\r\nQUIT\r\n"
        << QStringList{"Message", "Message", "Message", "Finished"} << QList<QByteArray>{m1, m2, m3, ""}
        << "StateQuit" << 2;
}

void tst_Pop3Dialogue::transcript() {
    QFETCH(QList<QByteArray>, arrivals);
    QFETCH(QByteArray, commands);
    QFETCH(QStringList, outcomes);
    QFETCH(QList<QByteArray>, texts);
    QFETCH(QString, finalState);
    QFETCH(int, messageCount);

    Pop3Dialogue dialogue;
    dialogue.start("u", "p");
    const Transcript t = run(dialogue, arrivals);
    QCOMPARE(t.commands, commands);
    QCOMPARE(t.outcomes, outcomes);
    QCOMPARE(t.texts, texts);
    QCOMPARE(QString::fromLatin1(Pop3Dialogue::stateName(dialogue.state())), finalState);
    QCOMPARE(dialogue.messageCount(), messageCount);
    // Once over, the dialogue says nothing more whatever comes.
    if (dialogue.isOver()) {
        const Pop3Dialogue::Step after = dialogue.feed("+OK late\r\n");
        QVERIFY(after.command.isEmpty());
        QCOMPARE(after.outcome, Outcome::None);
    }
}

void tst_Pop3Dialogue::framing_data() {
    QTest::addColumn<QByteArray>("wire");    // the answer to RETR as the server sends it
    QTest::addColumn<QByteArray>("message"); // what is handed over

    QTest::newRow("plain") << retrAnswer("Subject: a\r\n\r\nbody\r\n")
                           << QByteArray("Subject: a\r\n\r\nbody\r\n");
    QTest::newRow("empty message") << QByteArray("+OK 0 octets\r\n.\r\n") << QByteArray("");
    QTest::newRow("stuffed ..x") << retrAnswer("A: b\r\n\r\n..x\r\n") << QByteArray("A: b\r\n\r\n.x\r\n");
    QTest::newRow("stuffed ...") << retrAnswer("A: b\r\n\r\n...\r\n") << QByteArray("A: b\r\n\r\n..\r\n");
    QTest::newRow("dot line in body")
        << retrAnswer("A: b\r\n\r\nup\r\n..\r\ndown\r\n") << QByteArray("A: b\r\n\r\nup\r\n.\r\ndown\r\n");
    QTest::newRow("stuffed first line")
        << retrAnswer("..A: b\r\n\r\nx\r\n") << QByteArray(".A: b\r\n\r\nx\r\n");
    QTest::newRow("dot inside a line stays")
        << retrAnswer("A: b\r\n\r\nx..y.\r\n") << QByteArray("A: b\r\n\r\nx..y.\r\n");
    QTest::newRow("lone leading dot kept")
        << retrAnswer("A: b\r\n\r\n.x\r\n") << QByteArray("A: b\r\n\r\n.x\r\n");
    QTest::newRow("dot CR without LF")
        << retrAnswer("A: b\r\n\r\n.\rx\r\n") << QByteArray("A: b\r\n\r\n.\rx\r\n");
    QTest::newRow("bare LF dot does not end")
        << retrAnswer("A: b\r\n\r\nx\n.\r\ny\r\n") << QByteArray("A: b\r\n\r\nx\n.\r\ny\r\n");
    QTest::newRow("CR CR LF") << retrAnswer("A: b\r\n\r\nx\r\r\n") << QByteArray("A: b\r\n\r\nx\r\r\n");
    QTest::newRow("extra bytes after terminator")
        << QByteArray("+OK\r\nA: b\r\n\r\nx\r\n.\r\n+OK stray\r\n.\r\n") << QByteArray("A: b\r\n\r\nx\r\n");
    QTest::newRow("dot at line end") << QByteArray("+OK\r\nA: b\r\n\r\nx.\r\n.\r\n")
                                     << QByteArray("A: b\r\n\r\nx.\r\n");
}

namespace {

// Feeds `pieces` to a dialogue at the RETR answer; the message must come out
// exactly once, and QUIT must follow it.
void checkTransfer(const QList<QByteArrayView>& pieces, const QByteArray& message, const QByteArray& label) {
    Pop3Dialogue dialogue;
    toRetrieve(dialogue);
    QList<QByteArray> handed;
    QByteArray commands;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const Pop3Dialogue::Step step = dialogue.feed(pieces[i]);
        commands += step.command;
        if (step.outcome == Outcome::Message)
            handed << step.text;
    }
    QVERIFY2(handed.size() == 1, label.constData());
    QVERIFY2(handed.first() == message, label.constData());
    QVERIFY2(commands == "QUIT\r\n", label.constData());
}

} // namespace

void tst_Pop3Dialogue::framing() {
    QFETCH(QByteArray, wire);
    QFETCH(QByteArray, message);

    checkTransfer({wire}, message, "whole");
    for (qsizetype at = 1; at < wire.size(); ++at) {
        const QByteArrayView all(wire);
        checkTransfer({all.first(at), all.sliced(at)}, message, "split at " + QByteArray::number(at));
    }
    QList<QByteArrayView> bytes;
    for (qsizetype i = 0; i < wire.size(); ++i)
        bytes << QByteArrayView(wire).sliced(i, 1);
    checkTransfer(bytes, message, "byte by byte");
}

void tst_Pop3Dialogue::hugeSingleLine() {
    // 5 MB in one line (no CR LF until the end), with a stuffed dot at its start.
    QByteArray body = "Subject: big\r\n\r\n..";
    body += QByteArray(5'000'000, 'x');
    body += "\r\n";
    const QByteArray wire = "+OK\r\n" + body + ".\r\n";
    QByteArray message = body;
    message.remove(16, 1);

    const QByteArrayView all(wire);
    checkTransfer({all}, message, "whole");
    const qsizetype n = wire.size();
    for (qsizetype at : {qsizetype(1), qsizetype(5), qsizetype(21), qsizetype(22), n / 3, n / 2, n - 5, n - 4,
                         n - 3, n - 2, n - 1})
        checkTransfer({all.first(at), all.sliced(at)}, message, "split at " + QByteArray::number(at));
    QList<QByteArrayView> chunks;
    for (qsizetype at = 0; at < n; at += 4096)
        chunks << all.sliced(at, std::min<qsizetype>(4096, n - at));
    checkTransfer(chunks, message, "4 KiB chunks");
}

QTEST_GUILESS_MAIN(tst_Pop3Dialogue)
#include "tst_pop3dialogue.moc"
