// CAPA, STLS and UTF8 on a real socket against a server scripted here, TLS
// included (a throwaway CA from the openssl tool).
#include "ScriptedPop3Server.h"
#include "TestCertificates.h"
#include "mail/Pop3Session.h"

#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <functional>
#include <memory>

using namespace std::chrono_literals;

namespace {

// plain: the session is given a plain socket and makes its TLS socket itself.
struct Harness {
    // A stall of 10 s is longer than the 5 s that QTRY_COMPARE waits by default, so a session that
    // hangs fails the test's own wait first. Only handshakeNeverAnswered() shortens it, to see the
    // stall reported.
    explicit Harness(const QList<QSslCertificate>& ca, std::chrono::milliseconds stall = 10s,
                     bool plain = false)
        : given(plain ? new QTcpSocket : new QSslSocket), ws(*given), session(given.get(), stall, ca) {}
    // The member order matters. The session is built from this socket's raw pointer and ws refers
    // to it, so the socket comes first; members are destroyed in reverse, so the session goes
    // before the socket it uses.
    std::unique_ptr<QTcpSocket> given;
    QTcpSocket& ws;
    Pop3Session session;
    // The spies take the address of the session when they are initialised, so they have to stay
    // below it. They count over the whole life of the harness, not per check.
    QSignalSpy tlsMade{&session, &Pop3Session::tlsSocketMade};
    QSignalSpy errors{&session, &Pop3Session::pop3Error};
    QSignalSpy finished{&session, &Pop3Session::finished};
    QSignalSpy none{&session, &Pop3Session::noMessages};
    QSignalSpy socketErrors{&session, &Pop3Session::socketError};
    QSignalSpy tlsErrors{&session, &Pop3Session::tlsError};

    bool check(quint16 port) {
        ServerAddress address;
        address.host = QStringLiteral("127.0.0.1");
        address.port = port;
        return session.CheckMessageBoard(address, "u", "p");
    }
    // Gives the text of the latest tlsError signal, or an empty string if there was none.
    // Comparing it with QString() therefore prints the reason when a test fails.
    QString tlsError() const { return tlsErrors.isEmpty() ? QString() : tlsErrors.last().at(0).toString(); }
    // The socket the connection ended on.
    QTcpSocket& used() {
        // The session's own TLS socket is looked up by its object name among the session's
        // children. Where none is found the given socket carried the connection.
        auto* own = session.findChild<QSslSocket*>(QStringLiteral("tls"));
        return own ? *own : ws;
    }
};

// Each row twice: with a TLS socket given, and with a plain one handed over.
void bothSockets(const char* name, const std::function<void(QTestData&)>& fill) {
    // The fill function streams its columns first and the flag follows, so "plain" has to be the
    // last column a _data function adds. "list in pieces", for example, becomes that row and "list
    // in pieces (plain socket)".
    for (const bool plain : {false, true}) {
        QTestData& row =
            QTest::newRow(qPrintable(QString::fromLatin1(name) + (plain ? " (plain socket)" : "")));
        fill(row);
        row << plain;
    }
}

// A server that lists STLS until TLS runs and then UTF8; injected is written
// in the clear right after its "+OK" to STLS, in the same write.
void offerTls(ScriptedPop3Server& server, const TestCertificates& certificates, QByteArray injected = {}) {
    // The certificates are captured by reference and have to outlive the server's use of the
    // script; injected is copied. A script returns true when it has answered the command itself
    // and false to leave the answer to the server, as happens here with PASS, STAT and QUIT.
    server.script = [&certificates, injected](QTcpSocket* client, const QByteArray& command) {
        // The encryption state is read from this cast, so the script needs a server whose client
        // sockets are QSslSockets.
        auto* ssl = qobject_cast<QSslSocket*>(client);
        if (command == "CAPA") {
            client->write(ssl->isEncrypted() ? "+OK\r\nUSER\r\nUTF8\r\n.\r\n"
                                             : "+OK\r\nUSER\r\nSTLS\r\n.\r\n");
            return true;
        }
        if (command == "STLS") {
            certificates.answerStls(client, "+OK Begin TLS negotiation\r\n" + injected);
            return true;
        }
        if (command == "UTF8") {
            client->write("+OK\r\n");
            return true;
        }
        // A client that skipped STLS would be turned away here, so a finished check proves that
        // the login went through TLS.
        if (command.startsWith("USER") && !ssl->isEncrypted()) {
            client->write("-ERR plaintext login\r\n");
            return true;
        }
        return false;
    };
}

// CAPA appears twice because the list read in the clear does not count once TLS runs: it is asked
// for again, and only that second list offers UTF8.
const QByteArrayList kTlsLogin{"CAPA", "STLS", "CAPA", "UTF8", "USER u", "PASS p", "STAT", "QUIT"};

} // namespace

// Each test scripts a server, starts a check through a Harness, waits for the signal that ends it
// and then compares the commands the server received. That list is the main evidence, since it
// shows whether USER or PASS was ever sent.
class tst_Pop3Tls : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void noStlsLogsInPlain_data();
    void noStlsLogsInPlain();
    void stlsLogsInInsideTls_data();
    void stlsLogsInInsideTls();
    void refusedCertificateSendsNoLogin_data();
    void refusedCertificateSendsNoLogin();
    void stlsRefused();
    void stlsMissingAfterOffered();
    void handshakeNeverAnswered();
    void closedDuringHandshake();

private:
    TestCertificates m_good;
};

void tst_Pop3Tls::initTestCase() {
    // QSignalSpy stores signal arguments as QVariant, so the pointer type is registered before the
    // first harness makes its spies.
    qRegisterMetaType<QSslSocket*>();
    QVERIFY(QSslSocket::supportsSsl());
    // Made once and shared by the tests that need an accepted certificate. A failure in
    // initTestCase() makes Qt Test skip the test functions, so a missing openssl tool shows up
    // here and not as a row of TLS failures.
    QVERIFY2(m_good.make(), qPrintable(m_good.error));
}

void tst_Pop3Tls::noStlsLogsInPlain_data() {
    QTest::addColumn<QByteArrayList>("capa"); // the answer to CAPA, in the pieces it is written in
    QTest::addColumn<bool>("plain");
    bothSockets("bare -ERR (RFC 1939 server)", [](QTestData& r) { r << QByteArrayList{"-ERR\r\n"}; });
    bothSockets("-ERR with text", [](QTestData& r) { r << QByteArrayList{"-ERR unknown command\r\n"}; });
    bothSockets("list without STLS",
                [](QTestData& r) { r << QByteArrayList{"+OK\r\nUSER\r\nUIDL\r\n.\r\n"}; });
    bothSockets("list in pieces", [](QTestData& r) {
        // The cuts fall inside a word, after the closing dot and between CR and LF. The list is
        // complete only with the last "\n", so the client has to collect bytes until the whole
        // ".\r\n" is there.
        r << QByteArrayList{"+OK capa", "bilities\r\nUS", "ER\r\n.", "\r", "\n"};
    });
}

void tst_Pop3Tls::noStlsLogsInPlain() {
    QFETCH(QByteArrayList, capa);
    ScriptedPop3Server server;
    server.script = [capa](QTcpSocket* client, const QByteArray& command) {
        if (command != "CAPA")
            return false;
        for (const QByteArray& piece : capa) {
            client->write(piece);
            // Without the flush Qt would gather the pieces in its write buffer and could send them
            // as one.
            client->flush();
        }
        return true;
    };
    QFETCH(bool, plain);
    Harness h(m_good.ca, 10s, plain);
    QVERIFY(h.check(server.port()));
    QTRY_COMPARE(h.finished.size(), 1);
    // Neither STLS nor UTF8 is sent when the answer to CAPA lists neither, and an -ERR to CAPA
    // does not stop the login.
    QCOMPARE(server.commands, QByteArrayList({"CAPA", "USER u", "PASS p", "STAT", "QUIT"}));
    QCOMPARE(h.none.size(), 1);
    // A plain check makes no TLS socket.
    QCOMPARE(h.tlsMade.size(), 0);
    // Sizes cannot be negative, so a sum of zero means that none of the three signals came.
    QCOMPARE(h.tlsErrors.size() + h.errors.size() + h.socketErrors.size(), 0);
}

void tst_Pop3Tls::stlsLogsInInsideTls_data() {
    QTest::addColumn<QByteArray>("injected");
    QTest::addColumn<bool>("plain");
    bothSockets("nothing injected", [](QTestData& r) { r << QByteArray(); });
    // Taken as the answer to the CAPA inside TLS, this list (no UTF8) would
    // make the client send USER at once.
    bothSockets("a CAPA answer injected", [](QTestData& r) { r << QByteArray("+OK\r\nUSER\r\n.\r\n"); });
    // Left in the buffer across the handshake, these lines could pass for answers to commands sent
    // later.
    bothSockets("+OK lines injected", [](QTestData& r) { r << QByteArray("+OK\r\n+OK\r\n+OK\r\n"); });
}

void tst_Pop3Tls::stlsLogsInInsideTls() {
    QFETCH(QByteArray, injected);
    ScriptedPop3Server server;
    QFETCH(bool, plain);
    offerTls(server, m_good, injected);
    Harness h(m_good.ca, 10s, plain);
    QVERIFY(h.check(server.port()));
    QTRY_COMPARE(h.finished.size(), 1);
    QCOMPARE(h.tlsError(), QString());
    // The second CAPA and the UTF8 after it show that the injected bytes were dropped: the
    // injected list has no UTF8, so using it would leave that command out.
    QCOMPARE(server.commands, kTlsLogin);
    QCOMPARE(h.errors.size() + h.socketErrors.size(), 0);
    // The signal announces only a socket the session made itself; a TLS socket given from outside
    // is used without it.
    QCOMPARE(h.tlsMade.size(), plain ? 1 : 0);
    // A second check over the same session.
    server.commands.clear();
    // The spies are not cleared as the command list is, so the counts below are totals for both
    // checks: finished reaches 2, and tlsMade 2 with a plain socket.
    QVERIFY(h.check(server.port()));
    QTRY_COMPARE(h.finished.size(), 2);
    QCOMPARE(server.commands, kTlsLogin);
    // Each TLS connection gets a socket of its own.
    QCOMPARE(h.tlsMade.size(), plain ? 2 : 0);
}

void tst_Pop3Tls::refusedCertificateSendsNoLogin_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("plain");
    // The first value is the kind handed to TestCertificates::make(), the second the exact error
    // text expected for it.
    bothSockets("wrong name", [](QTestData& r) {
        r << "wrong-name"
          << "The host name did not match any of the valid hosts for this certificate";
    });
    // Qt alone would take the address from the common name.
    bothSockets("address only in the common name", [](QTestData& r) {
        r << "ip-in-cn"
          << "The certificate does not list the address 127.0.0.1 among its IP addresses.";
    });
}

void tst_Pop3Tls::refusedCertificateSendsNoLogin() {
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    TestCertificates refused;
    QVERIFY2(refused.make(kind), qPrintable(refused.error));
    ScriptedPop3Server server;
    QFETCH(bool, plain);
    offerTls(server, refused);
    // The session trusts the CA of the refused certificate, so the chain holds and only the name
    // check can fail.
    Harness h(refused.ca, 10s, plain);
    QVERIFY(h.check(server.port()));
    QTRY_COMPARE(h.tlsErrors.size(), 1);
    QCOMPARE(h.tlsError(), reason);
    // The list ends at STLS: after the refusal not even the second CAPA goes out, let alone the
    // login.
    QCOMPARE(server.commands, QByteArrayList({"CAPA", "STLS"}));
    QCOMPARE(h.ws.state(), QAbstractSocket::UnconnectedState);
    // With a plain socket given, the session's own socket is checked as well as the given one.
    // Otherwise used() may be ws again and this repeats the line above.
    QCOMPARE(h.used().state(), QAbstractSocket::UnconnectedState);
    QVERIFY(!h.session.isRunning());
}

void tst_Pop3Tls::stlsRefused() {
    ScriptedPop3Server server;
    server.script = ScriptedPop3Server::stlsRefused();
    Harness h(m_good.ca);
    QVERIFY(h.check(server.port()));
    QTRY_COMPARE(h.tlsErrors.size(), 1);
    QCOMPARE(h.tlsError(), QStringLiteral("The server offered STLS but refused it: -ERR TLS not available"));
    // The server learns of the close only through the event loop, so this is waited for. The
    // client object may already be gone by then, which counts as closed too.
    QTRY_COMPARE(server.client.isNull() || server.client->state() == QAbstractSocket::UnconnectedState, true);
    // The list is compared after the close, so no USER can still be on its way.
    QCOMPARE(server.commands, QByteArrayList({"CAPA", "STLS"}));
}

void tst_Pop3Tls::stlsMissingAfterOffered() {
    ScriptedPop3Server server;
    // The first check succeeds over TLS, and from it the session learns that this host and port
    // offer STLS.
    offerTls(server, m_good);
    Harness h(m_good.ca);
    QVERIFY(h.check(server.port()));
    QTRY_COMPARE(h.finished.size(), 1);

    // The same host and port, now without STLS (a stripping attacker).
    server.commands.clear();
    // An empty script leaves each command to the server's own answers, which do not offer STLS.
    server.script = {};
    QVERIFY(h.check(server.port()));
    QTRY_COMPARE(h.tlsErrors.size(), 1);
    QCOMPARE(h.tlsError(),
             QStringLiteral("The server offered STLS before but not now; the password was not sent."));
    QTRY_COMPARE(server.client.isNull() || server.client->state() == QAbstractSocket::UnconnectedState, true);
    QCOMPARE(server.commands, QByteArrayList({"CAPA"}));
    // Still 1 from the first check: the refused one ends with tlsError and not with finished.
    QCOMPARE(h.finished.size(), 1);

    // Kept for the run only: another session (a new run) logs in as the server allows.
    server.commands.clear();
    Harness fresh(m_good.ca);
    QVERIFY(fresh.check(server.port()));
    QTRY_COMPARE(fresh.finished.size(), 1);
    QCOMPARE(server.commands, QByteArrayList({"CAPA", "USER u", "PASS p", "STAT", "QUIT"}));
}

void tst_Pop3Tls::handshakeNeverAnswered() {
    ScriptedPop3Server server;
    server.script = [](QTcpSocket* client, const QByteArray& command) {
        if (command == "CAPA")
            client->write("+OK\r\nSTLS\r\n.\r\n");
        else if (command == "STLS")
            client->write("+OK\r\n"); // and then silence: no handshake
        else
            return false;
        return true;
    };
    // 300 ms lets the stall limit run out well within the wait below.
    Harness h(m_good.ca, 300ms);
    QVERIFY(h.check(server.port()));
    QTRY_COMPARE(h.socketErrors.size(), 1);
    // A silent server is reported as a socket error with 10060 as the first argument, and not as a
    // TLS error, although the handshake was under way.
    QCOMPARE(h.socketErrors[0][0].toInt(), 10060);
    QCOMPARE(h.tlsErrors.size(), 0);
    QCOMPARE(server.commands, QByteArrayList({"CAPA", "STLS"}));
    QCOMPARE(h.ws.state(), QAbstractSocket::UnconnectedState);
}

void tst_Pop3Tls::closedDuringHandshake() {
    ScriptedPop3Server server;
    server.script = [](QTcpSocket* client, const QByteArray& command) {
        if (command == "CAPA") {
            client->write("+OK\r\nSTLS\r\n.\r\n");
        } else if (command == "STLS") {
            client->write("+OK\r\n");
            // disconnectFromHost() sends what is still waiting to be written before it closes, so
            // the client gets the "+OK" and starts its handshake.
            client->disconnectFromHost();
        } else {
            return false;
        }
        return true;
    };
    Harness h(m_good.ca);
    QVERIFY(h.check(server.port()));
    // A connection closed during the handshake counts as a TLS error, unlike the silence in
    // handshakeNeverAnswered(), which comes as a socket error.
    QTRY_COMPARE(h.tlsErrors.size(), 1);
    QCOMPARE(h.socketErrors.size(), 0);
    QCOMPARE(server.commands, QByteArrayList({"CAPA", "STLS"}));
    QVERIFY(!h.session.isRunning());
}

QTEST_GUILESS_MAIN(tst_Pop3Tls)
#include "tst_pop3tls.moc"
