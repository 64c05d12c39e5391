/*
 * Feeds command lines to parseFetchCommand and checks which kind of command comes back and what it
 * carries. parses_data() writes the rows and the files some of them name, and Qt Test then runs
 * parses() once per row. A row holds the arguments, the expected kind and one string, whose
 * meaning depends on the kind. For a run, described() flattens the parsed options into that
 * string, so a single comparison covers defaults as well as the options given.
 */
#include "fetch/FetchOptions.h"

#include <QCommandLineParser>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The options in one line, to compare a whole row at once.
QString described(const FetchOptions& o) {
    // The arg() calls fill the lowest markers left, so their order must follow the numbering. A
    // row's value must not contain a percent sign followed by a digit, or a later arg() would fill
    // it in.
    const bool tls = o.server.security == ServerAddress::Security::ImplicitTls;
    // The last three parts are added only when set, so rows that don't use them can end at ca=.
    return QStringLiteral(
               "%1 %2 %3 user=%4 pass=%5 pass-file=%6 out=%7 timeout=%8 checks=%9 stats=%10 ca=%11")
               .arg(tls ? u"tls"_qs : u"plain"_qs, o.server.host)
               .arg(o.server.port)
               .arg(QString::fromLocal8Bit(o.login), QString::fromLocal8Bit(o.password), o.passwordFile,
                    o.outFolder)
               .arg(o.timeout.count())
               .arg(o.checks)
               .arg(o.stats)
               .arg(o.caCertificates.sources()) +
           (o.bearerFile.isEmpty() ? QString() : u" bearer-file="_qs + o.bearerFile) +
           (o.accountFolder.isEmpty() ? QString() : u" account="_qs + o.accountFolder) +
           (o.allowCleartext ? u" cleartext"_qs : QString());
}

// Completes rows that test something else; without a user and a password they would stop at the
// message for the missing one.
const QStringList kLogin = {"--user", "u", "--pass", "p"};

} // namespace

class TestFetchOptions : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs this with parses() by the _data suffix, so the two must be renamed together.
    void parses_data();
    void parses();

private:
    // Lives as long as the test object, because the files made in parses_data() are read later,
    // when parses() runs their rows.
    QTemporaryDir m_dir;
};

void TestFetchOptions::parses_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("kind");
    // Run: the options described; BadUsage: why (the help text follows it);
    // ShowQt: the parser's error, empty for help.
    QTest::addColumn<QString>("expected");

    const QString notPem = m_dir.filePath(u"not.pem"_qs);
    QFile junk(notPem);
    QVERIFY(junk.open(QIODevice::WriteOnly) && junk.write("no certificate here\n") > 0);
    junk.close();
    // Sparse: 4 GiB on paper, nothing on the disk; refused by its size before a byte is read.
    const QString huge = m_dir.filePath(u"huge.pem"_qs);
    QFile big(huge);
    // The cast comes before the shift because 4 << 30 is 4294967296, which doesn't fit a 32-bit
    // int.
    QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(qint64(4) << 30));
    big.close();

    // The kind column is an int, so the enum values are converted here and compared as
    // int(command.kind) in parses().
    const int run = FetchCommand::Run, usage = FetchCommand::BadUsage, qt = FetchCommand::ShowQt;
    const QStringList host = QStringList{"--host", "mail.example.org"} + kLogin;
    QTest::newRow("host, defaults")
        << host << run
        << u"plain mail.example.org 110 user=u pass=p pass-file= out= timeout=60 checks=1 stats=0 ca=0"_qs;
    // Timeout and checks stand at their upper limits, 86400 and 10000. The password file is only
    // named: pass= stays empty after parsing.
    QTest::newRow("every option")
        << QStringList{"--host", "h", "--port",    "2110",  "--user",   "ann",   "--pass-file", "/run/pw",
                       "--out",  "m", "--timeout", "86400", "--checks", "10000", "--stats"}
        << run
        << u"plain h 2110 user=ann pass= pass-file=/run/pw out=m timeout=86400 checks=10000 stats=1 ca=0"_qs;
    // The scheme alone decides both TLS and port 995; the bare host in the next row stays plain.
    QTest::newRow("server line, TLS")
        << QStringList{"--server", "pop3s://h"} + kLogin << run
        << u"tls h 995 user=u pass=p pass-file= out= timeout=60 checks=1 stats=0 ca=0"_qs;
    QTest::newRow("server line takes --port for a plain form")
        << QStringList{"--server", "h", "--port", "2110"} + kLogin << run
        << u"plain h 2110 user=u pass=p pass-file= out= timeout=60 checks=1 stats=0 ca=0"_qs;
    // Parsing passes the dash through as the password and reads no input itself.
    QTest::newRow("password from standard input")
        << QStringList{"--host", "h", "--user", "u", "--pass", "-"} << run
        << u"plain h 110 user=u pass=- pass-file= out= timeout=60 checks=1 stats=0 ca=0"_qs;
    QTest::newRow("lowest limits") << host + QStringList{"--port", "1", "--timeout", "1", "--checks", "1"}
                                   << run
                                   << u"plain mail.example.org 1 user=u pass=p pass-file= out= timeout=1 "
                                      "checks=1 stats=0 ca=0"_qs;

    QTest::newRow("help") << QStringList{"--help"} << qt << QString();
    // Help wins even when the rest of the command line is complete.
    QTest::newRow("help with the rest") << host + QStringList{"-h"} << qt << QString();
    QTest::newRow("unknown option") << host + QStringList{"--delete"} << qt << u"Unknown option 'delete'."_qs;
    QTest::newRow("option without its value")
        << host + QStringList{"--port"} << qt << u"Missing value after '--port'."_qs;

    QTest::newRow("positional argument")
        << host + QStringList{"extra"} << usage << u"Unexpected argument: extra"_qs;
    QTest::newRow("no host") << kLogin << usage << u"Missing --host (or --server)"_qs;
    QTest::newRow("host and server") << QStringList{"--server", "h"} + host << usage
                                     << u"Give --server or --host, not both"_qs;
    QTest::newRow("no password") << QStringList{"--host", "h", "--user", "u"} << usage
                                 << u"Missing --pass (or --pass-file, or --bearer-file)"_qs;
    // The host list already carries --pass p, so adding --pass-file makes two password sources.
    QTest::newRow("pass and pass-file") << host + QStringList{"--pass-file", "f"} << usage
                                        << u"Give one of --pass, --pass-file and --bearer-file"_qs;
    QTest::newRow("pass-file and bearer-file")
        << QStringList{"--host", "h", "--user", "u", "--pass-file", "f", "--bearer-file", "t"} << usage
        << u"Give one of --pass, --pass-file and --bearer-file"_qs;
    QTest::newRow("bearer-file")
        << QStringList{"--host", "h", "--user", "u", "--bearer-file", "/run/token"} << run
        << u"plain h 110 user=u pass= pass-file= out= timeout=60 checks=1 stats=0 ca=0 bearer-file=/run/token"_qs;
    // --port may accompany --account. The host is still empty here, which leaves two spaces after
    // "plain".
    QTest::newRow("account") << QStringList{"--account", "/home/a", "--port", "2110"} << run
                             << u"plain  2110 user= pass= pass-file= out= timeout=60 checks=1 stats=0 ca=0 "
                                u"account=/home/a"_qs;
    // One row for each option that clashes with --account; the message must name the very option
    // given. The value x doesn't matter.
    for (const char* other : {"--host", "--server", "--user", "--pass", "--pass-file", "--bearer-file"})
        QTest::addRow("account with %s", other)
            << QStringList{"--account", "/home/a", QLatin1String(other), "x"} << usage
            << u"--account takes the server, the login and the password or sign-in from account.dat: give no "_qs +
                   QLatin1String(other);
    // An option given with an empty value is told apart from one left out, which would ask for a
    // host instead.
    QTest::newRow("account empty") << QStringList{"--account", ""} << usage << u"--account needs a folder"_qs;
    QTest::newRow("no user") << QStringList{"--host", "h", "--pass", "p"} << usage << u"Missing --user"_qs;
    // Both the host and the user are missing, so this row fixes which check comes first.
    QTest::newRow("host missing wins over user missing")
        << QStringList{"--pass", "p"} << usage << u"Missing --host (or --server)"_qs;
    // Both neighbours of the range 1 to 65535, then a word, a negative number and an empty value.
    // For the empty one the message ends right after "not ".
    for (const char* port : {"0", "65536", "x", "-1", ""})
        QTest::addRow("port %s", port)
            << host + QStringList{"--port", port} << usage
            << u"--port needs a number from 1 to 65535, not "_qs + QLatin1String(port);
    // Ends in a colon and a space, which makes parses() compare only the beginning and require
    // some reason after it.
    QTest::newRow("bad server line") << QStringList{"--server", "imap://h"} + kLogin << usage
                                     << u"--server: "_qs;
    QTest::newRow("cafile without a certificate")
        << host + QStringList{"--cafile", notPem} << usage
        << u"--cafile names the CA file "_qs + notPem + u", which holds no PEM certificate."_qs;
    QTest::newRow("cafile past its bound")
        << host + QStringList{"--cafile", huge} << usage
        << u"--cafile names a CA file that cannot be used: The CA file "_qs + huge +
               u" is larger than 4194304 bytes."_qs;
    // none.pem is never created, so the path is sure to be missing inside the fresh folder.
    QTest::newRow("cafile missing") << host + QStringList{"--cafile", m_dir.filePath(u"none.pem"_qs)} << usage
                                    << u"--cafile names the CA file "_qs + m_dir.filePath(u"none.pem"_qs) +
                                           u", which does not exist."_qs;
    QTest::newRow("allow-cleartext")
        << host + QStringList{"--allow-cleartext"} << run
        << u"plain mail.example.org 110 user=u pass=p pass-file= out= timeout=60 "
           "checks=1 stats=0 ca=0 cleartext"_qs;
    // One below and one above the range, and a fraction, since only whole seconds are accepted.
    for (const char* timeout : {"0", "86401", "1.5"})
        QTest::addRow("timeout %s", timeout)
            << host + QStringList{"--timeout", timeout} << usage
            << u"--timeout needs a number of seconds from 1 to 86400, not "_qs + QLatin1String(timeout);
    for (const char* checks : {"0", "10001", "many"})
        QTest::addRow("checks %s", checks)
            << host + QStringList{"--checks", checks} << usage
            << u"--checks needs a number from 1 to 10000, not "_qs + QLatin1String(checks);
    QTest::newRow("out empty") << host + QStringList{"--out", ""} << usage << u"--out needs a folder"_qs;
}

void TestFetchOptions::parses() {
    QFETCH(QStringList, arguments);
    QFETCH(int, kind);
    QFETCH(QString, expected);

    QCommandLineParser parser;
    // QCommandLineParser takes the first element as the program name; without it, the row's first
    // argument would be swallowed.
    const FetchCommand command = parseFetchCommand(parser, QStringList{u"quillmere-fetch"_qs} + arguments);
    // QCOMPARE returns on a mismatch, so the switch only runs with the kind the row expects and
    // reads expected in the right sense.
    QCOMPARE(int(command.kind), kind);
    switch (command.kind) {
    case FetchCommand::Run:
        QCOMPARE(described(command.options), expected);
        break;
    case FetchCommand::ShowQt:
        QCOMPARE(command.text, expected);
        break;
    case FetchCommand::BadUsage: {
        // Cuts the text at the first blank line: "Missing --user", a blank line and the help give
        // "Missing --user". A reason must therefore hold no blank line itself.
        const QString why = command.text.section(u"\n\n"_qs, 0, 0);
        // The server line's own reason follows its prefix.
        if (expected.endsWith(u": "_qs))
            QVERIFY2(why.startsWith(expected) && why.size() > expected.size(), qPrintable(why));
        else
            QCOMPARE(why, expected);
        // Rebuilds the whole text from the reason and the same parser's help, so anything extra
        // between or after them fails the row.
        QCOMPARE(command.text, why + u"\n\n"_qs + parser.helpText());
        QVERIFY(parser.helpText().contains(u"--pass-file <FILE>"_qs));
        break;
    }
    }
}

// Runs on a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestFetchOptions)
#include "tst_fetchoptions.moc"
