// The session code and quillmere-fetch against a real Dovecot on loopback.
#include "DovecotServer.h"
#include "E2eMail.h"
#include "ProcessRun.h"
#include "Settle.h"
#include "mail/Pop3Session.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <grp.h>

namespace {

// Runs POP3 checks against one local Dovecot whose mailboxes hold known texts, and compares what
// comes out, byte for byte, with what was put in. Tests go through runCheck, which gathers the
// session's signals into a CheckResult, through rawAnswer, which speaks the protocol without the
// session, or through runFetchTool, which starts the separate program. What the server itself did
// is read back from its log by logouts and from the mailbox files by maildirFlags. The server and
// its mailboxes last for the whole run, so tests that deliver mail or mark it read have logins of
// their own.
const QByteArray kAuthFailed = "-ERR [AUTH] Authentication failed.\r\n";

QList<QByteArray> threeMessages() {
    return e2eTexts();
}

// Big enough to arrive in many pieces and to fill the socket's read buffer
// several times over; dot lines also fall on piece boundaries somewhere.
QByteArray bigMessage() {
    // Built by fixed rules, since it is called once to fill a mailbox and again for the expected
    // text, and both must be identical. The loop stops at the first line that reaches 3 MiB, so
    // the text ends a few bytes over it.
    QByteArray text =
        "From: big@example.org\r\nSubject: Three megabytes\r\nMessage-ID: <big@example.org>\r\n\r\n";
    for (int line = 0; text.size() < 3 * 1024 * 1024; ++line) {
        if (line % 97 == 0)
            text += ".dotted line " + QByteArray::number(line) + "\r\n";
        else
            text += QByteArray::number(line).rightJustified(8, '0') + QByteArray(70, char('a' + line % 26)) +
                    "\r\n";
    }
    return text;
}

// What one check signalled, in order of arrival per kind. The counters are numbers rather than
// flags so that a signal sent twice is noticed; state stays -1 until runCheck reads it at the end.
struct CheckResult {
    QList<QByteArray> messages;
    QList<QByteArray> errors;
    int noMessages = 0;
    int finished = 0;
    QList<QString> socketErrors;
    int state = -1;
    // noMessages is left out on purpose: an empty mailbox signals it and finished as well, so it
    // does not mark the end.
    bool over() const { return finished + errors.size() + socketErrors.size() > 0; }
};

// Runs one check of `session` and waits for its end (or 20 s).
CheckResult runCheck(Pop3Session& session, quint16 port, const QByteArray& login,
                     const QByteArray& password) {
    CheckResult result;
    // The handles are kept because the lambdas write into the local result. A session may be
    // checked again later, and a connection left over would then write into a result that is gone.
    QList<QMetaObject::Connection> links{
        QObject::connect(&session, &Pop3Session::messageReceived,
                         [&](const QByteArray& text) { result.messages << text; }),
        QObject::connect(&session, &Pop3Session::pop3Error, [&](const QByteArray& a) { result.errors << a; }),
        QObject::connect(&session, &Pop3Session::noMessages, [&] { ++result.noMessages; }),
        QObject::connect(&session, &Pop3Session::finished, [&] { ++result.finished; }),
        QObject::connect(
            &session, &Pop3Session::socketError,
            [&](int n, const QString& d) { result.socketErrors << QString::number(n) + ' ' + d; }),
    };
    // Anything that would follow the end (a second signal) is posted by then and shows up too.
    if (session.CheckMessageBoard(QStringLiteral("127.0.0.1"), port, login, password))
        (void)Settle::after([&] { return result.over(); });
    // Read whether the check ended, timed out or never started. The outcome of the wait is
    // dropped, so a check without an end shows as finished == 0 with no errors, which the callers'
    // comparisons catch.
    result.state = session.SessionState();
    for (const auto& link : links)
        QObject::disconnect(link);
    return result;
}

// Each message file of a Maildir by its base name, with its flags (after ":2,").
QMap<QString, QString> maildirFlags(const QString& maildir) {
    // Keyed by the name without its flags, so a file that moves from new to cur or gains a flag
    // keeps its key, and maps taken before and after a check can be compared.
    QMap<QString, QString> flags;
    for (const char* sub : {"new", "cur"}) {
        const QStringList names = QDir(maildir + '/' + sub).entryList(QDir::Files);
        for (const QString& name : names) {
            // "123.M1.host:2,S" gives the key "123.M1.host" and the flags "S"; the 3 added below
            // skips ":2,". A name without that suffix is its own key, with empty flags.
            const qsizetype colon = name.indexOf(QStringLiteral(":2,"));
            flags.insert(colon < 0 ? name : name.left(colon), colon < 0 ? QString() : name.mid(colon + 3));
        }
    }
    return flags;
}

// The message counts of each finished POP3 session of `login` in Dovecot's
// log: {TOP, RETR} per logout, oldest first.
// Enough small messages that one LIST of the whole mailbox costs less than a LIST n each.
QList<QByteArray> manyMessages() {
    // The number stands in the subject, the Message-ID and the body, so each text is unique and a
    // missing, doubled or misplaced message fails the comparison.
    QList<QByteArray> out;
    for (int n = 1; n <= 300; ++n)
        out << "From: a@example.org\r\nSubject: many " + QByteArray::number(n) + "\r\nMessage-ID: <many" +
                   QByteArray::number(n) + "@example.org>\r\n\r\nbody " + QByteArray::number(n) + "\r\n";
    return out;
}

// Reads the whole log anew at each call, so the list grows by one entry per logout of the login.
// The entry appears some time after the client has finished, so callers wait for it with
// QTRY_COMPARE before they look at last().
QList<QPair<int, int>> logouts(const DovecotServer& server, const QByteArray& login) {
    // The dot does not match a line break, so a match stays within one log line. "pop3(grow)"
    // followed by "Logged out top=3/900, retr=0/0" gives {3, 0}: the numbers before the slashes
    // are counts of messages.
    static const QRegularExpression line(
        QStringLiteral("pop3\\((\\w+)\\).*Logged out top=(\\d+)/\\d+, retr=(\\d+)/"));
    QList<QPair<int, int>> out;
    for (auto it = line.globalMatch(QString::fromLatin1(server.log())); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (m.captured(1) == QLatin1String(login))
            out << qMakePair(m.captured(2).toInt(), m.captured(3).toInt());
    }
    return out;
}

// One command and its whole answer over a plain blocking socket (a test may block).
QByteArray rawAnswer(quint16 port, const QByteArray& login, const QByteArray& password,
                     const QByteArray& command) {
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    if (!s.waitForConnected(10000))
        return {};
    QByteArray got;
    // Takes one line with its CRLF out of got and leaves the bytes after it for the next call. On
    // a timeout indexOf gives -1, so at most one byte is returned, which cannot pass the "+OK"
    // test below.
    const auto line = [&s, &got] {
        while (!got.contains("\r\n") && s.waitForReadyRead(10000))
            got += s.readAll();
        const QByteArray first = got.left(got.indexOf("\r\n") + 2);
        got.remove(0, first.size());
        return first;
    };
    // The server speaks first: its greeting must be taken out here, or it would be read as the
    // answer to USER.
    line();
    for (const QByteArray& c : {"USER " + login, "PASS " + password}) {
        s.write(c + "\r\n");
        if (!line().startsWith("+OK"))
            return {};
    }
    s.write(command + "\r\n");
    // Waits for the line with a single dot that closes a multi-line answer. Lines of the message
    // that start with a dot arrive with a second one, so the text cannot end the loop early. A
    // one-line answer such as "-ERR" is returned only after the read times out.
    while (!got.endsWith("\r\n.\r\n") && s.waitForReadyRead(10000))
        got += s.readAll();
    s.write("QUIT\r\n");
    // No event loop runs here, so QUIT has to be pushed out before the socket is destroyed on
    // return.
    s.waitForBytesWritten(1000);
    return got;
}

// Passes the bytes of one connection between client and Dovecot, leaving TOP
// out of the capabilities: a server that does not offer it.
class NoTopProxy {
public:
    // Listens on a port the system picks, which port() reports. Each connection gets its own
    // socket to the target.
    explicit NoTopProxy(quint16 target) : m_target(target) {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            QTcpSocket* client = m_server.nextPendingConnection();
            // A child of the client socket, so the deleteLater at the client's disconnect frees
            // both ends.
            auto* upstream = new QTcpSocket(client);
            QObject::connect(client, &QTcpSocket::readyRead, upstream,
                             [client, upstream] { upstream->write(client->readAll()); });
            QObject::connect(upstream, &QTcpSocket::readyRead, client, [client, upstream] {
                QByteArray bytes = upstream->readAll();
                // The CRLF in front is matched too, so only a whole line goes:
                // "UIDL\r\nTOP\r\nSASL" becomes "UIDL\r\nSASL".
                bytes.replace("\r\nTOP\r\n", "\r\n");
                client->write(bytes);
            });
            // disconnectFromHost sends what is still buffered before it closes, so the server's
            // last answer gets through.
            QObject::connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
            QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            upstream->connectToHost(QHostAddress::LocalHost, m_target);
        });
    }
    quint16 port() const { return m_server.serverPort(); }

private:
    QTcpServer m_server;
    quint16 m_target;
};

ProcessRun runFetchTool(const QStringList& arguments) {
    return runProcess(QStringLiteral(FETCH_EXE), arguments);
}

} // namespace

class tst_E2eSession : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void fetchesByteExact_data();
    void fetchesByteExact();
    void repeatCheckTakesOnlyWhatIsNew();
    void topAnswerEqualsRetrAnswer();
    void serverWithoutTopGetsRetr();
    void manyMessagesAreSizedByOneList();
    void loginAnswers_data();
    void loginAnswers();

    void fetchTool_data();
    void fetchTool();

private:
    DovecotServer m_server;
};

// Each entry is login, password and messages. The texts come from the same functions the tests use
// for their expected values, so a change to one mailbox must be made in the test that reads it
// too.
void tst_E2eSession::initTestCase() {
    QVERIFY2(m_server.start({{"three", "secret3", threeMessages()},
                             {"big", "secret-big", {bigMessage()}},
                             {"empty", "secret0", {}},
                             {"grow", "secret-grow", threeMessages()},
                             {"compare", "secret-compare", threeMessages() << bigMessage()},
                             {"notop", "secret-notop", threeMessages()},
                             {"many", "secret-many", manyMessages()}}),
             qPrintable(m_server.errorString()));
}

void tst_E2eSession::fetchesByteExact_data() {
    QTest::addColumn<QByteArray>("login");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QList<QByteArray>>("expected");
    QTest::newRow("three: plain, dot-stuffed, 8-bit headers")
        << QByteArray("three") << QByteArray("secret3") << threeMessages();
    QTest::newRow("one message of 3 MiB")
        << QByteArray("big") << QByteArray("secret-big") << QList<QByteArray>{bigMessage()};
}

void tst_E2eSession::fetchesByteExact() {
    QFETCH(QByteArray, login);
    QFETCH(QByteArray, password);
    QFETCH(QList<QByteArray>, expected);

    QSslSocket ws;
    Pop3Session session(&ws);
    const CheckResult r = runCheck(session, m_server.port(), login, password);
    QVERIFY2(r.errors.isEmpty(), r.errors.value(0).constData());
    QVERIFY2(r.socketErrors.isEmpty(), qPrintable(r.socketErrors.value(0)));
    QCOMPARE(r.finished, 1);
    QCOMPARE(r.noMessages, 0);
    QCOMPARE(r.messages.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        if (r.messages[i] != expected[i]) {
            // Finds the first differing byte, as a plain comparison of 3 MiB would tell little:
            // "abXd" against "abcd" gives 2. If one text is the start of the other, it is the
            // shorter length.
            qsizetype at = 0;
            while (at < expected[i].size() && at < r.messages[i].size() &&
                   r.messages[i][at] == expected[i][at])
                ++at;
            QFAIL(qPrintable(
                QStringLiteral("message %1 differs from byte %2 on (%3 bytes fetched, %4 expected)")
                    .arg(i + 1)
                    .arg(at)
                    .arg(r.messages[i].size())
                    .arg(expected[i].size())));
        }
    }
    QCOMPARE(r.state, 6);
    QVERIFY(!session.isRunning());
    QCOMPARE(ws.state(), QAbstractSocket::UnconnectedState);
}

// All three checks use one session object, since the second and third results depend on what it
// fetched before.
void tst_E2eSession::repeatCheckTakesOnlyWhatIsNew() {
    const QString maildir = m_server.maildir("grow");
    const QMap<QString, QString> flagsBefore = maildirFlags(maildir);
    QCOMPARE(flagsBefore.size(), 3);
    QSslSocket ws;
    Pop3Session session(&ws);

    const CheckResult first = runCheck(session, m_server.port(), "grow", "secret-grow");
    QVERIFY2(first.errors.isEmpty(), first.errors.value(0).constData());
    QCOMPARE(first.finished, 1);
    QCOMPARE(first.messages, threeMessages());
    // Fetched with TOP, so nothing was marked as read for the user's other programs.
    QTRY_COMPARE(logouts(m_server, "grow"), (QList<QPair<int, int>>{{3, 0}}));
    // Compared only once the logout is in the log, so that a flag written as late as the end of
    // the session would be seen.
    QCOMPARE(maildirFlags(maildir), flagsBefore);

    const QByteArray added = "From: late@example.org\r\nSubject: Came later\r\nMessage-ID: "
                             "<late@example.org>\r\n\r\n.a dot line\r\nbody\r\n";
    // The file name is given here so that the last line of this test can look up this message's
    // flags.
    QVERIFY(m_server.deliver("grow", added, QStringLiteral("1766400000.M1P1.quillmere")));
    const CheckResult second = runCheck(session, m_server.port(), "grow", "secret-grow");
    QCOMPARE(second.finished, 1);
    QCOMPARE(second.messages, QList<QByteArray>{added});
    // Without this wait, last() could still be the first session's {3, 0}.
    QTRY_COMPARE(logouts(m_server, "grow").size(), 2);
    QCOMPARE(logouts(m_server, "grow").last(), qMakePair(1, 0));

    // Unchanged: nothing fetched, and no "no message" either.
    const CheckResult third = runCheck(session, m_server.port(), "grow", "secret-grow");
    QCOMPARE(third.finished, 1);
    QCOMPARE(third.noMessages, 0);
    QVERIFY(third.messages.isEmpty());
    QTRY_COMPARE(logouts(m_server, "grow").size(), 3);
    QCOMPARE(logouts(m_server, "grow").last(), qMakePair(0, 0));
    // CAPA USER PASS STAT UIDL QUIT.
    QCOMPARE(session.commandsSent(), 6);
    QVERIFY(maildirFlags(maildir).value(QStringLiteral("1766400000.M1P1.quillmere")).isEmpty());
}

void tst_E2eSession::topAnswerEqualsRetrAnswer() {
    const QList<QByteArray> texts = threeMessages() << bigMessage();
    for (int n = 1; n <= texts.size(); ++n) {
        const QByteArray number = QByteArray::number(n);
        const QByteArray retr = rawAnswer(m_server.port(), "compare", "secret-compare", "RETR " + number);
        // Holds only if TopLineCount covers the longest body, which here has more than 39,000
        // lines.
        const QByteArray top =
            rawAnswer(m_server.port(), "compare", "secret-compare",
                      "TOP " + number + ' ' + QByteArray::number(Pop3FetchPlan::TopLineCount));
        // rawAnswer returns an empty or cut answer on failure, and two empty answers would compare
        // equal below; this makes sure there is a complete one to compare with.
        QVERIFY2(retr.startsWith("+OK") && retr.endsWith("\r\n.\r\n"), retr.left(80).constData());
        // The status lines may differ; the message bytes may not.
        QCOMPARE(top.mid(top.indexOf("\r\n")), retr.mid(retr.indexOf("\r\n")));
    }
}

// One LIST, then TOP of each: Dovecot's sizes are exact, so nothing is asked twice.
void tst_E2eSession::manyMessagesAreSizedByOneList() {
    QSslSocket ws;
    Pop3Session session(&ws);
    const CheckResult r = runCheck(session, m_server.port(), "many", "secret-many");
    QCOMPARE(r.finished, 1);
    QCOMPARE(r.messages, manyMessages());
    // CAPA USER PASS STAT UIDL LIST, 300 TOP, QUIT.
    QCOMPARE(session.commandsSent(), 6 + 300 + 1);
    // The server's own count, independent of what the session says it sent.
    QTRY_COMPARE(logouts(m_server, "many"), (QList<QPair<int, int>>{{300, 0}}));
}

void tst_E2eSession::serverWithoutTopGetsRetr() {
    NoTopProxy proxy(m_server.port());
    const QString maildir = m_server.maildir("notop");
    QSslSocket ws;
    Pop3Session session(&ws);
    const CheckResult r = runCheck(session, proxy.port(), "notop", "secret-notop");
    QCOMPARE(r.finished, 1);
    QCOMPARE(r.messages, threeMessages());
    QTRY_COMPARE(logouts(m_server, "notop"), (QList<QPair<int, int>>{{0, 3}}));
    // What TOP avoids: RETR marks each message read.
    const QMap<QString, QString> flags = maildirFlags(maildir);
    // Without this, an empty map would pass the loop below unchecked.
    QCOMPARE(flags.size(), 3);
    for (const QString& f : flags)
        QCOMPARE(f, QStringLiteral("S"));
}

void tst_E2eSession::loginAnswers_data() {
    // An empty answer stands for a login that must succeed; otherwise it is the exact error line,
    // CRLF included.
    QTest::addColumn<QByteArray>("login");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("messages");
    QTest::addColumn<int>("noMessages");

    QTest::newRow("wrong password") << QByteArray("three") << QByteArray("wrong") << kAuthFailed << 0 << 0;
    QTest::newRow("unknown login") << QByteArray("nobody-here") << QByteArray("secret3") << kAuthFailed << 0
                                   << 0;
    QTest::newRow("empty password") << QByteArray("three") << QByteArray() << kAuthFailed << 0 << 0;
    QTest::newRow("empty mailbox: no error")
        << QByteArray("empty") << QByteArray("secret0") << QByteArray() << 0 << 1;
}

void tst_E2eSession::loginAnswers() {
    QFETCH(QByteArray, login);
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, answer);
    QFETCH(int, messages);
    QFETCH(int, noMessages);

    QSslSocket ws;
    Pop3Session session(&ws);
    const CheckResult r = runCheck(session, m_server.port(), login, password);
    QVERIFY2(r.socketErrors.isEmpty(), qPrintable(r.socketErrors.value(0)));
    QCOMPARE(r.messages.size(), messages);
    QCOMPARE(r.noMessages, noMessages);
    if (answer.isEmpty()) {
        QVERIFY(r.errors.isEmpty());
        QCOMPARE(r.finished, 1);
        QCOMPARE(r.state, 6);
    } else {
        // Comparing the whole list also proves that the error came once. A refused login ends with
        // pop3Error alone, without finished.
        QCOMPARE(r.errors, QList<QByteArray>{answer});
        QCOMPARE(r.finished, 0);
        QCOMPARE(r.state, 2); // the answer to PASS
    }
    QVERIFY(!session.isRunning());
    QCOMPARE(ws.state(), QAbstractSocket::UnconnectedState);
}

void tst_E2eSession::fetchTool_data() {
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("toFolder");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QList<QByteArray>>("messages"); // what the tool writes, in order
    QTest::addColumn<QByteArray>("err");

    QTest::newRow("into a folder") << "three"
                                   << "secret3" << true << 0 << threeMessages() << QByteArray();
    QTest::newRow("to standard output") << "three"
                                        << "secret3" << false << 0 << threeMessages() << QByteArray();
    // kAuthFailed brings its own CRLF, so the advice starts on a new line.
    QTest::newRow("password refused") << "three"
                                      << "wrong" << true << 1 << QList<QByteArray>{}
                                      << "POP3 Error: " + kAuthFailed +
                                             "Check the login and password in Settings > Account; a saved "
                                             "change is used from the next start of Quillmere.\n";
    QTest::newRow("empty mailbox") << "empty"
                                   << "secret0" << false << 0 << QList<QByteArray>{}
                                   << QByteArray("You have not message.\n");
}

void tst_E2eSession::fetchTool() {
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(bool, toFolder);
    QFETCH(int, exitCode);
    QFETCH(QList<QByteArray>, messages);
    QFETCH(QByteArray, err);

    // Made for the standard output rows too, where it must stay empty.
    QTemporaryDir out;
    QVERIFY(out.isValid());
    QStringList arguments{QStringLiteral("--host"), QStringLiteral("127.0.0.1"),
                          QStringLiteral("--port"), QString::number(m_server.port()),
                          QStringLiteral("--user"), login,
                          QStringLiteral("--pass"), password};
    if (toFolder)
        arguments << QStringLiteral("--out") << out.path();
    const ProcessRun run = runFetchTool(arguments);
    // Compared before the exit code, so that a failing run shows the tool's own message first.
    QCOMPARE(run.err, err);
    QCOMPARE(run.exitCode, exitCode);

    QStringList files;
    // Three messages give 1.eml, 2.eml and 3.eml. The folder is listed by name, which matches this
    // order only up to nine files, as 10.eml would sort before 2.eml.
    for (qsizetype i = 0; toFolder && i < messages.size(); ++i)
        files << QStringLiteral("%1.eml").arg(i + 1);
    QCOMPARE(QDir(out.path()).entryList(QDir::Files, QDir::Name), files);
    for (qsizetype i = 0; i < files.size(); ++i) {
        QFile f(out.filePath(files[i]));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), messages[i]);
    }
    // On standard output the messages follow each other with nothing in between; with a folder,
    // nothing may be printed there.
    QCOMPARE(run.out, toFolder ? QByteArray() : messages.join());
}

// Gives the sockets and QTRY waits an event loop without needing a display.
QTEST_GUILESS_MAIN(tst_E2eSession)
#include "tst_e2esession.moc"
