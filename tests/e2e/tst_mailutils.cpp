// Against a real GNU Mailutils pop3d on loopback (run as root): what its
// answers look like, and what the fetch tool makes of them.
#include "MailutilsServer.h"
#include "ProcessRun.h"
#include "RawPop3.h"
#include "TestFiles.h"
#include "mail/Pop3Session.h"

#include <QDir>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A message of a few hundred bytes, the kind every mailbox holds.
QByteArray smallMessage(int n) {
    QByteArray text = "From: Sender <sender@example.org>\r\nTo: reader@example.org\r\nSubject: Message " +
                      QByteArray::number(n) + "\r\nMessage-ID: <" + QByteArray::number(n) +
                      "@mailutils.test>\r\nDate: Mon, 21 Dec 2026 10:00:00 +0000\r\n\r\n";
    for (int line = 0; line < 3; ++line)
        text +=
            "Line " + QByteArray::number(line) + " of message " + QByteArray::number(n) + ", some text.\r\n";
    text += ".a line that begins with a dot\r\n";
    return text;
}

// The message of a multi-line answer: terminator off, dots unstuffed.
QByteArray unstuffed(QByteArray answer) {
    answer.chop(3);
    QByteArray text;
    for (const QByteArray& line : answer.split('\n'))
        if (!line.isEmpty())
            text += (line.startsWith("..") ? line.mid(1) : line) + '\n';
    return text;
}

qsizetype listedSize(const QByteArray& listing, int number) {
    for (const QByteArray& line : listing.split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(' ');
        if (fields.size() == 2 && fields[0].toInt() == number)
            return fields[1].toLongLong();
    }
    return -1;
}

} // namespace

class tst_Mailutils : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void stopAfterStatFetchesNothing();
    void topHasOneLineMoreThanRetr();
    void fetchedByteForByte();
    void manyMessagesAreSizedByOneList();

private:
    MailutilsServer m_server;
    QList<QByteArray> m_messages;
};

void tst_Mailutils::initTestCase() {
    if (::geteuid() != 0)
        QSKIP("pop3d serves the mailbox as nobody, which needs root");
    for (int n = 1; n <= 5; ++n)
        m_messages << smallMessage(n);
    QVERIFY2(m_server.start("reader", "secret", m_messages), qPrintable(m_server.errorString()));
}

// A test of the connection, as the set-up assistant makes it: the login and
// STAT, then QUIT; no message is handed over, none is held for the next check.
void tst_Mailutils::stopAfterStatFetchesNothing() {
    QSslSocket ws;
    Pop3Session session(&ws);
    session.setStopAfterStat(true);
    QSignalSpy finished(&session, &Pop3Session::finished);
    QSignalSpy received(&session, &Pop3Session::messageReceived);
    QSignalSpy failed(&session, &Pop3Session::pop3Error);
    QVERIFY(
        session.CheckMessageBoard(QStringLiteral("127.0.0.1"), m_server.port(), m_server.login(), "secret"));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size() + failed.size(), 1, 20000);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(received.size(), 0);
    QCOMPARE(session.messageCount(), int(m_messages.size()));
    QCOMPARE(session.SessionState(), int(Pop3Dialogue::StateQuit));
    QVERIFY(!session.listedUniqueIds());
}

// The difference that makes TOP unusable there: LIST and RETR agree, TOP has
// one more empty line after the header.
void tst_Mailutils::topHasOneLineMoreThanRetr() {
    RawPop3 client;
    QVERIFY(client.connectTo(m_server.port()));
    QVERIFY(client.greeting.startsWith("+OK POP3 Ready"));
    QCOMPARE(client.command("USER " + m_server.login()), QByteArray("+OK\r\n"));
    QCOMPARE(client.command("PASS secret"), QByteArray("+OK opened mailbox for reader\r\n"));
    const QByteArray listing = client.multiline("LIST");
    for (int n = 1; n <= m_messages.size(); ++n) {
        const QByteArray retr = unstuffed(client.retr(n));
        const QByteArray top = unstuffed(client.multiline("TOP " + QByteArray::number(n) + " 2147483647"));
        const qsizetype header = retr.indexOf("\r\n\r\n") + 4;
        QVERIFY2(retr.endsWith(m_messages[n - 1].mid(m_messages[n - 1].indexOf("\r\n\r\n") + 4)), retr);
        QCOMPARE(listedSize(listing, n), retr.size());
        QCOMPARE(top, retr.left(header) + "\r\n" + retr.mid(header));
        qInfo("message %d: RETR %lld bytes, TOP %lld, LIST %lld", n, qlonglong(retr.size()),
              qlonglong(top.size()), qlonglong(listedSize(listing, n)));
    }
    QVERIFY(client.command("QUIT").startsWith("+OK"));
}

// The fetch tool takes every message as RETR gives it: TOP is tried on the
// first, found one line longer than LIST says, and RETR used from then on.
void tst_Mailutils::fetchedByteForByte() {
    // Mailutils writes "Status: OR" into a message fetched by RETR and its
    // X-UIDL once asked, at the end of the session: after one session that
    // did both, what RETR gives stays the same.
    QList<QByteArray> truth;
    for (int session = 0; session < 2; ++session) {
        RawPop3 client;
        QVERIFY(client.connectTo(m_server.port()));
        client.command("USER " + m_server.login());
        QVERIFY(client.command("PASS secret").startsWith("+OK"));
        QVERIFY(!client.multiline("UIDL").isEmpty());
        truth.clear();
        for (int n = 1; n <= m_messages.size(); ++n)
            truth << unstuffed(client.retr(n));
        QVERIFY(client.command("QUIT").startsWith("+OK"));
    }
    QTemporaryDir out;
    const ProcessRun run = runProcess(QStringLiteral(FETCH_EXE),
                                      {"--host", "127.0.0.1", "--port", QString::number(m_server.port()),
                                       "--user", QString::fromLatin1(m_server.login()), "--pass", "secret",
                                       "--out", out.filePath("mail"), "--checks", "2", "--stats"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(QDir(out.filePath("mail")).entryList(QDir::Files).size(), truth.size());
    for (int n = 1; n <= truth.size(); ++n)
        QCOMPARE(readRaw(out.filePath(QStringLiteral("mail/%1.eml").arg(n))), truth[n - 1]);
    // CAPA USER PASS STAT UIDL; pipelined, LIST and TOP of each; TOP 1 is
    // one line too long, so RETR of all again (with LIST where its answer
    // was still to come); QUIT. The repeat check fetches nothing.
    const QRegularExpression line("^check (\\d): (\\d+) commands", QRegularExpression::MultilineOption);
    QStringList commands;
    for (auto it = line.globalMatch(QString::fromLatin1(run.err)); it.hasNext();)
        commands << it.next().captured(2);
    const int count = int(truth.size());
    QCOMPARE(commands, QStringList({QString::number(5 + 2 * count + count + (count - 1) + 1), "6"}));
}

// Enough messages for one LIST of the whole mailbox: its sizes bound the
// answers as LIST n does, and TOP's extra line still sends it to RETR.
void tst_Mailutils::manyMessagesAreSizedByOneList() {
    QList<QByteArray> many;
    for (int n = 1; n <= 300; ++n)
        many << smallMessage(n);
    MailutilsServer server;
    QVERIFY2(server.start("many", "secret", many), qPrintable(server.errorString()));
    QTemporaryDir out;
    const ProcessRun run = runProcess(QStringLiteral(FETCH_EXE),
                                      {"--host", "127.0.0.1", "--port", QString::number(server.port()),
                                       "--user", QString::fromLatin1(server.login()), "--pass", "secret",
                                       "--out", out.filePath("mail"), "--stats"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(QDir(out.filePath("mail")).entryList(QDir::Files).size(), many.size());
    for (int n : {1, 17, 300}) {
        const QByteArray text = readRaw(out.filePath(QStringLiteral("mail/%1.eml").arg(n)));
        const QByteArray source = smallMessage(n);
        QVERIFY2(text.endsWith(source.mid(source.indexOf("\r\n\r\n") + 4)), text.constData());
    }
    // CAPA USER PASS STAT UIDL LIST; the first window by TOP, TOP 1 one line
    // too long, so that window again and the rest by RETR; QUIT.
    const QRegularExpression line("^check 1: (\\d+) commands", QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = line.match(QString::fromLatin1(run.err));
    QVERIFY2(m.hasMatch(), run.err.constData());
    QCOMPARE(m.captured(1).toInt(), 6 + 16 + 300 + 1);
}

QTEST_MAIN(tst_Mailutils)
#include "tst_mailutils.moc"
