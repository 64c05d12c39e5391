// quillmere-fetch run as a process against a server scripted here.
#include "ProcessRun.h"
#include "ScriptedPop3Server.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Runs the tool without blocking, so that the server in this process answers.
ProcessRun runFetch(const QStringList& arguments) {
    return runProcess(QStringLiteral(FETCH_EXE), arguments, 20000);
}

QStringList account(const ScriptedPop3Server& server) {
    return {"--host", "127.0.0.1", "--port", QString::number(server.port()), "--user", "u", "--pass", "p"};
}

const QByteArray kFirst = "Subject: one\r\n\r\n.leading dot\r\n..two dots\r\n";
const QByteArray kSecond = "Subject: two\r\n\r\n";
const QByteArray kThird = "Subject: three\r\n\r\nlast\r\n";

} // namespace

class tst_Fetch : public QObject {
    Q_OBJECT
private slots:
    void toFolder();
    void toStandardOutput();
    void emptyMailbox();
    void failures_data();
    void failures();
    void badArguments_data();
    void badArguments();
};

void tst_Fetch::toFolder() {
    ScriptedPop3Server server;
    server.mailbox = {kFirst, kSecond, kThird};
    QTemporaryDir dir;
    const QString out = dir.filePath("mail");
    const ProcessRun run = runFetch(account(server) << "--out" << out);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QByteArray());
    QCOMPARE(QDir(out).entryList(QDir::Files, QDir::Name), QStringList({"1.eml", "2.eml", "3.eml"}));
    const QList<QByteArray> expected{kFirst, kSecond, kThird};
    for (int n = 1; n <= 3; ++n) {
        QFile file(QDir(out).filePath(QString::number(n) + ".eml"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), expected[n - 1]);
    }
    QCOMPARE(server.commands,
             QByteArrayList({"CAPA", "USER u", "PASS p", "STAT", "RETR 1", "RETR 2", "RETR 3", "QUIT"}));
}

void tst_Fetch::toStandardOutput() {
    ScriptedPop3Server server;
    server.mailbox = {kFirst, kSecond, kThird};
    const ProcessRun run = runFetch(account(server));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, kFirst + kSecond + kThird);
}

void tst_Fetch::emptyMailbox() {
    ScriptedPop3Server server;
    QTemporaryDir dir;
    const ProcessRun run = runFetch(account(server) << "--out" << dir.path());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QByteArray());
    QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
    QCOMPARE(server.commands.last(), QByteArray("QUIT"));
}

void tst_Fetch::failures_data() {
    QTest::addColumn<QByteArray>("failOn"); // command answered with -ERR; "closed port": no server
    QTest::addColumn<QByteArray>("errText");
    QTest::addColumn<QByteArray>("outText");

    QTest::newRow("bad password") << QByteArray("PASS p") << QByteArray("POP3 Error: -ERR no\r\n")
                                  << QByteArray();
    QTest::newRow("second RETR") << QByteArray("RETR 2") << QByteArray("POP3 Error: -ERR no\r\n") << kFirst;
    QTest::newRow("refused") << QByteArray("closed port")
                             << QByteArray("Winsock Error: #10061\r\nConnection refused: no POP3 server is "
                                           "listening on that host and port.\n")
                             << QByteArray();
}

void tst_Fetch::failures() {
    QFETCH(QByteArray, failOn);
    QFETCH(QByteArray, errText);
    QFETCH(QByteArray, outText);

    ScriptedPop3Server server;
    server.mailbox = {kFirst, kSecond};
    server.script = [failOn](QTcpSocket* client, const QByteArray& command) {
        if (command != failOn)
            return false;
        client->write("-ERR no\r\n");
        return true;
    };
    QStringList arguments = account(server);
    if (failOn == "closed port")
        server.server.close();
    const ProcessRun run = runFetch(arguments);
    QVERIFY(run.exitCode > 0);
    QCOMPARE(run.err, errText);
    QCOMPARE(run.out, outText);
}

void tst_Fetch::badArguments_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("complaint");
    const QStringList full{"--host", "127.0.0.1", "--port", "1", "--user", "u", "--pass", "p"};
    QTest::newRow("no host") << full.mid(2) << QByteArray("Missing --host");
    QTest::newRow("no pass") << full.mid(0, 6) << QByteArray("Missing --pass");
    QTest::newRow("port not a number") << QStringList(full).replaceInStrings(QRegularExpression("^1$"), "x")
                                       << QByteArray("--port needs a number");
    QTest::newRow("LF in login") << QStringList(full).replaceInStrings(QRegularExpression("^u$"), "u\nDELE 1")
                                 << QByteArray("Error on Account data file. Correct it!");
}

void tst_Fetch::badArguments() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, complaint);
    const ProcessRun run = runFetch(arguments);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(complaint), run.err.constData());
    QCOMPARE(run.out, QByteArray());
}

QTEST_GUILESS_MAIN(tst_Fetch)
#include "tst_fetch.moc"
