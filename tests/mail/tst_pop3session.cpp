// The socket glue: real TCP on loopback against a server scripted here.
#include "ScriptedPop3Server.h"
#include "Settle.h"
#include "mail/Pop3Session.h"

#include <QEventLoop>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace std::chrono_literals;

namespace {

// The session under test with a spy on each of its signals.
struct Harness {
    explicit Harness(std::chrono::milliseconds stall = 10s) : session(&ws, stall) {}
    explicit Harness(const Pop3Timeouts& timeouts) : session(&ws, timeouts) {}
    QSslSocket ws;
    Pop3Session session;
    QSignalSpy messages{&session, &Pop3Session::messageReceived};
    QSignalSpy errors{&session, &Pop3Session::pop3Error};
    QSignalSpy none{&session, &Pop3Session::noMessages};
    QSignalSpy finished{&session, &Pop3Session::finished};
    QSignalSpy socketErrors{&session, &Pop3Session::socketError};

    int signalCount() const {
        return int(messages.size() + errors.size() + none.size() + finished.size() + socketErrors.size());
    }
    QList<QByteArray> texts() const {
        QList<QByteArray> out;
        for (const QList<QVariant>& args : messages)
            out << args.at(0).toByteArray();
        return out;
    }
};

const QByteArray kMessage1 = "Subject: one\r\nMessage-ID: <1@x>\r\n\r\nfirst\r\n.dot line\r\n";
const QByteArray kMessage2 = "Subject: two\r\n\r\nsecond\r\n";

// The answer deadline and the pace window both set to `time`.
Pop3Timeouts progressWithin(std::chrono::milliseconds time) {
    Pop3Timeouts timeouts;
    timeouts.answer = time;
    timeouts.paceWindow = time;
    return timeouts;
}

// Writes `wire` `piece` bytes each `interval`, counting the writes in
// `pieces`; past its end "x" follows a byte at a time for ever when `endless`.
void pace(QTcpSocket* client, const QByteArray& wire, qsizetype piece, std::chrono::milliseconds interval,
          bool endless, int* pieces = nullptr) {
    auto* pacer = new QTimer(client);
    pacer->setTimerType(Qt::PreciseTimer);
    QObject::connect(pacer, &QTimer::timeout, client, [=, at = qsizetype(0)]() mutable {
        client->write(at < wire.size() ? wire.mid(at, piece) : QByteArray("x"));
        client->flush();
        at += piece;
        if (pieces)
            ++*pieces;
        if (at >= wire.size() && !endless)
            pacer->stop();
    });
    pacer->start(interval);
}

// `start`, then "x" for ever, a byte each 20 ms until the client goes: never
// silent, never getting anywhere.
void drip(QTcpSocket* client, const QByteArray& start) {
    pace(client, start, 1, 20ms, true);
}

quint16 unusedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// One more check of login on server (its command list emptied first), to its end.
bool checkedAgain(Harness& h, ScriptedPop3Server& server, const QByteArray& login) {
    server.commands.clear();
    const qsizetype before = h.finished.size();
    return h.session.CheckMessageBoard("127.0.0.1", server.port(), login, "secret") &&
           QTest::qWaitFor([&] { return h.finished.size() == before + 1; }, 10000);
}

} // namespace

class tst_Pop3Session : public QObject {
    Q_OBJECT
private slots:
    void fullCheck();
    void repeatChecks_data();
    void repeatChecks();
    void emptyMailbox();
    void modalBoxOnNoMessages();
    void negativeAnswer();
    void messageInHundredsOfPieces();
    void stall_data();
    void stall();
    void tooSlow_data();
    void tooSlow();
    void steadyMessageCompletes();
    void serverCloses_data();
    void serverCloses();
    void serverClosesMidPipeline();
    void inexactTopIsNotUsedAgain();
    void refusedPort();
    void abortDuringCheck();
    void newCheckAbandonsOld();
    void lineBreakInAccount_data();
    void lineBreakInAccount();
    void errorNumbers_data();
    void errorNumbers();
};

void tst_Pop3Session::fullCheck() {
    ScriptedPop3Server server;
    server.mailbox = {kMessage1, kMessage2};
    Harness h;
    QVERIFY(h.session.CheckMessageBoard("127.0.0.1", server.port(), "user", "secret"));
    QVERIFY(h.session.isRunning());
    QTRY_COMPARE(h.finished.size(), 1);

    QCOMPARE(server.commands, QByteArrayList({"CAPA", "USER user", "PASS secret", "STAT", "UIDL", "LIST 1",
                                              "RETR 1", "LIST 2", "RETR 2", "QUIT"}));
    // Handed over unstuffed, status line and terminator cut.
    QCOMPARE(h.texts(), QList<QByteArray>({kMessage1, kMessage2}));
    QCOMPARE(h.signalCount(), 3);
    QCOMPARE(h.session.SessionState(), int(Pop3Dialogue::StateQuit));
    QVERIFY(!h.session.isRunning());
    QCOMPARE(h.ws.state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(h.ws.readBufferSize(), Pop3Session::ReadBufferSize);
}

void tst_Pop3Session::repeatChecks_data() {
    QTest::addColumn<QByteArrayList>("capabilities");
    QTest::addColumn<bool>("inPieces");
    QTest::addColumn<QByteArray>("fetch"); // the command that fetches message 3

    QTest::newRow("UIDL, RETR") << QByteArrayList{"UIDL"} << false << QByteArray("RETR 3");
    QTest::newRow("UIDL, TOP, pipelined")
        << QByteArrayList{"UIDL", "TOP", "PIPELINING"} << false << QByteArray("TOP 3 2147483647");
    // Bare "-ERR" to CAPA and answers in three writes (popa3d, Mailutils): UIDL is tried.
    QTest::newRow("no CAPA, answers in pieces") << QByteArrayList{} << true << QByteArray("RETR 3");
}

void tst_Pop3Session::repeatChecks() {
    QFETCH(QByteArrayList, capabilities);
    QFETCH(bool, inPieces);
    QFETCH(QByteArray, fetch);

    ScriptedPop3Server server;
    server.capabilities = capabilities;
    server.inPieces = inPieces;
    server.mailbox = {kMessage1, kMessage2};
    server.uids = {"id-1", "id-2"};
    Harness h;
    const auto check = [&](const QByteArray& login) {
        QVERIFY(checkedAgain(h, server, login));
        QCOMPARE(h.errors.size(), 0);
    };

    check("user");
    QCOMPARE(h.texts(), QList<QByteArray>({kMessage1, kMessage2}));
    QCOMPARE(server.fetchCommands().size(), 2);

    // A new message: one fetch, even though the numbers before it are unchanged.
    const QByteArray third = "Subject: three\r\n\r\nthird\r\n";
    server.mailbox << third;
    server.uids << "id-3";
    check("user");
    QCOMPARE(server.fetchCommands(), QByteArrayList({fetch}));
    QCOMPARE(h.texts(), QList<QByteArray>({kMessage1, kMessage2, third}));
    QCOMPARE(h.none.size(), 0);

    // Nothing new: no fetch and no "no message" either.
    check("user");
    QCOMPARE(server.fetchCommands(), QByteArrayList());
    QCOMPARE(server.commands.last(), QByteArray("QUIT"));
    QCOMPARE(h.none.size(), 0);
    QCOMPARE(h.messages.size(), 3);

    // What was taken is remembered per login.
    check("other");
    QCOMPARE(server.fetchCommands().size(), 3);
    QCOMPARE(h.messages.size(), 6);
}

void tst_Pop3Session::emptyMailbox() {
    ScriptedPop3Server server;
    Harness h;
    QVERIFY(h.session.CheckMessageBoard("127.0.0.1", server.port(), "u", "p"));
    QTRY_COMPARE(h.finished.size(), 1);
    QCOMPARE(h.none.size(), 1);
    QCOMPARE(server.commands, QByteArrayList({"CAPA", "USER u", "PASS p", "STAT", "QUIT"}));
    QCOMPARE(h.signalCount(), 2);
}

void tst_Pop3Session::modalBoxOnNoMessages() {
    // The program shows a modal box on noMessages; the QUIT answer must still
    // be taken while it is open, as a nested event loop stands for here.
    ScriptedPop3Server server;
    // Answer QUIT but keep the line open: only readyRead can bring the answer.
    server.script = [](QTcpSocket* client, const QByteArray& command) {
        if (command != "QUIT")
            return false;
        client->write("+OK bye\r\n");
        return true;
    };
    Harness h;
    bool finishedInsideBox = false;
    connect(&h.session, &Pop3Session::noMessages, this, [&] {
        QEventLoop box;
        connect(&h.session, &Pop3Session::finished, &box, &QEventLoop::quit);
        QTimer::singleShot(5000, &box, &QEventLoop::quit);
        box.exec();
        finishedInsideBox = h.finished.size() == 1;
    });
    QVERIFY(h.session.CheckMessageBoard("127.0.0.1", server.port(), "u", "p"));
    QTRY_COMPARE(h.none.size(), 1);
    QTRY_VERIFY(finishedInsideBox);
}

void tst_Pop3Session::negativeAnswer() {
    ScriptedPop3Server server;
    server.script = [](QTcpSocket* client, const QByteArray& command) {
        if (!command.startsWith("PASS "))
            return false;
        client->write("-ERR [AUTH] Authentication failed.\r\n");
        return true;
    };
    Harness h;
    QVERIFY(h.session.CheckMessageBoard("127.0.0.1", server.port(), "u", "wrong"));
    QTRY_COMPARE(h.errors.size(), 1);
    QCOMPARE(h.errors.at(0).at(0).toByteArray(), QByteArray("-ERR [AUTH] Authentication failed.\r\n"));
    QCOMPARE(h.ws.state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(h.session.SessionState(), int(Pop3Dialogue::StatePass));
    // Once the server has seen the connection go, nothing more may come.
    QCOMPARE_SETTLED(server.client.isNull(), h.signalCount(), 1);
    QCOMPARE(server.commands, QByteArrayList({"CAPA", "USER u", "PASS wrong"}));
}

void tst_Pop3Session::messageInHundredsOfPieces() {
    // A message with a stuffed line, sent 3 bytes at a time with pauses so
    // that the pieces arrive one by one; the terminator itself is split too.
    QByteArray body = "Subject: slow\r\n\r\n";
    for (int i = 0; i < 40; ++i)
        body += "line " + QByteArray::number(i) + (i % 7 == 0 ? "\r\n..stuffed\r\n" : "\r\n");
    const QByteArray wire = "+OK\r\n" + body + ".\r\n";
    QByteArray expected = body;
    expected.replace("\r\n..stuffed", "\r\n.stuffed");

    ScriptedPop3Server server;
    int sentPieces = 0;
    server.script = [&](QTcpSocket* client, const QByteArray& command) {
        if (command == "STAT") {
            client->write("+OK 1 1\r\n");
            return true;
        }
        if (command != "RETR 1")
            return false;
        auto* pacer = new QTimer(client);
        pacer->setInterval(1);
        connect(pacer, &QTimer::timeout, client,
                [&sentPieces, client, pacer, wire, at = qsizetype(0)]() mutable {
                    client->write(wire.mid(at, 3));
                    client->flush();
                    ++sentPieces;
                    at += 3;
                    if (at >= wire.size())
                        pacer->stop();
                });
        pacer->start();
        return true;
    };
    Harness h;
    int arrivals = 0;
    connect(&h.ws, &QTcpSocket::readyRead, this, [&arrivals] { ++arrivals; });
    QVERIFY(h.session.CheckMessageBoard("127.0.0.1", server.port(), "u", "p"));
    QTRY_COMPARE_WITH_TIMEOUT(h.finished.size(), 1, 20000);
    QVERIFY(sentPieces >= 100);
    QVERIFY2(arrivals >= 50, qPrintable(QString::number(arrivals)));
    QCOMPARE(h.texts(), QList<QByteArray>({expected}));
    QCOMPARE(server.commands.last(), QByteArray("QUIT"));
}

void tst_Pop3Session::stall_data() {
    QTest::addColumn<QByteArray>("silentAfter"); // the command left unanswered; empty: no greeting
    QTest::addColumn<int>("state");

    QTest::newRow("no greeting") << QByteArray() << int(Pop3Dialogue::StateGreeting);
    QTest::newRow("after USER") << QByteArray("USER u") << int(Pop3Dialogue::StateUser);
    QTest::newRow("mid message") << QByteArray("RETR 1") << int(Pop3Dialogue::StateRetrieve);
}

void tst_Pop3Session::stall() {
    QFETCH(QByteArray, silentAfter);
    QFETCH(int, state);

    ScriptedPop3Server server;
    server.mailbox = {kMessage1};
    if (silentAfter.isEmpty())
        server.greeting.clear();
    server.script = [silentAfter](QTcpSocket* client, const QByteArray& command) {
        if (command != silentAfter)
            return false;
        if (command.startsWith("RETR"))
            client->write("+OK\r\nSubject: half\r\n");
        return true;
    };
    Harness h(300ms);
    QVERIFY(h.session.CheckMessageBoard("127.0.0.1", server.port(), "u", "p"));
    QTRY_COMPARE(h.socketErrors.size(), 1);
    QCOMPARE(h.socketErrors.at(0).at(0).toInt(), 10060);
    QVERIFY(h.socketErrors.at(0).at(1).toString().contains("sent nothing"));
    QCOMPARE(h.signalCount(), 1);
    QCOMPARE(h.session.SessionState(), state);
    QCOMPARE(h.ws.state(), QAbstractSocket::UnconnectedState);
    QVERIFY(!h.session.isRunning());
}

void tst_Pop3Session::tooSlow_data() {
    QTest::addColumn<QByteArray>("dripAfter"); // the command answered a byte at a time; empty: the greeting
    QTest::addColumn<QByteArray>("start");     // what the answer begins with; "x" follows for ever
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("why");

    const QString line = "its answer was not complete within 300 ms";
    const QString pace = "less than 1024 bytes of its answer came in 300 ms";
    QTest::newRow("greeting dripped")
        << QByteArray() << QByteArray("+OK ") << int(Pop3Dialogue::StateGreeting) << line;
    QTest::newRow("a byte per interval after the greeting")
        << QByteArray("CAPA") << QByteArray() << int(Pop3Dialogue::StateCapa) << pace;
    QTest::newRow("status line dripped")
        << QByteArray("USER u") << QByteArray("+OK ") << int(Pop3Dialogue::StateUser) << line;
    QTest::newRow("message dripped") << QByteArray("RETR 1") << QByteArray("+OK\r\nSubject: slow\r\n\r\n")
                                     << int(Pop3Dialogue::StateRetrieve) << pace;
}

void tst_Pop3Session::tooSlow() {
    QFETCH(QByteArray, dripAfter);
    QFETCH(QByteArray, start);
    QFETCH(int, state);
    QFETCH(QString, why);

    ScriptedPop3Server server;
    server.mailbox = {kMessage1};
    if (dripAfter.isEmpty()) {
        server.greeting.clear();
        connect(&server.server, &QTcpServer::newConnection, this,
                [&server, start] { drip(server.client, start); });
    }
    server.script = [dripAfter, start](QTcpSocket* client, const QByteArray& command) {
        if (command != dripAfter)
            return false;
        drip(client, start);
        return true;
    };
    // A byte comes every 20 ms: the idle rule alone would let this run for ever.
    Harness h(progressWithin(300ms));
    QVERIFY(h.session.CheckMessageBoard("127.0.0.1", server.port(), "u", "p"));
    QTRY_COMPARE_WITH_TIMEOUT(h.socketErrors.size(), 1, 20000);
    QCOMPARE(h.socketErrors.at(0).at(0).toInt(), 10060);
    const QString description = h.socketErrors.at(0).at(1).toString();
    QVERIFY2(description.startsWith("The server was too slow: " + why), qPrintable(description));
    QCOMPARE(h.signalCount(), 1);
    QCOMPARE(h.session.SessionState(), state);
    QCOMPARE(h.ws.state(), QAbstractSocket::UnconnectedState);
    QVERIFY(!h.session.isRunning());
    // What the dialogue gathered is given back with the check, not at the next one.
    QCOMPARE(h.session.bufferedBytes(), qsizetype(0));
}

void tst_Pop3Session::steadyMessageCompletes() {
    // 512 KiB in 2 KiB pieces every 10 ms: far longer than one pace window
    // and than an answer may take, but far above the pace.
    QByteArray message = "Subject: steady\r\n\r\n";
    while (message.size() < 512 * 1024)
        message += QByteArray(78, 's') + "\r\n";
    const QByteArray wire = "+OK\r\n" + message + ".\r\n";
    ScriptedPop3Server server;
    server.mailbox = {message};
    int pieces = 0;
    server.script = [&wire, &pieces](QTcpSocket* client, const QByteArray& command) {
        if (command != "RETR 1")
            return false;
        pace(client, wire, 2048, 10ms, false, &pieces);
        return true;
    };
    Harness h(progressWithin(1s));
    QVERIFY(h.session.CheckMessageBoard("127.0.0.1", server.port(), "u", "p"));
    QTRY_COMPARE_WITH_TIMEOUT(h.finished.size(), 1, 60000);
    QCOMPARE(h.socketErrors.size(), 0);
    QCOMPARE(pieces, int((wire.size() + 2047) / 2048));
    QCOMPARE(h.texts(), QList<QByteArray>({message}));
    QCOMPARE(h.session.bufferedBytes(), qsizetype(0));
}

void tst_Pop3Session::serverCloses_data() {
    QTest::addColumn<QByteArray>("closeAfter"); // the command the server hangs up on
    QTest::addColumn<bool>("normalEnd");

    QTest::newRow("at USER") << QByteArray("USER u") << false;
    QTest::newRow("mid message") << QByteArray("RETR 1") << false;
    QTest::newRow("after QUIT, no answer") << QByteArray("QUIT") << true;
}

void tst_Pop3Session::serverCloses() {
    QFETCH(QByteArray, closeAfter);
    QFETCH(bool, normalEnd);

    ScriptedPop3Server server;
    server.mailbox = {kMessage1};
    server.script = [closeAfter](QTcpSocket* client, const QByteArray& command) {
        if (command != closeAfter)
            return false;
        if (command.startsWith("RETR"))
            client->write("+OK\r\nSubject: half\r\n\r\nhalf a bo");
        client->disconnectFromHost();
        return true;
    };
    Harness h;
    QVERIFY(h.session.CheckMessageBoard("127.0.0.1", server.port(), "u", "p"));
    QVERIFY(Settle::after(
        [&] { return h.finished.size() + h.socketErrors.size() == 1 && server.client.isNull(); }));
    if (normalEnd) {
        QCOMPARE(h.texts(), QList<QByteArray>({kMessage1}));
        QCOMPARE(h.finished.size(), 1);
        QCOMPARE(h.signalCount(), 2);
    } else {
        QCOMPARE(h.messages.size(), 0);
        QCOMPARE(h.socketErrors.size(), 1);
        QCOMPARE(h.socketErrors.at(0).at(0).toInt(), 10054);
        QVERIFY(h.socketErrors.at(0).at(1).toString().contains("closed by the server"));
        QCOMPARE(h.signalCount(), 1);
    }
    QCOMPARE(h.ws.state(), QAbstractSocket::UnconnectedState);
}

// The answers that came with the close are still taken; the commands they
// bring are not written to the closed socket (no "device not open" warning).
void tst_Pop3Session::serverClosesMidPipeline() {
    QTest::failOnWarning(QRegularExpression("not open"));
    ScriptedPop3Server server;
    server.capabilities = {"PIPELINING"};
    for (int n = 1; n <= 20; ++n)
        server.mailbox << "Subject: " + QByteArray::number(n) + "\r\n\r\nbody\r\n";
    server.script = [&server](QTcpSocket* client, const QByteArray& command) {
        if (command != "RETR 2")
            return false;
        client->write("+OK\r\n" + server.mailbox[1] + ".\r\n");
        client->disconnectFromHost();
        return true;
    };
    Harness h;
    QVERIFY(h.session.CheckMessageBoard("127.0.0.1", server.port(), "u", "p"));
    QTRY_COMPARE(h.socketErrors.size(), 1);
    // The server answered the whole first window before it hung up.
    QCOMPARE(h.texts(), server.mailbox.first(Pop3FetchPlan::PipelineWindow));
    QCOMPARE(h.socketErrors.at(0).at(0).toInt(), 10054);
    QCOMPARE(h.ws.state(), QAbstractSocket::UnconnectedState);
}

// A TOP answer one line longer than LIST says, as GNU Mailutils gives: that
// message again by RETR, and RETR for that server and login from then on.
void tst_Pop3Session::inexactTopIsNotUsedAgain() {
    ScriptedPop3Server server;
    server.capabilities = {"UIDL", "TOP"};
    server.mailbox = {kMessage1, kMessage2};
    server.uids = {"id-1", "id-2"};
    server.script = [&server](QTcpSocket* client, const QByteArray& command) {
        if (!command.startsWith("TOP "))
            return false;
        const QByteArray m = server.mailbox[command.split(' ')[1].toInt() - 1];
        const qsizetype body = m.indexOf("\r\n\r\n") + 4;
        client->write("+OK\r\n" + ScriptedPop3Server::stuffed(m.left(body) + "\r\n" + m.mid(body)) + ".\r\n");
        return true;
    };
    Harness h;
    const auto check = [&](const QByteArray& login) { QVERIFY(checkedAgain(h, server, login)); };
    check("user");
    QCOMPARE(server.fetchCommands(), QByteArrayList({"TOP 1 2147483647", "RETR 1", "RETR 2"}));
    QCOMPARE(h.texts(), QList<QByteArray>({kMessage1, kMessage2}));

    server.mailbox << "Subject: three\r\n\r\nthird\r\n";
    server.uids << "id-3";
    check("user");
    QCOMPARE(server.fetchCommands(), QByteArrayList({"RETR 3"}));
    // Another login is another mailbox: TOP is tried there afresh.
    check("other");
    QCOMPARE(server.fetchCommands().first(), QByteArray("TOP 1 2147483647"));
    QCOMPARE(h.errors.size(), 0);
}

void tst_Pop3Session::refusedPort() {
    Harness h;
    QVERIFY(h.session.CheckMessageBoard("127.0.0.1", unusedPort(), "u", "p"));
    QTRY_COMPARE(h.socketErrors.size(), 1);
    QCOMPARE(h.socketErrors.at(0).at(0).toInt(), 10061);
    QVERIFY(h.socketErrors.at(0).at(1).toString().startsWith("Connection refused"));
    QCOMPARE(h.signalCount(), 1);
    QVERIFY(!h.session.isRunning());
}

void tst_Pop3Session::abortDuringCheck() {
    // Aborted with half a message received and the rest, a stray error answer
    // and the close still to come from the server.
    ScriptedPop3Server server;
    server.script = [](QTcpSocket* client, const QByteArray& command) {
        if (command == "STAT") {
            client->write("+OK 1 50\r\n");
            return true;
        }
        if (command != "RETR 1")
            return false;
        client->write("+OK\r\nSubject: half\r\n");
        return true;
    };
    Harness h;
    QVERIFY(h.session.CheckMessageBoard("127.0.0.1", server.port(), "u", "p"));
    QTRY_COMPARE(h.session.SessionState(), int(Pop3Dialogue::StateRetrieve));
    QTRY_VERIFY(server.commands.contains("RETR 1"));
    const QPointer<QTcpSocket> held = server.client;
    h.session.abort();
    QVERIFY(!h.session.isRunning());
    QCOMPARE(h.ws.state(), QAbstractSocket::UnconnectedState);
    // Only now does the server send the rest, a stray error answer and its close.
    if (held) {
        held->write("\r\nrest\r\n.\r\n-ERR late\r\n");
        held->disconnectFromHost();
    }
    QCOMPARE_SETTLED(server.client.isNull(), h.signalCount(), 0);
}

void tst_Pop3Session::newCheckAbandonsOld() {
    // The first server answers PASS with an error only after the second check
    // began; nothing of the first may surface, and the second counts from RETR 1.
    ScriptedPop3Server slow;
    slow.script = [](QTcpSocket*, const QByteArray& command) {
        return command.startsWith("PASS"); // held: the test answers it
    };
    ScriptedPop3Server fast;
    fast.mailbox = {kMessage1, kMessage2};
    Harness h;
    QVERIFY(h.session.CheckMessageBoard("127.0.0.1", slow.port(), "u", "p"));
    QTRY_VERIFY(slow.commands.contains("PASS p"));
    QVERIFY(h.session.CheckMessageBoard("127.0.0.1", fast.port(), "u", "p"));
    QCOMPARE(h.session.SessionState(), int(Pop3Dialogue::StateGreeting));
    QTRY_COMPARE(h.finished.size(), 1);
    // The first server answers only now, and then sees the abandoned connection go.
    if (slow.client) {
        slow.client->write("-ERR too late\r\n");
        slow.client->disconnectFromHost();
    }
    QVERIFY(Settle::after([&] { return slow.client.isNull(); }));
    QCOMPARE(h.errors.size(), 0);
    QCOMPARE(h.socketErrors.size(), 0);
    QCOMPARE(h.texts(), QList<QByteArray>({kMessage1, kMessage2}));
    QCOMPARE(fast.commands, QByteArrayList({"CAPA", "USER u", "PASS p", "STAT", "UIDL", "LIST 1", "RETR 1",
                                            "LIST 2", "RETR 2", "QUIT"}));

    // A third check on the same session numbers from RETR 1 again.
    fast.commands.clear();
    QVERIFY(h.session.CheckMessageBoard("127.0.0.1", fast.port(), "u", "p"));
    QTRY_COMPARE(h.finished.size(), 2);
    QCOMPARE(fast.commands, QByteArrayList({"CAPA", "USER u", "PASS p", "STAT", "UIDL", "LIST 1", "RETR 1",
                                            "LIST 2", "RETR 2", "QUIT"}));
}

void tst_Pop3Session::lineBreakInAccount_data() {
    QTest::addColumn<QByteArray>("login");
    QTest::addColumn<QByteArray>("password");
    QTest::newRow("CR LF in login") << QByteArray("u\r\nDELE 1") << QByteArray("p");
    QTest::newRow("LF in login") << QByteArray("u\nx") << QByteArray("p");
    QTest::newRow("CR in password") << QByteArray("u") << QByteArray("p\rx");
    QTest::newRow("LF at password end") << QByteArray("u") << QByteArray("p\n");
}

void tst_Pop3Session::lineBreakInAccount() {
    QFETCH(QByteArray, login);
    QFETCH(QByteArray, password);
    ScriptedPop3Server server;
    Harness h;
    QVERIFY(!h.session.CheckMessageBoard("127.0.0.1", server.port(), login, password));
    QVERIFY(!h.session.isRunning());
    QCOMPARE(h.ws.state(), QAbstractSocket::UnconnectedState);
    // No connect was asked for, so what is queued now is all there will be.
    Settle::drain();
    QCOMPARE(server.connections, 0);
    QCOMPARE(h.signalCount(), 0);
}

void tst_Pop3Session::errorNumbers_data() {
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("number");
    QTest::newRow("refused") << int(QAbstractSocket::ConnectionRefusedError) << 10061;
    QTest::newRow("host not found") << int(QAbstractSocket::HostNotFoundError) << 11001;
    QTest::newRow("timed out") << int(QAbstractSocket::SocketTimeoutError) << 10060;
    QTest::newRow("closed by server") << int(QAbstractSocket::RemoteHostClosedError) << 10054;
    QTest::newRow("network") << int(QAbstractSocket::NetworkError) << 10051;
    QTest::newRow("access") << int(QAbstractSocket::SocketAccessError) << 10013;
    QTest::newRow("unknown") << int(QAbstractSocket::UnknownSocketError) << 10050;
}

void tst_Pop3Session::errorNumbers() {
    QFETCH(int, error);
    QFETCH(int, number);
    const auto e = QAbstractSocket::SocketError(error);
    QCOMPARE(socketErrorNumber(e), number);
    QVERIFY(socketErrorDescription(e).endsWith('.'));
}

QTEST_GUILESS_MAIN(tst_Pop3Session)
#include "tst_pop3session.moc"
