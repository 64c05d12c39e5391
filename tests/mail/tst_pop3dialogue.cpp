// The POP3 dialogue without a socket: server bytes in, client commands and
// outcomes out.
#include "mail/Pop3Dialogue.h"
#include "text/SafeText.h"

#include <QTest>

namespace {

using Outcome = Pop3Dialogue::Outcome;

// What a dialogue said over a run of arrivals.
struct Transcript {
    QByteArray commands;         // everything the client would have sent, in order
    QStringList outcomes;        // the outcomes other than None, in order
    QList<QByteArray> texts;     // Step::text of each of those outcomes
    QList<QByteArray> uniqueIds; // Step::uniqueId of each message
};

// A null QByteArray among the arrivals stands for a new check started there,
// an empty one for a TLS handshake that succeeded there.
Transcript run(Pop3Dialogue& dialogue, const QList<QByteArray>& arrivals,
               Pop3Dialogue::Tls tls = Pop3Dialogue::Tls::IfOffered, const QSet<QByteArray>& taken = {}) {
    Transcript t;
    const auto note = [&t](const Pop3Dialogue::Step& step) {
        t.commands += step.command;
        if (step.outcome != Outcome::None) {
            t.outcomes << QString::fromLatin1(Pop3Dialogue::outcomeName(step.outcome));
            t.texts << step.text;
        }
        if (step.outcome == Outcome::Message)
            t.uniqueIds << step.uniqueId;
    };
    for (const QByteArray& arrival : arrivals) {
        if (arrival.isNull()) {
            dialogue.start("u", "p", tls, taken);
            continue;
        }
        if (arrival.isEmpty()) {
            note(dialogue.tlsStarted());
            continue;
        }
        // Pipelined answers in one arrival come out one Step each, as the session feeds them.
        QByteArrayView rest(arrival);
        for (;;) {
            const Pop3Dialogue::Step step = dialogue.feed(rest);
            note(step);
            if (step.rest == 0)
                break;
            rest = rest.last(step.rest);
        }
    }
    return t;
}

QList<QByteArray> byteByByte(const QList<QByteArray>& arrivals) {
    QList<QByteArray> bytes;
    for (const QByteArray& arrival : arrivals) {
        if (arrival.isEmpty())
            bytes << arrival;
        for (char c : arrival)
            bytes << QByteArray(1, c);
    }
    return bytes;
}

const QByteArray kGreeting = "+OK POP3 ready\r\n";
const QByteArray kNoCapa = "-ERR\r\n"; // a server from before CAPA
const QByteArray kOk = "+OK\r\n";
const QByteArray kLogin = "CAPA\r\nUSER u\r\nPASS p\r\nSTAT\r\n";
const QByteArray kNoUidl = "-ERR\r\n";
// Without CAPA, UIDL is tried once after STAT.
const QByteArray kLoginUidl = kLogin + "UIDL\r\n";
const QByteArray kHandshake = "";

QByteArray retrAnswer(const QByteArray& body) {
    return "+OK message follows\r\n" + body + ".\r\n";
}

// Brings a fresh dialogue to the answer of RETR 1 of a one-message mailbox.
void toRetrieve(Pop3Dialogue& dialogue, const QByteArray& stat = "+OK 1 100\r\n") {
    dialogue.start("u", "p");
    for (const QByteArray& answer : {kGreeting, kNoCapa, kOk, kOk, stat, kNoUidl})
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
    void tls_data();
    void tls();
    void uniqueIds_data();
    void uniqueIds();
    void windowStaysBounded();
    void framing_data();
    void framing();
    void hugeSingleLine();
    void bounds_data();
    void bounds();
    void releaseFreesBuffers();
};

void tst_Pop3Dialogue::stateNames() {
    // The numbers are fixed (no 5); the names are what a log or test prints.
    const QList<QPair<Pop3Dialogue::State, int>> numbers = {
        {Pop3Dialogue::StateGreeting, 0}, {Pop3Dialogue::StateUser, 1},     {Pop3Dialogue::StatePass, 2},
        {Pop3Dialogue::StateStat, 3},     {Pop3Dialogue::StateRetrieve, 4}, {Pop3Dialogue::StateQuit, 6},
        {Pop3Dialogue::StateCapa, 7},     {Pop3Dialogue::StateStls, 8},     {Pop3Dialogue::StateUtf8, 9}};
    QStringList names;
    for (const auto& [state, number] : numbers) {
        QCOMPARE(int(state), number);
        names << QString::fromLatin1(Pop3Dialogue::stateName(state));
    }
    QCOMPARE(names, QStringList({"StateGreeting", "StateUser", "StatePass", "StateStat", "StateRetrieve",
                                 "StateQuit", "StateCapa", "StateStls", "StateUtf8"}));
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

    QTest::newRow("three messages") << QList<QByteArray>{kGreeting,
                                                         kNoCapa,
                                                         kOk,
                                                         kOk,
                                                         "+OK 3 320\r\n",
                                                         kNoUidl,
                                                         retrAnswer(m1),
                                                         retrAnswer(m2),
                                                         retrAnswer(m3),
                                                         bye}
                                    << kLoginUidl + "RETR 1\r\nRETR 2\r\nRETR 3\r\nQUIT\r\n"
                                    << QStringList{"Message", "Message", "Message", "Finished"}
                                    << QList<QByteArray>{m1, m2, m3, ""} << "StateQuit" << 3;
    QTest::newRow("empty mailbox") << QList<QByteArray>{kGreeting, kNoCapa, kOk, kOk, "+OK 0 0\r\n", bye}
                                   << kLogin + "QUIT\r\n"
                                   << QStringList{"NoMessages", "Finished"} << QList<QByteArray>{"", ""}
                                   << "StateQuit" << 0;

    // A negative answer ends the check with the answer as it came; nothing more is sent.
    QTest::newRow("-ERR at greeting")
        << QList<QByteArray>{"-ERR busy\r\n", kOk} << QByteArray() << QStringList{"Error"}
        << QList<QByteArray>{"-ERR busy\r\n"} << "StateGreeting" << 0;
    QTest::newRow("-ERR to USER") << QList<QByteArray>{kGreeting, kNoCapa, "-ERR who\r\n"}
                                  << QByteArray("CAPA\r\nUSER u\r\n") << QStringList{"Error"}
                                  << QList<QByteArray>{"-ERR who\r\n"} << "StateUser" << 0;
    QTest::newRow("-ERR to PASS") << QList<QByteArray>{kGreeting, kNoCapa, kOk,
                                                       "-ERR [AUTH] Authentication failed.\r\n"}
                                  << QByteArray("CAPA\r\nUSER u\r\nPASS p\r\n") << QStringList{"Error"}
                                  << QList<QByteArray>{"-ERR [AUTH] Authentication failed.\r\n"}
                                  << "StatePass" << 0;
    QTest::newRow("-ERR to STAT") << QList<QByteArray>{kGreeting, kNoCapa, kOk, kOk, "-ERR no\r\n"} << kLogin
                                  << QStringList{"Error"} << QList<QByteArray>{"-ERR no\r\n"} << "StateStat"
                                  << 0;
    QTest::newRow("-ERR to RETR") << QList<QByteArray>{kGreeting, kNoCapa,           kOk, kOk, "+OK 2 9\r\n",
                                                       kNoUidl,   "-ERR no such\r\n"}
                                  << kLoginUidl + "RETR 1\r\n"
                                  << QStringList{"Error"} << QList<QByteArray>{"-ERR no such\r\n"}
                                  << "StateRetrieve" << 2;
    QTest::newRow("-ERR to second RETR")
        << QList<QByteArray>{kGreeting,      kNoCapa,        kOk, kOk, "+OK 2 9\r\n", kNoUidl,
                             retrAnswer(m1), "-ERR gone\r\n"}
        << kLoginUidl + "RETR 1\r\nRETR 2\r\n"
        << QStringList{"Message", "Error"} << QList<QByteArray>{m1, "-ERR gone\r\n"} << "StateRetrieve" << 2;
    QTest::newRow("-ERR to QUIT") << QList<QByteArray>{kGreeting, kNoCapa,       kOk,
                                                       kOk,       "+OK 0 0\r\n", "-ERR no\r\n"}
                                  << kLogin + "QUIT\r\n"
                                  << QStringList{"NoMessages", "Error"}
                                  << QList<QByteArray>{"", "-ERR no\r\n"} << "StateQuit" << 0;
    QTest::newRow("empty line at USER")
        << QList<QByteArray>{kGreeting, kNoCapa, "\r\n"} << QByteArray("CAPA\r\nUSER u\r\n")
        << QStringList{"Error"} << QList<QByteArray>{"\r\n"} << "StateUser" << 0;

    // The count: up to the first space, or the line end when there is none.
    QTest::newRow("STAT +OK 2 320") << QList<QByteArray>{kGreeting, kNoCapa, kOk, kOk, "+OK 2 320\r\n"}
                                    << kLoginUidl << QStringList{} << QList<QByteArray>{} << "StateUidl" << 2;
    QTest::newRow("STAT +OK 2") << QList<QByteArray>{kGreeting, kNoCapa, kOk, kOk, "+OK 2\r\n"} << kLoginUidl
                                << QStringList{} << QList<QByteArray>{} << "StateUidl" << 2;
    QTest::newRow("STAT +OK two 320")
        << QList<QByteArray>{kGreeting, kNoCapa, kOk, kOk, "+OK two 320\r\n"} << kLogin
        << QStringList{"Error"} << QList<QByteArray>{"+OK two 320\r\n"} << "StateStat" << 0;
    QTest::newRow("STAT +OK 40000 1")
        << QList<QByteArray>{kGreeting, kNoCapa, kOk, kOk, "+OK 40000 1\r\n", kNoUidl}
        << kLoginUidl + "RETR 1\r\n"
        << QStringList{} << QList<QByteArray>{} << "StateRetrieve" << 40000;
    QTest::newRow("STAT +OK -1 0") << QList<QByteArray>{kGreeting, kNoCapa, kOk, kOk, "+OK -1 0\r\n"}
                                   << kLogin << QStringList{"Error"} << QList<QByteArray>{"+OK -1 0\r\n"}
                                   << "StateStat" << 0;
    QTest::newRow("STAT +OK alone") << QList<QByteArray>{kGreeting, kNoCapa, kOk, kOk, "+OK\r\n"} << kLogin
                                    << QStringList{"Error"} << QList<QByteArray>{"+OK\r\n"} << "StateStat"
                                    << 0;

    // Only the first character decides.
    QTest::newRow("greeting just +") << QList<QByteArray>{"+\r\n"} << QByteArray("CAPA\r\n") << QStringList{}
                                     << QList<QByteArray>{} << "StateCapa" << 0;
    // A status line in pieces is acted on once, when its CR LF is there.
    QTest::newRow("greeting in pieces")
        << QList<QByteArray>{"+", "OK rea", "dy\r", "\n"} << QByteArray("CAPA\r\n") << QStringList{}
        << QList<QByteArray>{} << "StateCapa" << 0;
    QTest::newRow("-ERR in pieces") << QList<QByteArray>{kGreeting, kNoCapa, kOk, "-", "ERR bad\r\n"}
                                    << QByteArray("CAPA\r\nUSER u\r\nPASS p\r\n") << QStringList{"Error"}
                                    << QList<QByteArray>{"-ERR bad\r\n"} << "StatePass" << 0;
    QTest::newRow("bare LF is no line end") << QList<QByteArray>{"+OK a\nb", "\r\n"} << QByteArray("CAPA\r\n")
                                            << QStringList{} << QList<QByteArray>{} << "StateCapa" << 0;

    // A second check counts from RETR 1 again, even after one abandoned mid-message.
    QTest::newRow("second check from RETR 1")
        << QList<QByteArray>{kGreeting,
                             kNoCapa,
                             kOk,
                             kOk,
                             "+OK 2 9\r\n",
                             kNoUidl,
                             retrAnswer(m1),
                             "+OK\r\nhalf of m2",
                             QByteArray(),
                             kGreeting,
                             kNoCapa,
                             kOk,
                             kOk,
                             "+OK 2 9\r\n",
                             kNoUidl,
                             retrAnswer(m2),
                             retrAnswer(m3),
                             bye}
        << kLoginUidl + "RETR 1\r\nRETR 2\r\n" + kLoginUidl + "RETR 1\r\nRETR 2\r\nQUIT\r\n"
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

void tst_Pop3Dialogue::tls_data() {
    QTest::addColumn<int>("tls"); // Pop3Dialogue::Tls
    QTest::addColumn<QList<QByteArray>>("arrivals");
    QTest::addColumn<QByteArray>("commands");
    QTest::addColumn<QStringList>("outcomes");
    QTest::addColumn<QByteArray>("text"); // of the last outcome
    QTest::addColumn<QString>("finalState");

    const int offered = int(Pop3Dialogue::Tls::IfOffered);
    const int required = int(Pop3Dialogue::Tls::Required);
    const int already = int(Pop3Dialogue::Tls::Already);
    const QByteArray capaStls = "+OK Capability list follows\r\nUSER\r\nSTLS\r\nUIDL\r\n.\r\n";
    const QByteArray capaPlain = "+OK\r\nUSER\r\nUIDL\r\n.\r\n";
    const QByteArray upToTls = "CAPA\r\nSTLS\r\n";

    QTest::newRow("STLS, then CAPA and login inside TLS")
        << offered << QList<QByteArray>{kGreeting, capaStls, "+OK begin\r\n", kHandshake, capaPlain, kOk, kOk}
        << upToTls + "CAPA\r\nUSER u\r\nPASS p\r\nSTAT\r\n"
        << QStringList{"StartTls"} << QByteArray() << "StateStat";
    // Whatever comes in the clear after "+OK" to STLS is nobody's answer.
    QTest::newRow("injected lines after +OK to STLS")
        << offered << QList<QByteArray>{kGreeting, capaStls,   "+OK begin\r\n+OK\r\n+OK\r\n",
                                        "+OK\r\n", kHandshake, kNoCapa}
        << upToTls + "CAPA\r\nUSER u\r\n"
        << QStringList{"StartTls"} << QByteArray() << "StateUser";
    QTest::newRow("STLS refused") << offered << QList<QByteArray>{kGreeting, capaStls, "-ERR not now\r\n"}
                                  << upToTls << QStringList{"TlsMissing"}
                                  << QByteArray("The server offered STLS but refused it: -ERR not now")
                                  << "StateStls";
    // A refusal of many KiB reaches the box only as its head.
    const QByteArray longRefusal = "-ERR " + QByteArray(8000, 'n');
    QTest::newRow("long STLS refusal")
        << offered << QList<QByteArray>{kGreeting, capaStls, longRefusal + "\r\n"} << upToTls
        << QStringList{"TlsMissing"}
        << "The server offered STLS but refused it: " + SafeText::cut(longRefusal) << "StateStls";
    QTest::newRow("no STLS: plain login")
        << offered << QList<QByteArray>{kGreeting, capaPlain, kOk}
        << QByteArray("CAPA\r\nUSER u\r\nPASS p\r\n") << QStringList{} << QByteArray() << "StatePass";
    QTest::newRow("STLS as an argument only")
        << offered << QList<QByteArray>{kGreeting, "+OK\r\nSASL STLS\r\n.\r\n"}
        << QByteArray("CAPA\r\nUSER u\r\n") << QStringList{} << QByteArray() << "StateUser";
    QTest::newRow("lower-case stls") << offered << QList<QByteArray>{kGreeting, "+OK\r\nstls\r\n.\r\n"}
                                     << upToTls << QStringList{} << QByteArray() << "StateStls";
    // Downgrade: the server offered STLS in an earlier check.
    QTest::newRow("required, not offered")
        << required << QList<QByteArray>{kGreeting, capaPlain} << QByteArray("CAPA\r\n")
        << QStringList{"TlsMissing"}
        << QByteArray("The server offered STLS before but not now; the password was not sent.")
        << "StateCapa";
    QTest::newRow("required, CAPA -ERR") << required << QList<QByteArray>{kGreeting, kNoCapa}
                                         << QByteArray("CAPA\r\n") << QStringList{"TlsMissing"}
                                         << QByteArray("The server offered STLS before but not now; the "
                                                       "password was not sent.")
                                         << "StateCapa";
    QTest::newRow("required, offered")
        << required << QList<QByteArray>{kGreeting, capaStls, kOk, kHandshake, capaPlain}
        << upToTls + "CAPA\r\nUSER u\r\n"
        << QStringList{"StartTls"} << QByteArray() << "StateUser";
    // UTF8 only as the encrypted CAPA lists it.
    QTest::newRow("UTF8 inside TLS") << offered
                                     << QList<QByteArray>{kGreeting,  "+OK\r\nSTLS\r\n.\r\n",      kOk,
                                                          kHandshake, "+OK\r\nUTF8 USER\r\n.\r\n", kOk,
                                                          kOk}
                                     << upToTls + "CAPA\r\nUTF8\r\nUSER u\r\nPASS p\r\n"
                                     << QStringList{"StartTls"} << QByteArray() << "StatePass";
    QTest::newRow("UTF8 before TLS is forgotten")
        << offered << QList<QByteArray>{kGreeting, "+OK\r\nSTLS\r\nUTF8\r\n.\r\n", kOk, kHandshake, capaPlain}
        << upToTls + "CAPA\r\nUSER u\r\n"
        << QStringList{"StartTls"} << QByteArray() << "StateUser";
    QTest::newRow("UTF8 refused: login all the same")
        << offered << QList<QByteArray>{kGreeting, "+OK\r\nUTF8\r\n.\r\n", "-ERR no\r\n", kOk}
        << QByteArray("CAPA\r\nUTF8\r\nUSER u\r\nPASS p\r\n") << QStringList{} << QByteArray() << "StatePass";
    QTest::newRow("implicit TLS: no STLS inside")
        << already << QList<QByteArray>{kGreeting, capaStls, kOk}
        << QByteArray("CAPA\r\nUSER u\r\nPASS p\r\n") << QStringList{} << QByteArray() << "StatePass";
    QTest::newRow("CAPA answer in pieces")
        << offered << QList<QByteArray>{kGreeting, "+OK capa", " list\r\nST", "LS\r", "\n.", "\r\n"}
        << upToTls << QStringList{} << QByteArray() << "StateStls";
    QTest::newRow("-ERR to greeting: no CAPA")
        << offered << QList<QByteArray>{"-ERR busy\r\n"} << QByteArray() << QStringList{"Error"}
        << QByteArray("-ERR busy\r\n") << "StateGreeting";
}

void tst_Pop3Dialogue::tls() {
    QFETCH(int, tls);
    QFETCH(QList<QByteArray>, arrivals);
    QFETCH(QByteArray, commands);
    QFETCH(QStringList, outcomes);
    QFETCH(QByteArray, text);
    QFETCH(QString, finalState);

    // As they come, and byte by byte: the cut changes nothing.
    for (const QList<QByteArray>& feed : {arrivals, byteByByte(arrivals)}) {
        Pop3Dialogue dialogue;
        dialogue.start("u", "p", Pop3Dialogue::Tls(tls));
        const Transcript t = run(dialogue, feed, Pop3Dialogue::Tls(tls));
        QCOMPARE(t.commands, commands);
        QCOMPARE(t.outcomes, outcomes);
        QCOMPARE(t.texts.isEmpty() ? QByteArray() : t.texts.last(), text);
        QCOMPARE(QString::fromLatin1(Pop3Dialogue::stateName(dialogue.state())), finalState);
    }
}

void tst_Pop3Dialogue::uniqueIds_data() {
    QTest::addColumn<QByteArrayList>("capabilities"); // empty: CAPA refused
    QTest::addColumn<QByteArrayList>("taken");
    QTest::addColumn<QList<QByteArray>>("arrivals"); // from the answer to STAT on
    QTest::addColumn<QByteArray>("commands");        // from UIDL (or the first RETR) on
    QTest::addColumn<QStringList>("outcomes");
    QTest::addColumn<QList<QByteArray>>("texts");
    QTest::addColumn<QByteArrayList>("uniqueIds");

    const QByteArray m1 = "Subject: one\r\n\r\nfirst\r\n";
    const QByteArray m2 = "Subject: two\r\n\r\n..second\r\n";
    const QByteArray m3 = "Subject: three\r\n\r\nthird\r\n";
    const QByteArray m4 = "Subject: four\r\n\r\n";
    const QByteArray u2 = "Subject: two\r\n\r\n.second\r\n"; // m2 unstuffed
    const QByteArray bye = "+OK bye\r\n";
    const QByteArray uidl3 = "+OK\r\n1 a\r\n2 b\r\n3 c\r\n.\r\n";
    const QByteArrayList uidl = {"UIDL"};
    const QByteArrayList pipelined = {"UIDL", "PIPELINING"};
    const QByteArrayList withTop = {"UIDL", "TOP"};
    const QByteArray top = " 2147483647\r\n";
    const auto stat = [](int n) { return "+OK " + QByteArray::number(n) + " 99\r\n"; };

    QTest::newRow("some held, some new")
        << uidl << QByteArrayList{"a", "c"} << QList<QByteArray>{stat(3), uidl3, retrAnswer(m2), bye}
        << QByteArray("UIDL\r\nRETR 2\r\nQUIT\r\n") << QStringList{"Message", "Finished"}
        << QList<QByteArray>{u2, ""} << QByteArrayList{"b"};
    // Held already, so not empty: no NoMessages, only the end.
    QTest::newRow("all held") << uidl << QByteArrayList{"a", "b", "c"}
                              << QList<QByteArray>{stat(3), uidl3, bye} << QByteArray("UIDL\r\nQUIT\r\n")
                              << QStringList{"Finished"} << QList<QByteArray>{""} << QByteArrayList{};
    QTest::newRow("UIDL -ERR: every message")
        << uidl << QByteArrayList{"a"}
        << QList<QByteArray>{stat(2), "-ERR not here\r\n", retrAnswer(m1), retrAnswer(m3), bye}
        << QByteArray("UIDL\r\nRETR 1\r\nRETR 2\r\nQUIT\r\n") << QStringList{"Message", "Message", "Finished"}
        << QList<QByteArray>{m1, m3, ""} << QByteArrayList{"", ""};
    QTest::newRow("no CAPA: UIDL tried and used")
        << QByteArrayList{} << QByteArrayList{"a"}
        << QList<QByteArray>{stat(2), "+OK\r\n1 a\r\n2 b\r\n.\r\n", retrAnswer(m3), bye}
        << QByteArray("UIDL\r\nRETR 2\r\nQUIT\r\n") << QStringList{"Message", "Finished"}
        << QList<QByteArray>{m3, ""} << QByteArrayList{"b"};
    QTest::newRow("CAPA without UIDL: not asked")
        << QByteArrayList{"USER"} << QByteArrayList{"a"} << QList<QByteArray>{stat(1), retrAnswer(m1), bye}
        << QByteArray("RETR 1\r\nQUIT\r\n") << QStringList{"Message", "Finished"} << QList<QByteArray>{m1, ""}
        << QByteArrayList{""};
    // An answer that cannot be trusted is read to its end and then ignored.
    for (const auto& [name, answer] :
         {std::pair<const char*, QByteArray>{"malformed line", "+OK\r\n1 a\r\n2b\r\n.\r\n"},
          {"number out of range", "+OK\r\n1 a\r\n3 b\r\n.\r\n"},
          {"number listed twice", "+OK\r\n1 a\r\n1 b\r\n.\r\n"},
          {"listed out of order", "+OK\r\n2 b\r\n1 a\r\n.\r\n"},
          {"repeated unique-id", "+OK\r\n1 a\r\n2 a\r\n.\r\n"},
          {"unique-id with a space", "+OK\r\n1 a\r\n2 b c\r\n.\r\n"},
          {"unique-id of 71 bytes", "+OK\r\n1 a\r\n2 " + QByteArray(71, 'x') + "\r\n.\r\n"},
          {"control byte in unique-id", "+OK\r\n1 a\r\n2 b\x01\r\n.\r\n"}}) {
        QTest::newRow(name) << uidl << QByteArrayList{"a"}
                            << QList<QByteArray>{stat(2), answer, retrAnswer(m1), retrAnswer(m3), bye}
                            << QByteArray("UIDL\r\nRETR 1\r\nRETR 2\r\nQUIT\r\n")
                            << QStringList{"Message", "Message", "Finished"} << QList<QByteArray>{m1, m3, ""}
                            << QByteArrayList{"", ""};
    }
    QTest::newRow("number UIDL left out is fetched")
        << uidl << QByteArrayList{"a", "c"}
        << QList<QByteArray>{stat(3), "+OK\r\n1 a\r\n3 c\r\n.\r\n", retrAnswer(m2), bye}
        << QByteArray("UIDL\r\nRETR 2\r\nQUIT\r\n") << QStringList{"Message", "Finished"}
        << QList<QByteArray>{u2, ""} << QByteArrayList{""};
    // Message 1 was deleted by another client: the numbers moved, the unique-ids did not.
    QTest::newRow("deleted between checks")
        << uidl << QByteArrayList{"a", "b"}
        << QList<QByteArray>{stat(2), "+OK\r\n1 b\r\n2 c\r\n.\r\n", retrAnswer(m3), bye}
        << QByteArray("UIDL\r\nRETR 2\r\nQUIT\r\n") << QStringList{"Message", "Finished"}
        << QList<QByteArray>{m3, ""} << QByteArrayList{"c"};
    QTest::newRow("UIDL answer in pieces")
        << uidl << QByteArrayList{"b"}
        << QList<QByteArray>{stat(3), "+OK\r",        "\n1 a\r\n2",   " b\r\n3 c", "\r\n.",
                             "\r\n",  retrAnswer(m1), retrAnswer(m3), bye}
        << QByteArray("UIDL\r\nRETR 1\r\nRETR 3\r\nQUIT\r\n") << QStringList{"Message", "Message", "Finished"}
        << QList<QByteArray>{m1, m3, ""} << QByteArrayList{"a", "c"};

    const QByteArray four = retrAnswer(m1) + retrAnswer(m2) + retrAnswer(m3) + retrAnswer(m4);
    QTest::newRow("pipelined, answered in one write")
        << pipelined << QByteArrayList{} << QList<QByteArray>{stat(4), "-ERR\r\n", four, bye}
        << QByteArray("UIDL\r\nRETR 1\r\nRETR 2\r\nRETR 3\r\nRETR 4\r\nQUIT\r\n")
        << QStringList{"Message", "Message", "Message", "Message", "Finished"}
        << QList<QByteArray>{m1, u2, m3, m4, ""} << QByteArrayList{"", "", "", ""};
    QTest::newRow("pipelined, answers split across writes")
        << pipelined << QByteArrayList{"b"}
        << QList<QByteArray>{stat(4),
                             "+OK\r\n1 a\r\n2 b\r\n3 c\r\n4 d\r\n.\r\n",
                             retrAnswer(m1) + "+OK\r\nSubject",
                             ": three\r\n\r\nthird\r\n.\r\n+",
                             "OK\r\n" + m4 + ".\r\n",
                             bye}
        << QByteArray("UIDL\r\nRETR 1\r\nRETR 3\r\nRETR 4\r\nQUIT\r\n")
        << QStringList{"Message", "Message", "Message", "Finished"} << QList<QByteArray>{m1, m3, m4, ""}
        << QByteArrayList{"a", "c", "d"};
    // Nothing after the refused one is used, not even the answers already in.
    QTest::newRow("pipelined, -ERR to the second of four")
        << pipelined << QByteArrayList{}
        << QList<QByteArray>{stat(4), "-ERR\r\n",
                             retrAnswer(m1) + "-ERR gone\r\n" + retrAnswer(m3) + retrAnswer(m4)}
        << QByteArray("UIDL\r\nRETR 1\r\nRETR 2\r\nRETR 3\r\nRETR 4\r\n") << QStringList{"Message", "Error"}
        << QList<QByteArray>{m1, "-ERR gone\r\n"} << QByteArrayList{""};
    QTest::newRow("TOP when CAPA lists it")
        << withTop << QByteArrayList{"a"}
        << QList<QByteArray>{stat(3), uidl3, retrAnswer(m2), retrAnswer(m3), bye}
        << "UIDL\r\nTOP 2" + top + "TOP 3" + top + "QUIT\r\n"
        << QStringList{"Message", "Message", "Finished"} << QList<QByteArray>{u2, m3, ""}
        << QByteArrayList{"b", "c"};
    QTest::newRow("TOP refused: RETR from then on")
        << withTop << QByteArrayList{"a"}
        << QList<QByteArray>{stat(3), uidl3, "-ERR no TOP\r\n", retrAnswer(m2), retrAnswer(m3), bye}
        << "UIDL\r\nTOP 2" + top + "RETR 2\r\nRETR 3\r\nQUIT\r\n"
        << QStringList{"Message", "Message", "Finished"} << QList<QByteArray>{u2, m3, ""}
        << QByteArrayList{"b", "c"};
    // The answers in flight behind a refused TOP are dropped and asked again, so the order holds.
    QTest::newRow("TOP refused in a window")
        << QByteArrayList{"UIDL", "TOP", "PIPELINING"} << QByteArrayList{}
        << QList<QByteArray>{stat(3),
                             uidl3,
                             "-ERR no TOP\r\n" + retrAnswer(m2) + "-ERR\r\n",
                             retrAnswer(m1) + retrAnswer(m2),
                             retrAnswer(m3),
                             bye}
        << "UIDL\r\nTOP 1" + top + "TOP 2" + top + "TOP 3" + top + "RETR 1\r\nRETR 2\r\nRETR 3\r\nQUIT\r\n"
        << QStringList{"Message", "Message", "Message", "Finished"} << QList<QByteArray>{m1, u2, m3, ""}
        << QByteArrayList{"a", "b", "c"};
    QTest::newRow("RETR refused after TOP refused")
        << withTop << QByteArrayList{}
        << QList<QByteArray>{stat(1), "-ERR\r\n", "-ERR no TOP\r\n", "-ERR gone\r\n"}
        << "UIDL\r\nTOP 1" + top + "RETR 1\r\n"
        << QStringList{"Error"} << QList<QByteArray>{"-ERR gone\r\n"} << QByteArrayList{};
    // Without PIPELINING bytes after an answer are nobody's: the next command was not sent yet.
    QTest::newRow("not pipelined: bytes after an answer dropped")
        << uidl << QByteArrayList{}
        << QList<QByteArray>{stat(2), "-ERR\r\n", retrAnswer(m1) + retrAnswer(m4), retrAnswer(m3), bye}
        << QByteArray("UIDL\r\nRETR 1\r\nRETR 2\r\nQUIT\r\n") << QStringList{"Message", "Message", "Finished"}
        << QList<QByteArray>{m1, m3, ""} << QByteArrayList{"", ""};
}

void tst_Pop3Dialogue::uniqueIds() {
    QFETCH(QByteArrayList, capabilities);
    QFETCH(QByteArrayList, taken);
    QFETCH(QList<QByteArray>, arrivals);
    QFETCH(QByteArray, commands);
    QFETCH(QStringList, outcomes);
    QFETCH(QList<QByteArray>, texts);
    QFETCH(QByteArrayList, uniqueIds);

    const QByteArray capa =
        capabilities.isEmpty() ? kNoCapa : "+OK\r\n" + capabilities.join("\r\n") + "\r\n.\r\n";
    const QList<QByteArray> all = QList<QByteArray>{kGreeting, capa, kOk, kOk} + arrivals;
    const QSet<QByteArray> held(taken.begin(), taken.end());
    const bool splitMatters = QByteArray(QTest::currentDataTag()).startsWith("not pipelined");
    for (const QList<QByteArray>& feed : {all, byteByByte(all)}) {
        if (splitMatters && feed.size() != all.size())
            continue;
        Pop3Dialogue dialogue;
        dialogue.start("u", "p", Pop3Dialogue::Tls::IfOffered, held);
        const Transcript t = run(dialogue, feed);
        QCOMPARE(t.commands, kLogin + commands);
        QCOMPARE(t.outcomes, outcomes);
        QCOMPARE(t.texts, texts);
        QCOMPARE(QByteArrayList(t.uniqueIds), uniqueIds);
    }
}

void tst_Pop3Dialogue::windowStaysBounded() {
    // 40 messages, pipelined: never more than the window in flight, one more per answer.
    Pop3Dialogue dialogue;
    dialogue.start("u", "p");
    for (const QByteArray& answer :
         {kGreeting, QByteArray("+OK\r\nUIDL\r\nPIPELINING\r\n.\r\n"), kOk, kOk, QByteArray("+OK 40 99\r\n")})
        dialogue.feed(answer);
    Pop3Dialogue::Step step = dialogue.feed("-ERR\r\n");
    QCOMPARE(step.command.count("RETR "), Pop3Dialogue::PipelineWindow);
    int asked = Pop3Dialogue::PipelineWindow;
    for (int answered = 1; answered <= 40; ++answered) {
        step = dialogue.feed(retrAnswer("A: b\r\n\r\nx\r\n"));
        QCOMPARE(step.outcome, Outcome::Message);
        const int more = int(step.command.count("RETR "));
        QCOMPARE(more, asked < 40 ? 1 : 0);
        asked += more;
        QVERIFY(asked - answered <= Pop3Dialogue::PipelineWindow);
    }
    QCOMPARE(step.command, QByteArray("QUIT\r\n"));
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
// A failure is reported for the first split only: callers stop at it (QTest::currentTestFailed).
void checkTransfer(const QList<QByteArrayView>& pieces, const QByteArray& message, const QByteArray& label,
                   const QByteArray& stat = "+OK 1 100\r\n") {
    Pop3Dialogue dialogue;
    toRetrieve(dialogue, stat);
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
    if (QTest::currentTestFailed())
        return;
    for (qsizetype at = 1; at < wire.size(); ++at) {
        const QByteArrayView all(wire);
        checkTransfer({all.first(at), all.sliced(at)}, message, "split at " + QByteArray::number(at));
        if (QTest::currentTestFailed())
            return;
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
    const QByteArray stat = "+OK 1 " + QByteArray::number(body.size()) + "\r\n";

    const QByteArrayView all(wire);
    checkTransfer({all}, message, "whole", stat);
    if (QTest::currentTestFailed())
        return;
    const qsizetype n = wire.size();
    for (qsizetype at : {qsizetype(1), qsizetype(5), qsizetype(21), qsizetype(22), n / 3, n / 2, n - 5, n - 4,
                         n - 3, n - 2, n - 1}) {
        checkTransfer({all.first(at), all.sliced(at)}, message, "split at " + QByteArray::number(at), stat);
        if (QTest::currentTestFailed())
            return;
    }
    QList<QByteArrayView> chunks;
    for (qsizetype at = 0; at < n; at += 4096)
        chunks << all.sliced(at, std::min<qsizetype>(4096, n - at));
    checkTransfer(chunks, message, "4 KiB chunks", stat);
}

void tst_Pop3Dialogue::bounds_data() {
    QTest::addColumn<QList<QByteArray>>("arrivals");
    QTest::addColumn<qsizetype>("expectedSize"); // setExpectedMessageSize at the start; -1: not called
    QTest::addColumn<QByteArray>("commands");
    QTest::addColumn<QString>("outcome");   // the last one; empty: none
    QTest::addColumn<QByteArray>("answer"); // what came whole (a message: its text)
    QTest::addColumn<QString>("note");      // empty: the answer is handed over whole

    const qsizetype max = Pop3Dialogue::MaxLineBytes;
    const QString lineCut = "(answer cut: longer than 64 KiB)";
    const auto line = [](const QByteArray& start, qsizetype size) {
        return start + QByteArray(size - start.size() - 2, 'x') + "\r\n";
    };
    // Lines of 1000 bytes up to `size`; no line starts with a dot.
    const auto text = [](qsizetype size) {
        QByteArray t;
        while (t.size() + 1000 <= size)
            t += QByteArray(998, 'y') + "\r\n";
        return t + QByteArray(size - t.size(), 'z');
    };
    // Without CAPA, UIDL is tried (and refused here) before the fetching.
    const QByteArray toStat = "CAPA\r\nUSER u\r\nPASS p\r\nSTAT\r\n";
    const QList<QByteArray> login{kGreeting, kNoCapa, kOk, kOk};

    const QByteArray huge = "+OK " + QByteArray(1024 * 1024, 'x');
    QTest::newRow("1 MiB greeting without CR LF")
        << QList<QByteArray>{huge} << qsizetype(-1) << QByteArray() << "Error" << huge << lineCut;
    QTest::newRow("greeting of 64 KiB") << QList<QByteArray>{line("+OK ", max)} << qsizetype(-1)
                                        << QByteArray("CAPA\r\n") << QString() << QByteArray() << QString();
    QTest::newRow("greeting a byte over") << QList<QByteArray>{line("+OK ", max + 1)} << qsizetype(-1)
                                          << QByteArray() << "Error" << line("+OK ", max + 1) << lineCut;
    const QByteArray longErr = line("-ERR ", 70 * 1024);
    QTest::newRow("70 KiB -ERR") << QList<QByteArray>{kGreeting, kNoCapa, longErr} << qsizetype(-1)
                                 << QByteArray("CAPA\r\nUSER u\r\n") << "Error" << longErr << lineCut;
    const QByteArray capaLine = line("SASL ", 70 * 1024);
    QTest::newRow("70 KiB CAPA line") << QList<QByteArray>{kGreeting, "+OK\r\n" + capaLine} << qsizetype(-1)
                                      << QByteArray("CAPA\r\n") << "Error" << capaLine << lineCut;
    // A UIDL line in one arrival with what follows, and its status line, alike.
    const QByteArray uidlLine = line("1 ", 70 * 1024);
    QTest::newRow("70 KiB UIDL line")
        << login + QList<QByteArray>{"+OK 1 100\r\n", "+OK\r\n" + uidlLine + ".\r\n"} << qsizetype(-1)
        << toStat + "UIDL\r\n"
        << "Error" << uidlLine << lineCut;
    const QByteArray uidlStatus = line("+OK ", 70 * 1024);
    QTest::newRow("70 KiB UIDL status line")
        << login + QList<QByteArray>{"+OK 1 100\r\n", uidlStatus + "1 a\r\n.\r\n"} << qsizetype(-1)
        << toStat + "UIDL\r\n"
        << "Error" << uidlStatus << lineCut;
    const QByteArray retrLine = line("+OK ", 70 * 1024);
    QTest::newRow("70 KiB RETR status line") << login + QList<QByteArray>{"+OK 1 100\r\n", kNoUidl, retrLine}
                                             << qsizetype(-1) << toStat + "UIDL\r\nRETR 1\r\n"
                                             << "Error" << retrLine << lineCut;

    // STAT's 100 octets allow 2 x 100 + 1 MiB.
    const qsizetype bound = 2 * 100 + Pop3Dialogue::MessageSlack;
    const QString messageCut =
        "(answer cut: message 1 grew past %1 bytes, twice what the server announced and 1 MiB)";
    QTest::newRow("message growing past its bound")
        << login + QList<QByteArray>{"+OK 1 100\r\n", kNoUidl, "+OK\r\n" + text(bound + 1)} << qsizetype(-1)
        << toStat + "UIDL\r\nRETR 1\r\n"
        << "Error" << text(bound + 1) << messageCut.arg(bound);
    QTest::newRow("message at its bound")
        << login + QList<QByteArray>{"+OK 1 100\r\n", kNoUidl, "+OK\r\n" + text(bound - 2) + "\r\n.\r\n"}
        << qsizetype(-1) << toStat + "UIDL\r\nRETR 1\r\nQUIT\r\n"
        << "Message" << text(bound - 2) + "\r\n"
        << QString();
    // Pipelined: the bound and the note follow the answer being read, not the last one asked for.
    QTest::newRow("second pipelined message past its bound")
        << QList<QByteArray>{kGreeting,
                             "+OK\r\nPIPELINING\r\n.\r\n",
                             kOk,
                             kOk,
                             "+OK 3 100\r\n",
                             "+OK\r\nfirst\r\n.\r\n",
                             "+OK\r\n" + text(bound + 1)}
        << qsizetype(-1) << QByteArray("CAPA\r\nUSER u\r\nPASS p\r\nSTAT\r\nRETR 1\r\nRETR 2\r\nRETR 3\r\n")
        << "Error" << text(bound + 1) << messageCut.arg(bound).replace("message 1", "message 2");
    // Where the size of the message itself is known, it bounds rather than the total.
    QTest::newRow("message past its own announced size")
        << login + QList<QByteArray>{"+OK 1 100000000\r\n", kNoUidl, "+OK\r\n" + text(bound + 1)}
        << qsizetype(100) << toStat + "UIDL\r\nRETR 1\r\n"
        << "Error" << text(bound + 1) << messageCut.arg(bound);
    const qsizetype twoMiB = 2 * 1024 * 1024;
    QTest::newRow("no size announced: a bound far above one message")
        << login + QList<QByteArray>{"+OK 1\r\n", kNoUidl, "+OK\r\n" + text(twoMiB) + "\r\n.\r\n"}
        << qsizetype(-1) << toStat + "UIDL\r\nRETR 1\r\nQUIT\r\n"
        << "Message" << text(twoMiB) + "\r\n"
        << QString();
}

void tst_Pop3Dialogue::bounds() {
    QFETCH(QList<QByteArray>, arrivals);
    QFETCH(qsizetype, expectedSize);
    QFETCH(QByteArray, commands);
    QFETCH(QString, outcome);
    QFETCH(QByteArray, answer);
    QFETCH(QString, note);

    // Each arrival whole, in 4 KiB pieces and byte by byte: the bound falls alike.
    for (const qsizetype piece : {qsizetype(0), qsizetype(4096), qsizetype(1)}) {
        const QByteArray label = "pieces of " + QByteArray::number(piece);
        Pop3Dialogue dialogue;
        dialogue.start("u", "p");
        if (expectedSize >= 0)
            dialogue.setExpectedMessageSize(expectedSize);
        QByteArray sent;
        QList<Pop3Dialogue::Step> outcomes;
        qsizetype peak = 0;
        for (const QByteArray& arrival : arrivals) {
            const QByteArrayView all(arrival);
            const qsizetype step = piece == 0 ? all.size() : piece;
            for (qsizetype at = 0; at < all.size(); at += step) {
                const Pop3Dialogue::Step s = dialogue.feed(all.sliced(at, std::min(step, all.size() - at)));
                sent += s.command;
                if (s.outcome != Outcome::None)
                    outcomes << s;
                peak = std::max(peak, dialogue.bufferedBytes());
            }
        }
        QVERIFY2(sent == commands, label.constData());
        QVERIFY2(outcome.isEmpty() ? outcomes.isEmpty() : !outcomes.isEmpty(), label.constData());
        if (outcome.isEmpty())
            continue;
        const Pop3Dialogue::Step& last = outcomes.last();
        QVERIFY2(QString::fromLatin1(Pop3Dialogue::outcomeName(last.outcome)) == outcome, label.constData());
        QVERIFY2(last.note == note, qPrintable(last.note));
        if (note.isEmpty()) {
            QVERIFY2(last.text == answer, label.constData());
            continue;
        }
        // Only a head is kept, and the box shows of it what it would of the whole answer.
        QVERIFY2(last.text.size() < 4 * SafeText::BoxBytes, label.constData());
        QVERIFY2(SafeText::cut(last.text) == SafeText::cut(answer), label.constData());
        // The buffers never held much more than the bound, and nothing once the check is over.
        QVERIFY2(peak <= 2 * std::max(answer.size(), Pop3Dialogue::MaxLineBytes), label.constData());
        QVERIFY2(dialogue.isOver(), label.constData());
        QVERIFY2(dialogue.bufferedBytes() == 0, label.constData());
    }
}

void tst_Pop3Dialogue::releaseFreesBuffers() {
    // Half of a large message, then the check ends elsewhere (a time-out, a
    // socket error): what it held is freed then, not at the next check.
    Pop3Dialogue dialogue;
    toRetrieve(dialogue, "+OK 1 9000000\r\n");
    dialogue.feed("+OK\r\n" + QByteArray(4'000'000, 'x'));
    QVERIFY(dialogue.bufferedBytes() >= 4'000'000);
    dialogue.release();
    QCOMPARE(dialogue.bufferedBytes(), qsizetype(0));
    QVERIFY(dialogue.isOver());
    QCOMPARE(dialogue.state(), Pop3Dialogue::StateRetrieve);
    const Pop3Dialogue::Step after = dialogue.feed(QByteArray(1000, 'x') + "\r\n.\r\n");
    QCOMPARE(after.outcome, Outcome::None);
    QCOMPARE(dialogue.bufferedBytes(), qsizetype(0));

    // A half-gathered status line likewise.
    Pop3Dialogue greeting;
    greeting.start("u", "p");
    greeting.feed("+OK " + QByteArray(60'000, 'x'));
    QVERIFY(greeting.bufferedBytes() >= 60'000);
    greeting.release();
    QCOMPARE(greeting.bufferedBytes(), qsizetype(0));
}

QTEST_GUILESS_MAIN(tst_Pop3Dialogue)
#include "tst_pop3dialogue.moc"
