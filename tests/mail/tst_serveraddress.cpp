// The server line: which forms start a check where, and what a wrong one says.
#include "mail/ServerAddress.h"

#include <QTest>

// Table-driven: a row gives a server line and either the parts it must yield or the exact words of
// the refusal.
class tst_ServerAddress : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
};

// A refused row leaves scheme and host empty and the port 0. These are fillers: parse() returns
// before it would compare host and port.
void tst_ServerAddress::parse_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("scheme"); // "pop3", "pop3s", or empty when refused
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("error");

    // Stands for "no error" in the good rows and for "no scheme, no host" in the refused ones.
    const QString none;
    // Without a scheme the line means pop3, and without a port that means 110.
    QTest::newRow("name") << "pop.example.org"
                          << "pop3"
                          << "pop.example.org" << 110 << none;
    QTest::newRow("name:port") << "pop.example.org:1110"
                               << "pop3"
                               << "pop.example.org" << 1110 << none;
    QTest::newRow("IPv4") << "127.0.0.1"
                          << "pop3"
                          << "127.0.0.1" << 110 << none;
    QTest::newRow("IPv4:port") << "127.0.0.1:65535"
                               << "pop3"
                               << "127.0.0.1" << 65535 << none;
    // The brackets only mark where the address ends and are not part of the host.
    QTest::newRow("[IPv6]") << "[::1]"
                            << "pop3"
                            << "::1" << 110 << none;
    // 1 and 65535 are the ends of the port range; 0 and 65536 further down lie just outside it.
    QTest::newRow("[IPv6]:port") << "[2001:db8::2]:1"
                                 << "pop3"
                                 << "2001:db8::2" << 1 << none;
    QTest::newRow("pop3://") << "pop3://mail.example.org"
                             << "pop3"
                             << "mail.example.org" << 110 << none;
    QTest::newRow("pop3:// with port") << "pop3://mail:2110"
                                       << "pop3"
                                       << "mail" << 2110 << none;
    // The scheme also picks the default port: 995 here in place of 110.
    QTest::newRow("pop3s://") << "pop3s://pop.example.org"
                              << "pop3s"
                              << "pop.example.org" << 995 << none;
    QTest::newRow("pop3s:// with port") << "pop3s://[::1]:1995"
                                        << "pop3s"
                                        << "::1" << 1995 << none;
    // Capitals in the scheme do not matter, and a single "/" at the end is dropped. Anything after
    // that slash is refused, as the "path" row shows.
    QTest::newRow("scheme in capitals") << "POP3S://pop.example.org/"
                                        << "pop3s"
                                        << "pop.example.org" << 995 << none;
    QTest::newRow("underscore in a name") << "mail_1.lan"
                                          << "pop3"
                                          << "mail_1.lan" << 110 << none;

    const QString noHost = QStringLiteral("The server line names no host.");
    const QString badPort = QStringLiteral("The port in the server line must be a number from 1 to 65535.");
    QTest::newRow("empty") << "" << none << none << 0 << noHost;
    QTest::newRow("scheme only") << "pop3s://" << none << none << 0 << noHost;
    // The missing host is reported although the port is a good one.
    QTest::newRow("port only") << ":110" << none << none << 0 << noHost;
    QTest::newRow("port 0") << "pop.example.org:0" << none << none << 0 << badPort;
    QTest::newRow("port 65536") << "pop.example.org:65536" << none << none << 0 << badPort;
    // A colon promises a port, so leaving it out after the colon does not fall back to 110.
    QTest::newRow("port empty") << "pop.example.org:" << none << none << 0 << badPort;
    // The value would be in range, but digits alone are accepted.
    QTest::newRow("port with a sign") << "pop.example.org:+110" << none << none << 0 << badPort;
    QTest::newRow("port in letters") << "pop.example.org:pop3" << none << none << 0 << badPort;
    QTest::newRow("space") << "pop.example.org 110" << none << none << 0
                           << "The server line holds a space or a control character.";
    // White space at the end is refused like white space inside; the line is not trimmed first.
    QTest::newRow("tab") << "pop.example.org\t" << none << none << 0
                         << "The server line holds a space or a control character.";
    QTest::newRow("unknown scheme")
        << "imap://pop.example.org" << none << none << 0
        << "The server line names an unknown scheme \"imap\" (pop3:// or pop3s://).";
    // With several colons and no brackets, nothing tells the last part of an address from a port.
    QTest::newRow("IPv6 without brackets")
        << "::1" << none << none << 0
        << "The server line holds more than one \":\"; write an IPv6 address "
           "in brackets.";
    QTest::newRow("bracket not closed")
        << "[::1" << none << none << 0
        << "The server line opens an IPv6 address with \"[\" but does not close "
           "it.";
    // Brackets are for IPv6 alone, so a good host name inside them is still an error.
    QTest::newRow("not IPv6 in brackets") << "[pop.example.org]" << none << none << 0
                                          << "The server line holds no IPv6 address between \"[\" and \"]\".";
    QTest::newRow("junk after bracket")
        << "[::1]x" << none << none << 0 << "The server line has something other than \":port\" after \"]\".";
    // A login has no place on this line; "@" falls under the characters that no host name has.
    QTest::newRow("user@host") << "me@pop.example.org" << none << none << 0
                               << "The server line holds a character that no host name has.";
    QTest::newRow("path") << "pop3://pop.example.org/inbox" << none << none << 0
                          << "The server line holds a character that no host name has.";
}

void tst_ServerAddress::parse() {
    QFETCH(QString, line);
    QFETCH(QString, scheme);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, error);

    ServerAddress address;
    QString why;
    const bool ok = ServerAddress::parse(line, &address, &why);
    // The message is compared first, so a failing row prints the reason parse gave. On success it
    // has to be empty.
    QCOMPARE(why, error);
    QCOMPARE(ok, !scheme.isEmpty());
    // After a refusal the address is not looked at, so the test asks nothing of its contents.
    if (!ok)
        return;
    // Any security other than ImplicitTls counts as "pop3" here.
    QCOMPARE(address.security == ServerAddress::Security::ImplicitTls ? QStringLiteral("pop3s")
                                                                      : QStringLiteral("pop3"),
             scheme);
    QCOMPARE(address.host, host);
    // The column holds an int, and QCOMPARE wants both sides to be of one type.
    QCOMPARE(int(address.port), port);
}

QTEST_GUILESS_MAIN(tst_ServerAddress)
#include "tst_serveraddress.moc"
