// No password in the clear to another machine: a scripted server without STLS
// on 10.200.0.1, an address of this test's own network namespace
// (in-netns.sh) that is not loopback, against the same server on 127.0.0.1.
#include "ProcessRun.h"
#include "ScriptedPop3Server.h"
#include "mail/Pop3Session.h"
#include "mail/TlsAdvice.h"

#include <QNetworkInterface>
#include <QSignalSpy>
#include <QTest>

namespace {

// The refusal texts expected in session() and fetchTool_data() spell this address out, so a change
// here must be made there and in the namespace too.
const QHostAddress kOther(QStringLiteral("10.200.0.1"));
const QByteArray kMessage = "Subject: one\r\n\r\nfirst\r\n";

// Whether any command carried the secret or began a login.
bool secretSent(const QByteArrayList& commands) {
    // The space after each word matters: a bare AUTH, which carries no argument, is not counted,
    // and neither is CAPA.
    for (const QByteArray& c : commands)
        if (c.startsWith("USER ") || c.startsWith("PASS ") || c.startsWith("AUTH "))
            return true;
    return false;
}

} // namespace

// initTestCase() runs first, and when it fails Qt Test runs none of the other functions, so no row
// is tried outside the namespace. session() drives Pop3Session inside this process; fetchTool()
// checks the same rule through the built program, its exit code and its output.
class tst_Cleartext : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void session_data();
    void session();
    void fetchTool_data();
    void fetchTool();
};

void tst_Cleartext::initTestCase() {
    // The namespace of in-netns.sh: loopback alone, 10.200.0.1 on it.
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    QVERIFY2(interfaces.size() == 1 && (interfaces[0].flags() & QNetworkInterface::IsLoopBack),
             "not inside the test's own network namespace (run through in-netns.sh)");
    QVERIFY(QNetworkInterface::allAddresses().contains(kOther));
    QVERIFY(!kOther.isLoopback());
}

void tst_Cleartext::session_data() {
    QTest::addColumn<bool>("other");    // the server on 10.200.0.1, else on 127.0.0.1
    QTest::addColumn<bool>("allowed");  // setCleartextAllowed
    QTest::addColumn<bool>("token");    // a bearer token instead of a password
    QTest::addColumn<bool>("loggedIn"); // the login went on and the mail came
    QTest::newRow("other machine: refused") << true << false << false << false;
    // session() compares this row with the same sentence as the password row, so "the password was
    // not sent" is the expected wording for a token too.
    QTest::newRow("other machine, token: refused") << true << false << true << false;
    QTest::newRow("other machine, cleartext=allow") << true << true << false << true;
    QTest::newRow("loopback: as before") << false << false << false << true;
}

void tst_Cleartext::session() {
    QFETCH(bool, other);
    QFETCH(bool, allowed);
    QFETCH(bool, token);
    QFETCH(bool, loggedIn);

    ScriptedPop3Server server(other ? kOther : QHostAddress(QHostAddress::LocalHost));
    // STLS is left out, while the SASL line names mechanisms for a token. A refused token row is
    // therefore due to the cleartext rule and not to the lack of a way to log in.
    server.capabilities = {"USER", "SASL PLAIN XOAUTH2 OAUTHBEARER"};
    server.mailbox = {kMessage};
    QSslSocket ws;
    Pop3Session session(&ws);
    const TlsAdvice advice(&ws);
    session.setCleartextAllowed(allowed);
    QSignalSpy finished(&session, &Pop3Session::finished);
    QSignalSpy messages(&session, &Pop3Session::messageReceived);
    QSignalSpy tlsErrors(&session, &Pop3Session::tlsError);
    ServerAddress address;
    address.host = other ? kOther.toString() : QStringLiteral("127.0.0.1");
    address.port = server.port();
    QVERIFY(session.CheckMessageBoard(
        address, "u", "secret", token ? Pop3Dialogue::Secret::BearerToken : Pop3Dialogue::Secret::Password));
    // Either signal ends the check. The sum must be exactly 1, so a check that had already given
    // both would run into the ten-second limit.
    QTRY_VERIFY_WITH_TIMEOUT(finished.size() + tlsErrors.size() == 1, 10000);
    if (loggedIn) {
        QCOMPARE(finished.size(), 1);
        QCOMPARE(messages.size(), 1);
        // This also shows that secretSent() recognises a login; the opposite check further down
        // would mean little if the helper matched nothing.
        QVERIFY(secretSent(server.commands));
        return;
    }
    // The capabilities were asked, and nothing after them.
    QCOMPARE(server.commands, QByteArrayList{"CAPA"});
    QVERIFY(!secretSent(server.commands));
    const QString reason = tlsErrors.at(0).at(0).toString();
    QCOMPARE(reason, QStringLiteral("The server 10.200.0.1 offers no TLS; the password was not sent."));
    // The advice depends on the Trust value: for AccountFile it names a line of account.dat, while
    // the fetch tool's rows expect --allow-cleartext.
    QCOMPARE(advice.lines(TlsAdvice::Trust::AccountFile, reason),
             QStringLiteral("To send it in the clear all the same (anyone on the way between here and the "
                            "server can read it), add the line cleartext=allow after the third line of "
                            "account.dat."));
}

void tst_Cleartext::fetchTool_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("stderr");
    QTest::newRow("other machine: refused")
        << kOther.toString() << QStringList() << 1
        << QByteArray("TLS Error: The server 10.200.0.1 offers no TLS; the password was not sent.\n"
                      "To send it in the clear all the same (anyone on the way between here and the server "
                      "can read it), give --allow-cleartext.\n");
    QTest::newRow("other machine, --allow-cleartext")
        << kOther.toString() << QStringList{"--allow-cleartext"} << 0 << QByteArray();
    QTest::newRow("loopback: as before") << QStringLiteral("127.0.0.1") << QStringList() << 0 << QByteArray();
}

void tst_Cleartext::fetchTool() {
    QFETCH(QString, host);
    QFETCH(QStringList, extra);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, stderr);

    // Braces are needed: with parentheses this line would declare a function with a QHostAddress
    // parameter named host.
    ScriptedPop3Server server{QHostAddress(host)};
    server.mailbox = {kMessage};
    const ProcessRun run = runProcess(QStringLiteral(FETCH_EXE),
                                      QStringList{"--host", host, "--port", QString::number(server.port()),
                                                  "--user", "u", "--pass", "secret"} +
                                          extra,
                                      20000);
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(run.err, stderr);
    // This works both ways: exit code 0 demands that the server saw a login, any other code that
    // it saw none.
    QCOMPARE(secretSent(server.commands), exitCode == 0);
    if (exitCode == 0)
        QCOMPARE(run.out, kMessage);
}

QTEST_GUILESS_MAIN(tst_Cleartext)
#include "tst_cleartext.moc"
