// The assistant's "Test" and "Try the common ports" on real sockets: against
// a server scripted here (TLS by a throwaway CA) and against Dovecot.
#include "DovecotServer.h"
#include "ProbeRun.h"
#include "ScriptedPop3Server.h"
#include "ServerPlaces.h"
#include "TestCertificates.h"
#include "mail/TlsAdvice.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using Kind = ConnectionProbe::Kind;
// Lets the enum travel as a test column: addColumn<Kind>() and QFETCH go through Qt's meta-type
// system. The macro specialises a template, so it has to stay at global scope, outside the unnamed
// namespace below.
Q_DECLARE_METATYPE(ConnectionProbe::Kind)

namespace {

// Lists STLS on the plain connection when tls is set; pass answers PASS.
void serve(ScriptedPop3Server& server, const TestCertificates& certificates, bool tls, QByteArray pass) {
    // The script holds the certificates by reference, so they must outlive the server. It returns
    // true for a command it has answered itself; false leaves the command to the server's own
    // answers.
    server.script = [&certificates, tls, pass](QTcpSocket* client, const QByteArray& command) {
        auto* ssl = qobject_cast<QSslSocket*>(client);
        if (command == "CAPA") {
            // STLS is listed only while the line is still plain and tls is set. After the
            // handshake, and with tls false, the other list goes out, so a client finds no STLS to
            // ask for.
            client->write(ssl->isEncrypted() || !tls ? "+OK\r\nUSER\r\nUIDL\r\nTOP\r\n.\r\n"
                                                     : "+OK\r\nUSER\r\nSTLS\r\n.\r\n");
            return true;
        }
        if (command == "STLS" && tls) {
            certificates.answerStls(client, "+OK Begin TLS negotiation\r\n");
            return true;
        }
        // With an empty pass nothing is written here and the command falls through to return
        // false, which is how the "logs in" row gets its "+OK".
        if (command.startsWith("PASS ") && !pass.isEmpty()) {
            client->write(pass);
            return true;
        }
        return false;
    };
}

// Nothing listens there (for as long as the test needs it).
quint16 closedPort() {
    return ServerPlaces::freePort();
}

// True as soon as one command would list, read or delete mail. Prefixes are compared, so "RETR 1"
// counts as well as a bare "LIST". STAT is left out on purpose: the probe needs it for the number
// of messages it reports.
bool fetched(const QByteArrayList& commands) {
    for (const QByteArray& c : commands)
        if (c.startsWith("RETR") || c.startsWith("TOP") || c.startsWith("UIDL") || c.startsWith("LIST") ||
            c.startsWith("DELE"))
            return true;
    return false;
}

// Takes the first certificate of the file. A file that gives none yields the placeholder, so the
// caller's comparison fails with readable text instead of first() being called on an empty list.
QString fingerprintOf(const QString& pemFile) {
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(pemFile, QSsl::Pem);
    return certificates.isEmpty() ? QStringLiteral("(no certificate)")
                                  : TlsAdvice::fingerprint(certificates.first());
}

} // namespace

// The certificates and both Dovecot servers are made once and shared by the tests. Probes and
// scripted servers are local to each test, so no command log or outcome carries over from one row
// to the next.
class tst_ConnectionProbe : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void scriptedOutcomes_data();
    void scriptedOutcomes();
    void refusedConnection();
    void unreadableLineTriesNothing();
    void dovecotOutcomes_data();
    void dovecotOutcomes();
    void commonPortsFindTheOneListening_data();
    void commonPortsFindTheOneListening();

    void cleanupTestCase();

private:
    QTemporaryDir m_state; // where a memory of what was seen would go
    TestCertificates m_certificates;
    DovecotServer m_dovecot;      // TLS: STLS on port(), TLS on tlsPort()
    DovecotServer m_plainDovecot; // no TLS at all
};

void tst_ConnectionProbe::initTestCase() {
    QVERIFY(m_state.isValid());
    // Set before the first probe exists, so whatever would be remembered lands in this folder,
    // where cleanupTestCase() looks for it.
    qputenv("XDG_STATE_HOME", m_state.path().toLocal8Bit());
    QVERIFY(QSslSocket::supportsSsl());
    QVERIFY2(m_certificates.make(), qPrintable(m_certificates.error));
    // Two messages, because the Dovecot rows expect "2 messages" in the outcome. Change the one
    // and the other has to follow.
    const QList<QByteArray> messages{"From: a@example.org\r\nSubject: one\r\n\r\nfirst\r\n",
                                     "From: b@example.org\r\nSubject: two\r\n\r\nsecond\r\n"};
    // TLS is chosen before start(). m_plainDovecot is started without this call and so serves the
    // rows marked %3.
    m_dovecot.setTls(DovecotServer::Tls::Good);
    QVERIFY2(m_dovecot.start("reader", "secret", messages), qPrintable(m_dovecot.errorString()));
    QVERIFY2(m_plainDovecot.start("reader", "secret", messages), qPrintable(m_plainDovecot.errorString()));
}

// Each row sets what the server offers, whether the probe knows its CA and how PASS is answered,
// then names the kind and the pieces of text expected. The pieces are searched one by one, so
// their order in the outcome does not matter.
void tst_ConnectionProbe::scriptedOutcomes_data() {
    QTest::addColumn<bool>("tls");        // STLS offered
    QTest::addColumn<bool>("trusted");    // the test CA given to the probe
    QTest::addColumn<QByteArray>("pass"); // the answer to PASS; empty: "+OK"
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QStringList>("said"); // lines the outcome holds
    QTest::newRow("logs in") << true << true << QByteArray() << Kind::Ok
                             << QStringList{"Connected with TLS and logged in: 2 messages are on the server "
                                            "(nothing was fetched)."};
    QTest::newRow("wrong password")
        << true << true << QByteArray("-ERR [AUTH] Authentication failed.\r\n") << Kind::LoginRefused
        << QStringList{"The server refused the login: POP3 Error: -ERR [AUTH] Authentication failed.",
                       "Check the login and password in Settings > Account"};
    // The same [AUTH] code as in the row above, yet another piece of advice: the wording after the
    // code has to make the difference.
    QTest::newRow("app password wanted")
        << true << true << QByteArray("-ERR [AUTH] Application-specific password required\r\n")
        << Kind::LoginRefused << QStringList{"The provider wants an app password here"};
    QTest::newRow("POP off") << true << true
                             << QByteArray("-ERR [SYS/PERM] Your account is not enabled for POP access.\r\n")
                             << Kind::LoginRefused
                             << QStringList{"POP access seems to be off for this mailbox"};
    // The certificate is made anew for the run, so the table can only name the phrase. The test
    // itself looks for the actual fingerprint when it finds this entry.
    QTest::newRow("untrusted certificate") << true << false << QByteArray() << Kind::TlsFailed
                                           << QStringList{"TLS Error: ", "SHA-256 fingerprint"};
    QTest::newRow("no TLS offered") << false << true << QByteArray() << Kind::NoTls
                                    << QStringList{"offers no TLS", "the password was not sent"};
}

// Runs one probe against a fresh scripted server, then checks both sides: what the user is told,
// and which commands the server really received.
void tst_ConnectionProbe::scriptedOutcomes() {
    QFETCH(bool, tls);
    QFETCH(bool, trusted);
    QFETCH(QByteArray, pass);
    QFETCH(Kind, kind);
    QFETCH(QStringList, said);
    ScriptedPop3Server server;
    // Two messages here give the "2 messages" of the "logs in" row.
    server.mailbox = {"Subject: a\r\n\r\nx\r\n", "Subject: b\r\n\r\ny\r\n"};
    server.uids = {"u1", "u2"};
    serve(server, m_certificates, tls, pass);
    // Without the extra CA the probe has no reason to accept a certificate signed by the test's
    // own CA, and the handshake has to fail.
    ConnectionProbe probe(trusted ? m_certificates.ca : QList<QSslCertificate>{});
    ProbeRun run(probe);
    const QString line = QStringLiteral("127.0.0.1:%1").arg(server.port());
    const auto outcome = run.test(line, "someone", "secret");
    QVERIFY(outcome);
    QVERIFY2(outcome->kind == kind, qPrintable(outcome->text));
    // The line comes back as given even when the test failed; only an unreadable line leaves it
    // empty, see unreadableLineTriesNothing().
    QCOMPARE(outcome->serverLine, line);
    for (const QString& s : said)
        QVERIFY2(outcome->text.contains(s), qPrintable(outcome->text));
    // contains() on a QStringList compares whole entries, not parts of them, so only the row that
    // holds exactly this entry gets the extra check.
    if (said.contains("SHA-256 fingerprint"))
        QVERIFY2(outcome->text.contains(TlsAdvice::fingerprint(m_certificates.server)),
                 qPrintable(outcome->text));
    QVERIFY2(!fetched(server.commands), server.commands.join(' ').constData());
    // A login that worked must also end properly: STAT is sent for the count, and QUIT is the last
    // thing the server hears.
    if (kind == Kind::Ok) {
        QCOMPARE(server.commands.last(), QByteArray("QUIT"));
        QVERIFY(server.commands.contains("STAT"));
    }
    // Without TLS the password never goes out.
    if (!tls || !trusted)
        for (const QByteArray& c : server.commands)
            QVERIFY2(!c.startsWith("USER") && !c.startsWith("PASS"), c.constData());
    // One test reports once. A second outcome, say from the connection closing after the first,
    // would show here.
    QCOMPARE(run.outcomes.size(), 1);
}

void tst_ConnectionProbe::refusedConnection() {
    ConnectionProbe probe;
    ProbeRun run(probe);
    const quint16 port = closedPort();
    const auto outcome = run.test(QStringLiteral("127.0.0.1:%1").arg(port), "someone", "secret");
    QVERIFY(outcome);
    QCOMPARE(outcome->kind, Kind::NoConnection);
    // Compared as a whole, unlike in the other tests, so this pins the line break between the
    // socket's error and its explanation too. 10061 is the Winsock number for a refused
    // connection.
    QCOMPARE(outcome->text,
             QStringLiteral("No connection: Winsock Error: #10061\nConnection refused: no POP3 "
                            "server is listening on that host and port."));
}

void tst_ConnectionProbe::unreadableLineTriesNothing() {
    ConnectionProbe probe;
    ProbeRun run(probe);
    const auto outcome = run.test(QStringLiteral("imap://mail.example.org"), "someone", "secret");
    QVERIFY(outcome);
    QCOMPARE(outcome->kind, Kind::BadLine);
    QVERIFY2(outcome->text.startsWith("The server line cannot be used: "), qPrintable(outcome->text));
    // There is no usable line to hand back, so the field must be empty rather than hold the text
    // as typed.
    QVERIFY(outcome->serverLine.isEmpty());
}

// The ports are known only once the servers run, hence the marks in the lines. The password is a
// column of its own, so that the real server can refuse one.
void tst_ConnectionProbe::dovecotOutcomes_data() {
    QTest::addColumn<QString>("line"); // %1: the STLS port, %2: the TLS port, %3: the plain server's port
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("said");
    QTest::newRow("STLS logs in") << "127.0.0.2:%1" << QByteArray("secret") << true << Kind::Ok
                                  << "Connected with TLS and logged in: 2 messages";
    QTest::newRow("pop3s logs in") << "pop3s://127.0.0.2:%2" << QByteArray("secret") << true << Kind::Ok
                                   << "Connected with TLS and logged in: 2 messages";
    QTest::newRow("wrong password")
        << "127.0.0.2:%1" << QByteArray("wrong") << true << Kind::LoginRefused
        << "The server refused the login: POP3 Error: -ERR [AUTH] Authentication failed.\nCheck the login "
           "and password in Settings > Account";
    // FINGERPRINT is a mark, not text to look for: the test replaces it with the fingerprint read
    // from Dovecot's certificate file.
    QTest::newRow("untrusted certificate")
        << "pop3s://127.0.0.2:%2" << QByteArray("secret") << false << Kind::TlsFailed << "FINGERPRINT";
    QTest::newRow("no TLS offered") << "127.0.0.1:%3" << QByteArray("secret") << true << Kind::NoTls
                                    << "The server offers no TLS (no STLS among its capabilities), so the "
                                       "password was not sent.";
}

void tst_ConnectionProbe::dovecotOutcomes() {
    QFETCH(QString, line);
    QFETCH(QByteArray, password);
    QFETCH(bool, trusted);
    QFETCH(Kind, kind);
    QFETCH(QString, said);
    if (said == "FINGERPRINT")
        said = fingerprintOf(m_dovecot.certificateFile());
    const QList<QSslCertificate> ca = QSslCertificate::fromPath(m_dovecot.caFile(), QSsl::Pem);
    ConnectionProbe probe(trusted ? ca : QList<QSslCertificate>{});
    ProbeRun run(probe);
    line.replace("%1", QString::number(m_dovecot.port()))
        .replace("%2", QString::number(m_dovecot.tlsPort()))
        .replace("%3", QString::number(m_plainDovecot.port()));
    const auto outcome = run.test(line, "reader", password);
    QVERIFY(outcome);
    QVERIFY2(outcome->kind == kind, qPrintable(outcome->text));
    QVERIFY2(outcome->text.contains(said), qPrintable(outcome->text));
}

void tst_ConnectionProbe::commonPortsFindTheOneListening_data() {
    QTest::addColumn<QString>(
        "ports"); // TLS port, then plain: "tls", "stls", "plain" (a server without TLS), "closed"
    QTest::addColumn<QString>("found"); // the server line found, "" for none
    QTest::addColumn<QStringList>("said");
    QTest::newRow("TLS port answers")
        << "tls stls"
        << "pop3s://127.0.0.2:%2" << QStringList{"Port %2 with TLS: Connected with TLS and logged in"};
    QTest::newRow("only the STLS port") << "closed stls"
                                        << "127.0.0.2:%1"
                                        << QStringList{"Port %4 with TLS: No connection",
                                                       "Port %1 with STLS: Connected with TLS and logged in",
                                                       "The server line to use: 127.0.0.2:%1"};
    // Both places get the same port, hence %1 in both lines. The TLS attempt there meets a server
    // that begins in plain text and fails; the STLS attempt on that port then succeeds.
    QTest::newRow("plain POP3 on the TLS port")
        << "stls stls"
        << "127.0.0.2:%1" << QStringList{"Port %1 with TLS: TLS Error", "Port %1 with STLS: Connected"};
    QTest::newRow("nothing with TLS")
        << "closed plain"
        << ""
        << QStringList{"Port %4 with TLS: No connection", "Port %3 with STLS: The server offers no TLS",
                       "No common port answered with TLS"};
}

void tst_ConnectionProbe::commonPortsFindTheOneListening() {
    QFETCH(QString, ports);
    QFETCH(QString, found);
    QFETCH(QStringList, said);
    // The plain Dovecot listens on 127.0.0.1 only; this one answers on 127.0.0.2 too.
    ScriptedPop3Server plain;
    // The server already listens elsewhere, so it is closed and opened again on 127.0.0.2. Port 0
    // lets the system choose, which is why port() may be read only after this.
    plain.server.close();
    QVERIFY(plain.server.listen(QHostAddress(QStringLiteral("127.0.0.2")), 0));
    serve(plain, m_certificates, false, {});
    const quint16 closed = closedPort();
    // Turns a word of the "ports" column into a number. Any word it does not know counts as
    // "closed", so a misspelt row would probe the closed port.
    const auto port = [&](const QString& kind) -> quint16 {
        return kind == "tls"     ? m_dovecot.tlsPort()
               : kind == "stls"  ? m_dovecot.port()
               : kind == "plain" ? plain.port()
                                 : closed;
    };
    const QStringList two = ports.split(' ');
    // The order matters: the first port is tried with TLS from the start, the second with STLS, as
    // the expected "Port ... with TLS" and "Port ... with STLS" lines show.
    ConnectionProbe probe(QSslCertificate::fromPath(m_dovecot.caFile(), QSsl::Pem),
                          {port(two[0]), port(two[1])});
    ProbeRun run(probe);
    const auto fill = [&](QString text) {
        // Each mark stands for its own port, whichever others the text holds.
        return text.replace("%1", QString::number(m_dovecot.port()))
            .replace("%2", QString::number(m_dovecot.tlsPort()))
            .replace("%3", QString::number(plain.port()))
            .replace("%4", QString::number(closed));
    };
    const auto outcome = run.test(QStringLiteral("127.0.0.2"), "reader", "secret", true);
    QVERIFY(outcome);
    // For the row without a find, fill("") stays empty, so the server line must be empty as well.
    QCOMPARE(outcome->serverLine, fill(found));
    for (const QString& s : said)
        QVERIFY2(outcome->text.contains(fill(s)), qPrintable(outcome->text + "\n--- wanted: " + fill(s)));
    // Ok exactly when a line was found. Which kind of failure is reported when nothing was found
    // is left open here.
    QCOMPARE(outcome->kind == Kind::Ok, !found.isEmpty());
}

// No test left a memory of what it saw, nor of the servers that offered STLS.
void tst_ConnectionProbe::cleanupTestCase() {
    // Runs after the last test and so covers them all. Hidden is needed because a dot file would
    // otherwise go unnoticed; comparing with an empty list puts the names of stray files into the
    // failure message.
    QCOMPARE(QDir(m_state.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
}

// The test class is declared in a .cpp file, so its moc output has to be included at the end,
// after the class.
QTEST_MAIN(tst_ConnectionProbe)
#include "tst_connectionprobe.moc"
