// The session code and quillmere-fetch against a real Dovecot on loopback.
#include "DovecotServer.h"
#include "E2eMail.h"
#include "ProcessRun.h"
#include "Settle.h"
#include "mail/Pop3Session.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QByteArray kAuthFailed = "-ERR [AUTH] Authentication failed.\r\n";

QList<QByteArray> threeMessages() {
    return e2eTexts();
}

// Big enough to arrive in many pieces and to fill the socket's read buffer
// several times over; dot lines also fall on piece boundaries somewhere.
QByteArray bigMessage() {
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

struct CheckResult {
    QList<QByteArray> messages;
    QList<QByteArray> errors;
    int noMessages = 0;
    int finished = 0;
    QList<QString> socketErrors;
    int state = -1;
    bool over() const { return finished + errors.size() + socketErrors.size() > 0; }
};

// Runs one check of `session` and waits for its end (or 20 s).
CheckResult runCheck(Pop3Session& session, quint16 port, const QByteArray& login,
                     const QByteArray& password) {
    CheckResult result;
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
    result.state = session.SessionState();
    for (const auto& link : links)
        QObject::disconnect(link);
    return result;
}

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
    void secondCheckFetchesTheSameAgain();
    void loginAnswers_data();
    void loginAnswers();

    void fetchToolWritesMessages_data();
    void fetchToolWritesMessages();
    void fetchToolReportsRefusal();
    void fetchToolReportsEmptyMailbox();

private:
    DovecotServer m_server;
};

void tst_E2eSession::initTestCase() {
    QVERIFY2(m_server.start({{"three", "secret3", threeMessages()},
                             {"big", "secret-big", {bigMessage()}},
                             {"empty", "secret0", {}}}),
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

void tst_E2eSession::secondCheckFetchesTheSameAgain() {
    // Nothing is deleted on the server, and the second check numbers from 1 again.
    QSslSocket ws;
    Pop3Session session(&ws);
    const CheckResult first = runCheck(session, m_server.port(), "three", "secret3");
    QCOMPARE(first.finished, 1);
    const CheckResult second = runCheck(session, m_server.port(), "three", "secret3");
    QVERIFY2(second.errors.isEmpty(), second.errors.value(0).constData());
    QCOMPARE(second.finished, 1);
    QCOMPARE(second.messages, threeMessages());
}

void tst_E2eSession::loginAnswers_data() {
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
        QCOMPARE(r.errors, QList<QByteArray>{answer});
        QCOMPARE(r.finished, 0);
        QCOMPARE(r.state, 2); // the answer to PASS
    }
    QVERIFY(!session.isRunning());
    QCOMPARE(ws.state(), QAbstractSocket::UnconnectedState);
}

void tst_E2eSession::fetchToolWritesMessages_data() {
    QTest::addColumn<bool>("toFolder");
    QTest::newRow("into a folder") << true;
    QTest::newRow("to standard output") << false;
}

void tst_E2eSession::fetchToolWritesMessages() {
    QFETCH(bool, toFolder);
    QTemporaryDir out;
    QVERIFY(out.isValid());
    QStringList arguments{QStringLiteral("--host"), QStringLiteral("127.0.0.1"),
                          QStringLiteral("--port"), QString::number(m_server.port()),
                          QStringLiteral("--user"), QStringLiteral("three"),
                          QStringLiteral("--pass"), QStringLiteral("secret3")};
    if (toFolder)
        arguments << QStringLiteral("--out") << out.path();
    const ProcessRun run = runFetchTool(arguments);
    QVERIFY2(run.exitCode == 0, run.err.constData());

    const QList<QByteArray> expected = threeMessages();
    if (toFolder) {
        QCOMPARE(run.out, QByteArray());
        QCOMPARE(QDir(out.path()).entryList(QDir::Files, QDir::Name),
                 (QStringList{QStringLiteral("1.eml"), QStringLiteral("2.eml"), QStringLiteral("3.eml")}));
        for (qsizetype i = 0; i < expected.size(); ++i) {
            QFile f(out.filePath(QStringLiteral("%1.eml").arg(i + 1)));
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), expected[i]);
        }
    } else {
        QCOMPARE(run.out, expected.join());
    }
}

void tst_E2eSession::fetchToolReportsRefusal() {
    QTemporaryDir out;
    const ProcessRun run = runFetchTool(
        {QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
         QString::number(m_server.port()), QStringLiteral("--user"), QStringLiteral("three"),
         QStringLiteral("--pass"), QStringLiteral("wrong"), QStringLiteral("--out"), out.path()});
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.err, "POP3 Error: " + kAuthFailed);
    QVERIFY(QDir(out.path()).entryList(QDir::Files).isEmpty());
}

void tst_E2eSession::fetchToolReportsEmptyMailbox() {
    const ProcessRun run =
        runFetchTool({QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                      QString::number(m_server.port()), QStringLiteral("--user"), QStringLiteral("empty"),
                      QStringLiteral("--pass"), QStringLiteral("secret0")});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QByteArray());
    QCOMPARE(run.err, QByteArray("You have not message.\n"));
}

QTEST_GUILESS_MAIN(tst_E2eSession)
#include "tst_e2esession.moc"
