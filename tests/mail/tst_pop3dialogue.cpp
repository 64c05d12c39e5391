// The POP3 dialogue's states without a socket: server bytes in, client
// commands and outcomes out.
#include "DialogueTranscript.h"
#include "text/SafeText.h"

#include <QTest>

namespace {

// The mailbox most transcripts fetch, and the answer to QUIT.
const QByteArray kOne = "Subject: one\r\n\r\nfirst\r\n";
// Subject and body differ between the three messages, so a text handed over under the wrong number
// shows up in a comparison.
const QByteArray kTwo = "Subject: two\r\n\r\nsecond\r\n";
const QByteArray kThree = "Subject: three\r\n\r\nthird\r\n";
const QByteArray kBye = "+OK bye\r\n";

// Brings a fresh dialogue to the answer of RETR 1 of a one-message mailbox.
void toRetrieve(Pop3Dialogue& dialogue, const QByteArray& stat = "+OK 1 100\r\n") {
    // Each answer draws the next command: the greeting CAPA, its refusal USER, then PASS, STAT,
    // UIDL, LIST 1 and, as that is refused as well, RETR 1. No size is known for the message
    // afterwards, only what stat gives.
    dialogue.start("u", "p");
    for (const QByteArray& answer :
         {kGreeting, kNoCapa, kOk, kOk, stat, kNoUidl, QByteArray("-ERR no size\r\n")})
        dialogue.feed(answer);
    QCOMPARE(dialogue.state(), Pop3Dialogue::StateRetrieve);
}

} // namespace

// The tests are table-driven: each _data() function lists what the server sends, and its partner
// feeds that to a fresh dialogue and compares the commands, outcomes and end state. Many rows are
// fed again in pieces, because a socket may cut the server's bytes anywhere.
class tst_Pop3Dialogue : public QObject {
    Q_OBJECT
private slots:
    void stateNames();
    void transcript_data();
    void transcript();
    void tls_data();
    void tls();
    void bounds_data();
    void bounds();
    void matching_data();
    void matching();
    void releaseFreesBuffers();
    void stopAfterStat_data();
    void stopAfterStat();
};

void tst_Pop3Dialogue::stateNames() {
    // The numbers are fixed (no 5); the names are what a log or test prints.
    const QList<QPair<Pop3Dialogue::State, int>> numbers = {
        {Pop3Dialogue::StateGreeting, 0}, {Pop3Dialogue::StateUser, 1},     {Pop3Dialogue::StatePass, 2},
        {Pop3Dialogue::StateStat, 3},     {Pop3Dialogue::StateRetrieve, 4}, {Pop3Dialogue::StateQuit, 6},
        {Pop3Dialogue::StateCapa, 7},     {Pop3Dialogue::StateStls, 8},     {Pop3Dialogue::StateUtf8, 9}};
    QStringList names;
    // StateUidl and StateList are not in this table, though rows of transcript_data() end in them;
    // their numbers are not checked here.
    for (const auto& [state, number] : numbers) {
        QCOMPARE(int(state), number);
        names << QString::fromLatin1(Pop3Dialogue::stateName(state));
    }
    QCOMPARE(names, QStringList({"StateGreeting", "StateUser", "StatePass", "StateStat", "StateRetrieve",
                                 "StateQuit", "StateCapa", "StateStls", "StateUtf8"}));
}

void tst_Pop3Dialogue::transcript_data() {
    // One entry is one arrival from the socket. The empty entry in the last row marks the place
    // where the first check is abandoned and a second one begins.
    QTest::addColumn<QList<QByteArray>>("arrivals");
    QTest::addColumn<QByteArray>("commands");
    QTest::addColumn<QStringList>("outcomes");
    // Runs parallel to outcomes: one text for each, empty for Finished and NoMessages.
    QTest::addColumn<QList<QByteArray>>("texts");
    QTest::addColumn<QString>("finalState");
    QTest::addColumn<int>("messageCount");

    // The answers that bring the login as far as STAT; a row that uses it goes on with the answer
    // to STAT.
    const QList<QByteArray> toFetch{kGreeting, kNoCapa, kOk, kOk};
    QTest::newRow("three messages") << toFetch + QList<QByteArray>{"+OK 3 320\r\n", kNoUidl} +
                                           fetchedApart(1, kOne) + fetchedApart(2, kTwo) +
                                           fetchedApart(3, kThree) + QList<QByteArray>{kBye}
                                    << kLoginUidl + listRetr(1) + listRetr(2) + listRetr(3) + "QUIT\r\n"
                                    << QStringList{"Message", "Message", "Message", "Finished"}
                                    << QList<QByteArray>{kOne, kTwo, kThree, ""} << "StateQuit" << 3;
    // With a count of 0 neither UIDL nor LIST is sent: NoMessages comes at once, and QUIT still
    // closes the session properly.
    QTest::newRow("empty mailbox") << QList<QByteArray>{kGreeting, kNoCapa, kOk, kOk, "+OK 0 0\r\n", kBye}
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
    // The text of an Error keeps the server's whole line, its bracketed code and CR LF included.
    QTest::newRow("-ERR to PASS") << QList<QByteArray>{kGreeting, kNoCapa, kOk,
                                                       "-ERR [AUTH] Authentication failed.\r\n"}
                                  << QByteArray("CAPA\r\nUSER u\r\nPASS p\r\n") << QStringList{"Error"}
                                  << QList<QByteArray>{"-ERR [AUTH] Authentication failed.\r\n"}
                                  << "StatePass" << 0;
    QTest::newRow("-ERR to STAT") << QList<QByteArray>{kGreeting, kNoCapa, kOk, kOk, "-ERR no\r\n"} << kLogin
                                  << QStringList{"Error"} << QList<QByteArray>{"-ERR no\r\n"} << "StateStat"
                                  << 0;
    // But not to one message: that one is skipped, the others still come.
    QTest::newRow("-ERR to RETR") << toFetch +
                                         QList<QByteArray>{"+OK 2 9\r\n", kNoUidl, listAnswer(1, kOne),
                                                           "-ERR no such\r\n"} +
                                         fetchedApart(2, kTwo) + QList<QByteArray>{kBye}
                                  << kLoginUidl + listRetr(1) + listRetr(2) + "QUIT\r\n"
                                  << QStringList{"Message", "Finished"} << QList<QByteArray>{kTwo, ""}
                                  << "StateQuit" << 2;
    // The refusal of the last message must still lead to QUIT. The message count stays 2, as it is
    // what STAT said and not how many texts were handed over.
    QTest::newRow("-ERR to second RETR")
        << toFetch + QList<QByteArray>{"+OK 2 9\r\n", kNoUidl} + fetchedApart(1, kOne) +
               QList<QByteArray>{listAnswer(2, kTwo), "-ERR gone\r\n", kBye}
        << kLoginUidl + listRetr(1) + listRetr(2) + "QUIT\r\n"
        << QStringList{"Message", "Finished"} << QList<QByteArray>{kOne, ""} << "StateQuit" << 2;
    // NoMessages has already been given when QUIT is refused, so this check has two outcomes, the
    // second one an Error.
    QTest::newRow("-ERR to QUIT") << QList<QByteArray>{kGreeting, kNoCapa,       kOk,
                                                       kOk,       "+OK 0 0\r\n", "-ERR no\r\n"}
                                  << kLogin + "QUIT\r\n"
                                  << QStringList{"NoMessages", "Error"}
                                  << QList<QByteArray>{"", "-ERR no\r\n"} << "StateQuit" << 0;
    // A line without a first character is neither + nor -, and it ends the check like a refusal.
    QTest::newRow("empty line at USER")
        << QList<QByteArray>{kGreeting, kNoCapa, "\r\n"} << QByteArray("CAPA\r\nUSER u\r\n")
        << QStringList{"Error"} << QList<QByteArray>{"\r\n"} << "StateUser" << 0;

    // The count: up to the first space, or the line end when there is none.
    QTest::newRow("STAT +OK 2 320") << QList<QByteArray>{kGreeting, kNoCapa, kOk, kOk, "+OK 2 320\r\n"}
                                    << kLoginUidl << QStringList{} << QList<QByteArray>{} << "StateUidl" << 2;
    QTest::newRow("STAT +OK 2") << QList<QByteArray>{kGreeting, kNoCapa, kOk, kOk, "+OK 2\r\n"} << kLoginUidl
                                << QStringList{} << QList<QByteArray>{} << "StateUidl" << 2;
    // A count that is not a number ends the check while still in StateStat: the row expects no
    // UIDL and a count of 0.
    QTest::newRow("STAT +OK two 320")
        << QList<QByteArray>{kGreeting, kNoCapa, kOk, kOk, "+OK two 320\r\n"} << kLogin
        << QStringList{"Error"} << QList<QByteArray>{"+OK two 320\r\n"} << "StateStat" << 0;
    // So many to fetch that one LIST for all costs less than a LIST n each.
    QTest::newRow("STAT +OK 40000 1")
        << QList<QByteArray>{kGreeting, kNoCapa, kOk, kOk, "+OK 40000 1\r\n", kNoUidl}
        << kLoginUidl + "LIST\r\n"
        << QStringList{} << QList<QByteArray>{} << "StateList" << 40000;
    // The minus sign parses as a number, so a negative count has to be turned down on its own
    // account.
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
    // The first piece alone already shows a refusal, yet nothing is reported until the line is
    // whole; the text then holds both pieces joined.
    QTest::newRow("-ERR in pieces") << QList<QByteArray>{kGreeting, kNoCapa, kOk, "-", "ERR bad\r\n"}
                                    << QByteArray("CAPA\r\nUSER u\r\nPASS p\r\n") << QStringList{"Error"}
                                    << QList<QByteArray>{"-ERR bad\r\n"} << "StatePass" << 0;
    QTest::newRow("bare LF is no line end") << QList<QByteArray>{"+OK a\nb", "\r\n"} << QByteArray("CAPA\r\n")
                                            << QStringList{} << QList<QByteArray>{} << "StateCapa" << 0;

    // A second check counts from RETR 1 again, even after one abandoned mid-message.
    QTest::newRow("second check from RETR 1")
        << toFetch + QList<QByteArray>{"+OK 2 9\r\n", kNoUidl} + fetchedApart(1, kOne) +
               QList<QByteArray>{listAnswer(2, kTwo), "+OK\r\nhalf of kTwo", QByteArray()} + toFetch +
               QList<QByteArray>{"+OK 2 9\r\n", kNoUidl} + fetchedApart(1, kTwo) + fetchedApart(2, kThree) +
               QList<QByteArray>{kBye}
        << kLoginUidl + listRetr(1) + listRetr(2) + kLoginUidl + listRetr(1) + listRetr(2) + "QUIT\r\n"
        << QStringList{"Message", "Message", "Message", "Finished"}
        << QList<QByteArray>{kOne, kTwo, kThree, ""} << "StateQuit" << 2;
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
    // run() feeds the arrivals in order and gathers what each step returns, so the commands are
    // compared as one string and the outcomes as a list.
    const Transcript t = run(dialogue, arrivals);
    QCOMPARE(t.commands, commands);
    QCOMPARE(t.outcomes, outcomes);
    QCOMPARE(t.texts, texts);
    QCOMPARE(QString::fromLatin1(Pop3Dialogue::stateName(dialogue.state())), finalState);
    QCOMPARE(dialogue.messageCount(), messageCount);
    // Once over, the dialogue says nothing more whatever comes.
    if (dialogue.isOver()) {
        // Rows that stop midway, such as those ending in StateUidl, are not over and skip this.
        const Pop3Dialogue::Step after = dialogue.feed("+OK late\r\n");
        QVERIFY(after.command.isEmpty());
        QCOMPARE(after.outcome, Outcome::None);
    }
}

void tst_Pop3Dialogue::tls_data() {
    // Held as an int and cast back to Pop3Dialogue::Tls in tls().
    QTest::addColumn<int>("tls"); // Pop3Dialogue::Tls
    QTest::addColumn<QList<QByteArray>>("arrivals");
    QTest::addColumn<QByteArray>("commands");
    QTest::addColumn<QStringList>("outcomes");
    QTest::addColumn<QByteArray>("text"); // of the last outcome
    QTest::addColumn<QString>("finalState");

    // IfOffered takes STLS when CAPA lists it and otherwise logs in without; Required gives
    // TlsMissing when it is not listed; Already leaves STLS alone even when it is listed.
    const int offered = int(Pop3Dialogue::Tls::IfOffered);
    const int required = int(Pop3Dialogue::Tls::Required);
    const int already = int(Pop3Dialogue::Tls::Already);
    const QByteArray capaStls = "+OK Capability list follows\r\nUSER\r\nSTLS\r\nUIDL\r\n.\r\n";
    const QByteArray capaPlain = "+OK\r\nUSER\r\nUIDL\r\n.\r\n";
    const QByteArray upToTls = "CAPA\r\nSTLS\r\n";

    // StartTls is the outcome that asks the caller for the handshake, and kHandshake marks the
    // point where it is done. Only then does the dialogue go on, and it starts with CAPA again
    // instead of relying on the list it read in the clear.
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
    // IfOffered does not fall back to a plain login once STLS was offered: a refusal ends the
    // check before USER. The text quotes the answer without its CR LF.
    QTest::newRow("STLS refused") << offered << QList<QByteArray>{kGreeting, capaStls, "-ERR not now\r\n"}
                                  << upToTls << QStringList{"TlsMissing"}
                                  << QByteArray("The server offered STLS but refused it: -ERR not now")
                                  << "StateStls";
    // A refusal of many KiB reaches the box only as its head.
    const QByteArray longRefusal = "-ERR " + QByteArray(8000, 'n');
    // The refusal is 8005 bytes long. The expected text is built with SafeText::cut() itself, so
    // this row does not depend on where the cut falls.
    QTest::newRow("long STLS refusal")
        << offered << QList<QByteArray>{kGreeting, capaStls, longRefusal + "\r\n"} << upToTls
        << QStringList{"TlsMissing"}
        << "The server offered STLS but refused it: " + SafeText::cut(longRefusal) << "StateStls";
    QTest::newRow("no STLS: plain login")
        << offered << QList<QByteArray>{kGreeting, capaPlain, kOk}
        << QByteArray("CAPA\r\nUSER u\r\nPASS p\r\n") << QStringList{} << QByteArray() << "StatePass";
    // Only the first word of a capability line names a capability, so STLS after SASL offers
    // nothing and the login goes on in the clear.
    QTest::newRow("STLS as an argument only")
        << offered << QList<QByteArray>{kGreeting, "+OK\r\nUSER\r\nSASL STLS\r\n.\r\n"}
        << QByteArray("CAPA\r\nUSER u\r\n") << QStringList{} << QByteArray() << "StateUser";
    // Capability names are matched without regard to case; a match on capitals alone would turn
    // this offer into a plain login.
    QTest::newRow("lower-case stls") << offered << QList<QByteArray>{kGreeting, "+OK\r\nstls\r\n.\r\n"}
                                     << upToTls << QStringList{} << QByteArray() << "StateStls";
    // Downgrade: the server offered STLS in an earlier check.
    QTest::newRow("required, not offered")
        << required << QList<QByteArray>{kGreeting, capaPlain} << QByteArray("CAPA\r\n")
        << QStringList{"TlsMissing"}
        << QByteArray("The server offered STLS before but not now; the password was not sent.")
        << "StateCapa";
    // A refused CAPA counts as a list without STLS. Under Required that stops the check, whereas
    // under IfOffered the same answer leads on to USER.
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
    // UTF8 stands only in the list read before the handshake. No UTF8 command may follow, as the
    // second list replaces the first.
    QTest::newRow("UTF8 before TLS is forgotten")
        << offered << QList<QByteArray>{kGreeting, "+OK\r\nSTLS\r\nUTF8\r\n.\r\n", kOk, kHandshake, capaPlain}
        << upToTls + "CAPA\r\nUSER u\r\n"
        << QStringList{"StartTls"} << QByteArray() << "StateUser";
    // Unlike a refusal of USER or PASS, one of UTF8 is not fatal: USER is the next command.
    QTest::newRow("UTF8 refused: login all the same")
        << offered << QList<QByteArray>{kGreeting, "+OK\r\nUTF8\r\n.\r\n", "-ERR no\r\n", kOk}
        << QByteArray("CAPA\r\nUTF8\r\nUSER u\r\nPASS p\r\n") << QStringList{} << QByteArray() << "StatePass";
    QTest::newRow("implicit TLS: no STLS inside")
        << already << QList<QByteArray>{kGreeting, capaStls, kOk}
        << QByteArray("CAPA\r\nUSER u\r\nPASS p\r\n") << QStringList{} << QByteArray() << "StatePass";
    // The cuts fall inside the word STLS, between CR and LF, and between the final dot and its
    // line end, so each has to be recognised across arrivals.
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
        // A new dialogue for each pass, so the byte-by-byte pass cannot lean on anything left from
        // the first.
        Pop3Dialogue dialogue;
        dialogue.start("u", "p", Pop3Dialogue::Tls(tls));
        const Transcript t = run(dialogue, feed, Pop3Dialogue::Tls(tls));
        QCOMPARE(t.commands, commands);
        QCOMPARE(t.outcomes, outcomes);
        // Rows without an outcome expect an empty text; last() must not be called on an empty
        // list.
        QCOMPARE(t.texts.isEmpty() ? QByteArray() : t.texts.last(), text);
        QCOMPARE(QString::fromLatin1(Pop3Dialogue::stateName(dialogue.state())), finalState);
    }
}

void tst_Pop3Dialogue::bounds_data() {
    QTest::addColumn<QList<QByteArray>>("arrivals");
    QTest::addColumn<QByteArray>("commands");
    QTest::addColumn<QString>("outcome");   // the last one; empty: none
    QTest::addColumn<QByteArray>("answer"); // what came whole (a message: its text)
    QTest::addColumn<QString>("note");      // empty: the answer is handed over whole

    // The limit counts the CR LF: a greeting of exactly this size is accepted and one byte more is
    // an Error, as two rows below show.
    const qsizetype max = Pop3Reader::MaxLineBytes;
    const QString lineCut = "(answer cut: longer than 64 KiB)";
    // Pads start with x so that the line has exactly size bytes, CR LF included. For "+OK " and 70
    // KiB that is 4 + 71674 + 2 = 71680. size must be at least the length of start plus 2.
    const auto line = [](const QByteArray& start, qsizetype size) {
        return start + QByteArray(size - start.size() - 2, 'x') + "\r\n";
    };
    // Lines of 1000 bytes up to `size`; no line starts with a dot.
    const auto text = [](qsizetype size) {
        QByteArray t;
        while (t.size() + 1000 <= size)
            t += QByteArray(998, 'y') + "\r\n";
        // The rest goes in as z without a line end. text(1048777) is 1048 lines of 1000 bytes and
        // then 777 z, so a row that wants the message finished adds CR LF and the dot itself.
        return t + QByteArray(size - t.size(), 'z');
    };
    // Without CAPA, UIDL is tried (and refused here) before the fetching.
    const QByteArray toStat = "CAPA\r\nUSER u\r\nPASS p\r\nSTAT\r\n";
    const QList<QByteArray> login{kGreeting, kNoCapa, kOk, kOk};

    const QByteArray huge = "+OK " + QByteArray(1024 * 1024, 'x');
    // No line end ever comes, so the limit has to act on the unfinished line; waiting for CR LF
    // would let the buffer grow as long as the server keeps sending.
    QTest::newRow("1 MiB greeting without CR LF")
        << QList<QByteArray>{huge} << QByteArray() << "Error" << huge << lineCut;
    QTest::newRow("greeting of 64 KiB") << QList<QByteArray>{line("+OK ", max)} << QByteArray("CAPA\r\n")
                                        << QString() << QByteArray() << QString();
    QTest::newRow("greeting a byte over") << QList<QByteArray>{line("+OK ", max + 1)} << QByteArray()
                                          << "Error" << line("+OK ", max + 1) << lineCut;
    const QByteArray longErr = line("-ERR ", 70 * 1024);
    // A refusal would be an Error in any case; what the limit adds is the note that the answer was
    // cut.
    QTest::newRow("70 KiB -ERR") << QList<QByteArray>{kGreeting, kNoCapa, longErr}
                                 << QByteArray("CAPA\r\nUSER u\r\n") << "Error" << longErr << lineCut;
    const QByteArray capaLine = line("SASL ", 70 * 1024);
    // Lines within a multi-line answer are limited one by one, not only the status line. The text
    // handed over is that of the long line, without the "+OK" before it.
    QTest::newRow("70 KiB CAPA line") << QList<QByteArray>{kGreeting, "+OK\r\n" + capaLine}
                                      << QByteArray("CAPA\r\n") << "Error" << capaLine << lineCut;
    // A UIDL line in one arrival with what follows, and its status line, alike.
    const QByteArray uidlLine = line("1 ", 70 * 1024);
    // The complete answer is already there when the dialogue reads it, terminator and all; the
    // line is refused for its length all the same, and no LIST follows.
    QTest::newRow("70 KiB UIDL line")
        << login + QList<QByteArray>{"+OK 1 100\r\n", "+OK\r\n" + uidlLine + ".\r\n"} << toStat + "UIDL\r\n"
        << "Error" << uidlLine << lineCut;
    const QByteArray uidlStatus = line("+OK ", 70 * 1024);
    QTest::newRow("70 KiB UIDL status line")
        << login + QList<QByteArray>{"+OK 1 100\r\n", uidlStatus + "1 a\r\n.\r\n"} << toStat + "UIDL\r\n"
        << "Error" << uidlStatus << lineCut;
    const QByteArray retrLine = line("+OK ", 70 * 1024);
    const QByteArray list100 = "+OK 1 100\r\n";
    // The status line of RETR falls under the line limit and not the far larger one for the
    // message, as the expected note shows.
    QTest::newRow("70 KiB RETR status line")
        << login + QList<QByteArray>{"+OK 1 100\r\n", kNoUidl, list100, retrLine}
        << toStat + "UIDL\r\nLIST 1\r\nRETR 1\r\n"
        << "Error" << retrLine << lineCut;

    // LIST's 100 octets allow 2 x 100 + 1 MiB.
    const qsizetype bound = 2 * 100 + Pop3FetchPlan::MessageSlack;
    // %1 takes the bound, 200 + 1048576 = 1048776 bytes for a listed size of 100. The row for the
    // second pipelined message swaps the number in this text.
    const QString messageCut =
        "(answer cut: message 1 grew past %1 bytes, twice the size LIST gave and 1 MiB)";
    // One byte past the bound ends the check although the message is unfinished, so its terminator
    // is not waited for.
    QTest::newRow("message growing past its bound")
        << login + QList<QByteArray>{"+OK 1 100\r\n", kNoUidl, list100, "+OK\r\n" + text(bound + 1)}
        << toStat + "UIDL\r\nLIST 1\r\nRETR 1\r\n"
        << "Error" << text(bound + 1) << messageCut.arg(bound);
    // The text has bound - 2 bytes plus CR LF, so exactly the bound, and passes. The line with the
    // dot that ends it does not count.
    QTest::newRow("message at its bound")
        << login +
               QList<QByteArray>{"+OK 1 100\r\n", kNoUidl, list100, "+OK\r\n" + text(bound - 2) + "\r\n.\r\n"}
        << toStat + "UIDL\r\nLIST 1\r\nRETR 1\r\nQUIT\r\n"
        << "Message" << text(bound - 2) + "\r\n"
        << QString();
    // Pipelined: the bound and the note follow the answer being read, not the last one asked for.
    QTest::newRow("second pipelined message past its bound")
        << QList<QByteArray>{kGreeting,
                             "+OK\r\nPIPELINING\r\n.\r\n",
                             kOk,
                             kOk,
                             "+OK 3 300\r\n",
                             "+OK 1 100\r\n+OK\r\nfirst\r\n.\r\n",
                             "+OK 2 100\r\n+OK\r\n" + text(bound + 1)}
        << QByteArray("CAPA\r\nUSER u\r\nPASS p\r\nSTAT\r\nLIST 1\r\nRETR 1\r\nLIST 2\r\nRETR 2\r\nLIST "
                      "3\r\nRETR 3\r\n")
        << "Error" << text(bound + 1) << messageCut.arg(bound).replace("message 1", "message 2");
    // The STAT total bounds nothing: a petabyte there buys no memory.
    QTest::newRow("STAT's total is no bound, LIST's size is")
        << login +
               QList<QByteArray>{"+OK 1 1125899906842624\r\n", kNoUidl, list100, "+OK\r\n" + text(bound + 1)}
        << toStat + "UIDL\r\nLIST 1\r\nRETR 1\r\n"
        << "Error" << text(bound + 1) << messageCut.arg(bound);
    // Twice 1 MiB lies above the 1048776 bytes allowed for a listed size of 100, so this message
    // passes only because LIST gave no size.
    const qsizetype twoMiB = 2 * 1024 * 1024;
    QTest::newRow("LIST refused: a bound far above one message")
        << login + QList<QByteArray>{"+OK 1\r\n", kNoUidl, "-ERR no size\r\n",
                                     "+OK\r\n" + text(twoMiB) + "\r\n.\r\n"}
        << toStat + "UIDL\r\nLIST 1\r\nRETR 1\r\nQUIT\r\n"
        << "Message" << text(twoMiB) + "\r\n"
        << QString();
}

void tst_Pop3Dialogue::bounds() {
    QFETCH(QList<QByteArray>, arrivals);
    QFETCH(QByteArray, commands);
    QFETCH(QString, outcome);
    QFETCH(QByteArray, answer);
    QFETCH(QString, note);

    // Each arrival whole, in 4 KiB pieces and byte by byte: the bound falls alike.
    for (const qsizetype piece : {qsizetype(0), qsizetype(4096), qsizetype(1)}) {
        // Names the pass in a failure message; 0 means each arrival whole.
        const QByteArray label = "pieces of " + QByteArray::number(piece);
        Pop3Dialogue dialogue;
        dialogue.start("u", "p");
        QByteArray sent;
        QList<Pop3Dialogue::Step> outcomes;
        // Read after each feed(), so memory taken and given back within one call does not show
        // here.
        qsizetype peak = 0;
        for (const QByteArray& arrival : arrivals) {
            const QByteArrayView all(arrival);
            // With piece 0 the step is the whole arrival. For an empty arrival that is 0 as well,
            // but the loop below then does not run, so it cannot go round forever.
            const qsizetype step = piece == 0 ? all.size() : piece;
            for (qsizetype at = 0; at < all.size(); at += step) {
                // The last piece may be shorter: 10000 bytes in steps of 4096 are fed as 4096,
                // 4096 and 1808.
                const Pop3Dialogue::Step s = dialogue.feed(all.sliced(at, std::min(step, all.size() - at)));
                sent += s.command;
                if (s.outcome != Outcome::None)
                    outcomes << s;
                peak = std::max(peak, dialogue.bufferedBytes());
            }
        }
        // The commands are compared in each pass, so a cut may neither drop a command nor send one
        // twice.
        QVERIFY2(sent == commands, label.constData());
        // A row without an expected outcome demands that there was none at all; it is then done,
        // as there is no last step to look at.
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
        // The kept head must be long enough for SafeText::cut() to give the same result as on the
        // full answer; keeping less would change what the user sees.
        QVERIFY2(SafeText::cut(last.text) == SafeText::cut(answer), label.constData());
        // The buffers never held much more than the bound, and nothing once the check is over.
        QVERIFY2(peak <= 2 * std::max(answer.size(), Pop3Reader::MaxLineBytes), label.constData());
        QVERIFY2(dialogue.isOver(), label.constData());
        // The buffers are freed with the Error itself, without a call of release().
        QVERIFY2(dialogue.bufferedBytes() == 0, label.constData());
    }
}

void tst_Pop3Dialogue::matching_data() {
    // Joined into the CAPA answer by matching(), which also puts the login before the arrivals and
    // kLogin before the commands.
    QTest::addColumn<QByteArrayList>("capabilities");
    QTest::addColumn<QList<QByteArray>>("arrivals"); // from the answer to STAT on
    QTest::addColumn<QByteArray>("commands");        // from UIDL on
    QTest::addColumn<QStringList>("outcomes");
    QTest::addColumn<QString>("note"); // of the last outcome
    // The unique-ids the dialogue still vouches for at the end; a, b and c belong to messages 1, 2
    // and 3. Rows ending in an Error expect none, even for messages handed over before it.
    QTest::addColumn<QByteArrayList>("held");
    // Messages the server answered with -ERR; their ids are not among those held.
    QTest::addColumn<int>("skipped");
    QTest::addColumn<bool>("topInexact");

    const QByteArray stat3 = "+OK 3 99\r\n";
    const QByteArrayList plain{"UIDL"};
    // With PIPELINING the LIST and RETR of the three messages go out without waiting; with plain,
    // each command waits for the answer before it.
    const QByteArrayList pipelined{"UIDL", "PIPELINING"};
    const QString early =
        "(sent after the last answer due: the server answered commands that were not sent yet)";

    // Each RETR answered with every message from it on, as a broken server did.
    QTest::newRow("answers before they were asked")
        << plain
        << QList<QByteArray>{stat3, kUidl3, listAnswer(1, kOne),
                             retrAnswer(kOne) + fetchedTogether(2, kTwo) + fetchedTogether(3, kThree)}
        << "UIDL\r\n" + listRetr(1) + "LIST 2\r\n"
        << QStringList{"Message", "Error"} << early << QByteArrayList{} << 0 << false;
    // All three messages have been handed over and QUIT is among the commands sent, yet the
    // surplus answer makes the check an Error. The ids of the earlier messages are dropped with
    // it, since the pairing of answers and commands is in doubt.
    QTest::newRow("pipelined, one answer more than asked")
        << pipelined
        << QList<QByteArray>{stat3, kUidl3,
                             fetchedTogether(1, kOne) + fetchedTogether(2, kTwo) +
                                 fetchedTogether(3, kThree) + retrAnswer(kThree)}
        << "UIDL\r\n" + listRetr(1) + listRetr(2) + listRetr(3) + "QUIT\r\n"
        << QStringList{"Message", "Message", "Message", "Error"} << early << QByteArrayList{} << 0 << false;
    // Taken as QUIT's answer, so an answer before it may not have been the
    // one to its command (an early one that came after the command went out).
    QTest::newRow("a fetch answered again with QUIT's answer")
        << plain
        << QList<QByteArray>{"+OK 1 30\r\n", "+OK\r\n1 a\r\n.\r\n", listAnswer(1, kOne), retrAnswer(kOne),
                             retrAnswer(kOne) + kBye}
        << "UIDL\r\n" + listRetr(1) + "QUIT\r\n"
        << QStringList{"Message", "Error"}
        << u"(sent after the answer to QUIT: the server answered commands that were not sent or answered "
           u"twice)"_qs
        << QByteArrayList{} << 0 << false;
    // LIST 1 would have been the next command, and the surplus bytes look like its answer. They
    // came before it was sent, so they are not taken for one.
    QTest::newRow("bytes after the UIDL answer")
        << plain << QList<QByteArray>{stat3, kUidl3 + listAnswer(1, kOne)} << QByteArray("UIDL\r\n")
        << QStringList{"Error"}
        << u"(sent after the end of the UIDL answer, before anything else was asked)"_qs << QByteArrayList{}
        << 0 << false;
    // "OK" is not "+OK".
    QTest::newRow("status line without +")
        << plain << QList<QByteArray>{stat3, kUidl3, listAnswer(1, kOne), "OK\r\n" + kOne + ".\r\n"}
        << "UIDL\r\n" + listRetr(1) << QStringList{"Error"}
        << u"(the answer to RETR 1 begins with neither +OK nor -ERR)"_qs << QByteArrayList{} << 0 << false;
    // The first message was matched properly, but the Error after it empties the held list all the
    // same.
    QTest::newRow("status line without + after a message: nothing held")
        << plain << QList<QByteArray>{stat3,
                                      kUidl3,
                                      listAnswer(1, kOne),
                                      retrAnswer(kOne),
                                      listAnswer(2, kTwo),
                                      "OK\r\n" + kTwo}
        << "UIDL\r\n" + listRetr(1) + listRetr(2) << QStringList{"Message", "Error"}
        << u"(the answer to RETR 2 begins with neither +OK nor -ERR)"_qs << QByteArrayList{} << 0 << false;
    // A LIST refused with -ERR is put up with, as a later row shows; an answer of neither kind is
    // not, because it leaves open what the server was answering.
    QTest::newRow("LIST answer without +")
        << plain << QList<QByteArray>{stat3, kUidl3, "1 23\r\n"} << QByteArray("UIDL\r\nLIST 1\r\n")
        << QStringList{"Error"} << u"(the answer to LIST 1 begins with neither +OK nor -ERR)"_qs
        << QByteArrayList{} << 0 << false;
    // The message number in the answer is compared with the one asked for: 2 came where 1 was due,
    // so the size is not used and no message is read.
    QTest::newRow("LIST answer about another message")
        << pipelined << QList<QByteArray>{stat3, kUidl3, listAnswer(2, kOne)}
        << "UIDL\r\n" + listRetr(1) + listRetr(2) + listRetr(3) << QStringList{"Error"}
        << u"(the answer to LIST 1 is about another message)"_qs << QByteArrayList{} << 0 << false;
    // One message the server cannot give: the others come, and are held.
    QTest::newRow("-ERR in the middle of the pipeline")
        << pipelined
        << QList<QByteArray>{stat3, kUidl3,
                             fetchedTogether(1, kOne) + listAnswer(2, kTwo) + "-ERR damaged\r\n" +
                                 fetchedTogether(3, kThree),
                             kBye}
        << "UIDL\r\n" + listRetr(1) + listRetr(2) + listRetr(3) + "QUIT\r\n"
        << QStringList{"Message", "Message", "Finished"} << QString() << QByteArrayList{"a", "c"} << 1
        << false;
    // And no LIST again: RETR for the rest of the check.
    QTest::newRow("-ERR to LIST: no size, the fetch all the same")
        << plain
        << QList<QByteArray>{stat3, kUidl3, "-ERR\r\n", retrAnswer(kOne), "-ERR gone\r\n", retrAnswer(kThree),
                             kBye}
        << "UIDL\r\n" + listRetr(1) + "RETR 2\r\nRETR 3\r\nQUIT\r\n"
        << QStringList{"Message", "Message", "Finished"} << QString() << QByteArrayList{"a", "c"} << 1
        << false;
    // An additional empty line makes this 25 bytes, while LIST gives 23 for kOne.
    const QByteArray m1Top = "Subject: one\r\n\r\n\r\nfirst\r\n";
    // The answer to TOP 1 is longer than LIST said, so TOP is given up and the messages are
    // fetched with RETR. RETR 1 goes out without a second LIST 1. The remaining TOP answers are
    // already on their way and have to be read past: six texts arrive, three are handed over.
    QTest::newRow("TOP longer than LIST, pipelined")
        << QByteArrayList{"UIDL", "TOP", "PIPELINING"}
        << QList<QByteArray>{stat3, kUidl3,
                             listAnswer(1, kOne) + retrAnswer(m1Top) + listAnswer(2, kTwo) +
                                 retrAnswer(kTwo) + listAnswer(3, kThree) + retrAnswer(kThree),
                             retrAnswer(kOne) + fetchedTogether(2, kTwo) + fetchedTogether(3, kThree), kBye}
        << QByteArray("UIDL\r\nLIST 1\r\nTOP 1 2147483647\r\nLIST 2\r\nTOP 2 2147483647\r\nLIST 3\r\nTOP 3 "
                      "2147483647\r\nRETR 1\r\n") +
               listRetr(2) + listRetr(3) + "QUIT\r\n"
        << QStringList{"Message", "Message", "Message", "Finished"} << QString()
        << QByteArrayList{"a", "b", "c"} << 0 << true;
}

// Whole, byte by byte, and each arrival cut in two at every place. Cut up,
// early answers may come after their commands went out and so be answers
// like any other; whatever happens, nothing is held after an Error, and
// every message handed over is the one its unique-id names.
void tst_Pop3Dialogue::matching() {
    QFETCH(QByteArrayList, capabilities);
    QFETCH(QList<QByteArray>, arrivals);
    QFETCH(QByteArray, commands);
    QFETCH(QStringList, outcomes);
    QFETCH(QString, note);
    QFETCH(QByteArrayList, held);
    QFETCH(int, skipped);
    QFETCH(bool, topInexact);

    const QList<QByteArray> login{kGreeting, "+OK\r\n" + capabilities.join("\r\n") + "\r\n.\r\n", kOk, kOk};
    // What each unique-id must stand for; this check holds in every feed, however the arrivals are
    // cut.
    const QHash<QByteArray, QByteArray> byId{{"a", kOne}, {"b", kTwo}, {"c", kThree}};
    // Feeds one list of arrivals to a fresh dialogue and returns the transcript, the held ids, the
    // skipped count and whether TOP was found inexact. lastNote is written only when an outcome
    // comes, so it keeps the note of the last one.
    const auto feedAll = [&](const QList<QByteArray>& feed, QString* lastNote) {
        Pop3Dialogue dialogue;
        dialogue.start("u", "p");
        Transcript t;
        for (const QByteArray& arrival : feed) {
            // One arrival may hold several answers, and a step may stop before its end. step.rest
            // counts the bytes not yet taken, always the last ones of the view, and they are fed
            // again until none are left.
            QByteArrayView rest(arrival);
            for (;;) {
                const Pop3Dialogue::Step step = dialogue.feed(rest);
                t.commands += step.command;
                if (step.outcome != Outcome::None) {
                    t.outcomes << QString::fromLatin1(Pop3Dialogue::outcomeName(step.outcome));
                    *lastNote = step.note;
                }
                // QCOMPARE returns from the function it stands in when it fails, which a lambda
                // that returns a tuple cannot do. The inner lambda takes that return; the failure
                // is recorded and the feeding goes on.
                if (step.outcome == Outcome::Message && !step.uniqueId.isEmpty())
                    [&] { QCOMPARE(step.text, byId.value(step.uniqueId)); }();
                if (step.rest == 0)
                    break;
                rest = rest.last(step.rest);
            }
        }
        if (!t.outcomes.isEmpty() && t.outcomes.last() == "Error")
            [&] { QVERIFY(dialogue.heldIds().isEmpty()); }();
        return std::make_tuple(t, dialogue.heldIds(), dialogue.skippedCount(), dialogue.topFoundInexact());
    };

    QString lastNote;
    // With the arrivals whole the result is fixed, so commands and note are compared as well as
    // the outcomes.
    const auto [t, heldIds, skippedCount, inexact] = feedAll(login + arrivals, &lastNote);
    QCOMPARE(t.commands, kLogin + commands);
    QCOMPARE(t.outcomes, outcomes);
    QCOMPARE(lastNote, note);
    QCOMPARE(QByteArrayList(heldIds), held);
    QCOMPARE(skippedCount, skipped);
    QCOMPARE(inexact, topInexact);

    // Besides the byte-by-byte feed, an arrival of n bytes adds n - 1 feeds, each with a single
    // cut; the 10 bytes of "+OK 3 99" and its line end give 9. The login is cut only in the
    // byte-by-byte feed.
    QList<QList<QByteArray>> feeds{byteByByte(login + arrivals)};
    for (qsizetype i = 0; i < arrivals.size(); ++i)
        for (qsizetype at = 1; at < arrivals[i].size(); ++at)
            feeds << login + arrivals.first(i) +
                         QList<QByteArray>{arrivals[i].first(at), arrivals[i].sliced(at)} +
                         arrivals.sliced(i + 1);
    for (const QList<QByteArray>& feed : feeds) {
        const auto [cut, cutHeld, cutSkipped, cutInexact] = feedAll(feed, &lastNote);
        // A failed check inside feedAll() ends only its inner lambda, so the test has to be
        // stopped here.
        if (QTest::currentTestFailed())
            return;
        // Where nothing could be early, cutting up changes nothing.
        if (note.isEmpty() || !note.startsWith("(sent after")) {
            // Rows whose note begins with "(sent after" are left out, since a cut can turn an
            // early answer into a timely one. For them only the checks inside feedAll() count.
            QCOMPARE(cut.outcomes, outcomes);
            QCOMPARE(QByteArrayList(cutHeld), held);
            QCOMPARE(cutSkipped, skipped);
        }
    }
}

void tst_Pop3Dialogue::releaseFreesBuffers() {
    // Half of a large message, then the check ends elsewhere (a time-out, a
    // socket error): what it held is freed then, not at the next check.
    Pop3Dialogue dialogue;
    // LIST is refused on the way, so the 4000000 bytes fed next stay within what a message of
    // unknown size may take.
    toRetrieve(dialogue, "+OK 1 9000000\r\n");
    // There is no line end in these bytes: message text is not held to the 64 KiB limit for answer
    // lines, and it stays in the buffer.
    dialogue.feed("+OK\r\n" + QByteArray(4'000'000, 'x'));
    QVERIFY(dialogue.bufferedBytes() >= 4'000'000);
    dialogue.release();
    QCOMPARE(dialogue.bufferedBytes(), qsizetype(0));
    QVERIFY(dialogue.isOver());
    // release() ends the dialogue but leaves the state where the check stopped, so a caller can
    // still tell how far it came.
    QCOMPARE(dialogue.state(), Pop3Dialogue::StateRetrieve);
    // These bytes would have completed the message; after release() they are neither gathered nor
    // reported.
    const Pop3Dialogue::Step after = dialogue.feed(QByteArray(1000, 'x') + "\r\n.\r\n");
    QCOMPARE(after.outcome, Outcome::None);
    QCOMPARE(dialogue.bufferedBytes(), qsizetype(0));

    // A half-gathered status line likewise.
    Pop3Dialogue greeting;
    greeting.start("u", "p");
    // 60004 bytes lie below the line limit, so this is an unfinished greeting and not yet an
    // Error, and the buffer still holds it.
    greeting.feed("+OK " + QByteArray(60'000, 'x'));
    QVERIFY(greeting.bufferedBytes() >= 60'000);
    greeting.release();
    QCOMPARE(greeting.bufferedBytes(), qsizetype(0));
}

void tst_Pop3Dialogue::stopAfterStat_data() {
    QTest::addColumn<QList<QByteArray>>("arrivals");
    QTest::addColumn<QByteArray>("commands");
    QTest::addColumn<QStringList>("outcomes");
    QTest::addColumn<int>("messageCount");
    // UIDL, TOP and PIPELINING are all on offer, so it is the setting and not a lack of support
    // that keeps them from being used.
    const QByteArray capa = "+OK\r\nUSER\r\nUIDL\r\nTOP\r\nPIPELINING\r\n.\r\n";
    // The count still comes from STAT: 3 is reported although no message is asked for.
    QTest::newRow("messages waiting: QUIT, no UIDL, no fetch")
        << QList<QByteArray>{kGreeting, capa, kOk, kOk, "+OK 3 1792\r\n", "+OK bye\r\n"}
        << kLogin + "QUIT\r\n"
        << QStringList{"Finished"} << 3;
    // After a refused CAPA an ordinary check tries UIDL anyway; this row makes sure the setting
    // comes before that.
    QTest::newRow("no CAPA: still no UIDL")
        << QList<QByteArray>{kGreeting, kNoCapa, kOk, kOk, "+OK 2 9\r\n", "+OK bye\r\n"}
        << kLogin + "QUIT\r\n"
        << QStringList{"Finished"} << 2;
    // The same outcomes as an ordinary check of an empty mailbox: NoMessages is still given before
    // Finished.
    QTest::newRow("empty mailbox as before")
        << QList<QByteArray>{kGreeting, capa, kOk, kOk, "+OK 0 0\r\n", "+OK bye\r\n"} << kLogin + "QUIT\r\n"
        << QStringList{"NoMessages", "Finished"} << 0;
}

// A test of the connection: the login and STAT, then QUIT, every message left
// alone; the same when the answers come a byte at a time.
void tst_Pop3Dialogue::stopAfterStat() {
    QFETCH(QList<QByteArray>, arrivals);
    QFETCH(QByteArray, commands);
    QFETCH(QStringList, outcomes);
    QFETCH(int, messageCount);
    for (const bool split : {false, true}) {
        Pop3Dialogue dialogue;
        // Set before start(), so it holds from the first answer on.
        dialogue.setStopAfterStat(true);
        dialogue.start("u", "p");
        const Transcript t = run(dialogue, split ? byteByByte(arrivals) : arrivals);
        QCOMPARE(t.commands, commands);
        QCOMPARE(t.outcomes, outcomes);
        QCOMPARE(dialogue.messageCount(), messageCount);
        // UIDL was never sent, so there are no ids to hold.
        QVERIFY(dialogue.heldIds().isEmpty());
        QVERIFY(dialogue.isOver());
    }
}

// The main function comes without a GUI application, so no display is needed. The class has
// Q_OBJECT and lives in a .cpp file, which is why the moc output is included below.
QTEST_GUILESS_MAIN(tst_Pop3Dialogue)
#include "tst_pop3dialogue.moc"
