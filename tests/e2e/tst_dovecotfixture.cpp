// The Dovecot fixture itself: what the other end-to-end tests and the fetch
// benchmark rely on (stored form of messages, numbering, start and stop).
#include "DovecotServer.h"
#include "RawPop3.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

namespace {

// True when no connection comes about within 3 seconds, so a timeout counts as refusal too. On the
// loopback address a closed port normally answers at once.
bool refusesConnection(quint16 port) {
    QTcpSocket probe;
    probe.connectToHost(QStringLiteral("127.0.0.1"), port);
    return !probe.waitForConnected(3000);
}

} // namespace

// The stored-form rows read from one server that runs for the whole test program; tests that need
// other users, other mail or a stop start servers of their own. The script tests bypass
// DovecotServer::start() and run the shell script directly.
class tst_DovecotFixture : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void storedForm_data();
    void storedForm();
    void numberingAndSizes();
    void mailboxesAreSeparate();
    void stopEndsOnlyItsOwnServer();
    void badInputIsRefusedWithReason_data();
    void badInputIsRefusedWithReason();
    void scriptRefusesWithReason_data();
    void scriptRefusesWithReason();

private:
    // Besides serving the stored cases, its port is the one already in use for the "port taken"
    // row.
    DovecotServer m_shared;
};

namespace {

// message is what is handed to start(); onTheWire ends with the lone dot line that closes a
// multi-line POP3 answer.
struct StoredCase {
    const char* name;
    QByteArray message;
    QByteArray onTheWire; // RETR's answer after the status line
};

// One list feeds both the shared server and the test rows, so a case's position fixes its message
// number. Cases can be added or moved without touching any number.
const QList<StoredCase>& storedCases() {
    // In the stuffed case each line that begins with a dot gains one more: "." becomes "..",
    // "..two" becomes "...two" and ".x" becomes "..x". Only the closing line is then a single dot.
    // In the 8-bit case the characters after the hex escapes are no hex digits, which would
    // otherwise be drawn into the escape.
    static const QList<StoredCase> cases{
        {"CR LF kept as it is", "Subject: a\r\n\r\nbody\r\n", "Subject: a\r\n\r\nbody\r\n.\r\n"},
        {"lone LF becomes CR LF", "Subject: a\n\nline 1\nline 2\n",
         "Subject: a\r\n\r\nline 1\r\nline 2\r\n.\r\n"},
        {"missing final line end added", "Subject: a\r\n\r\nno end", "Subject: a\r\n\r\nno end\r\n.\r\n"},
        {"leading dot stuffed", "Subject: a\r\n\r\n.\r\n..two\r\n.x\r\n",
         "Subject: a\r\n\r\n..\r\n...two\r\n..x\r\n.\r\n"},
        {"8-bit bytes untouched", "Subject: caf\xe9 \xff\xfe\r\n\r\n\x80\x81\r\n",
         "Subject: caf\xe9 \xff\xfe\r\n\r\n\x80\x81\r\n.\r\n"},
    };
    return cases;
}

} // namespace

void tst_DovecotFixture::initTestCase() {
    QList<QByteArray> messages;
    for (const StoredCase& c : storedCases())
        messages << c.message;
    QVERIFY2(m_shared.start("alice", "secret", messages), qPrintable(m_shared.errorString()));
}

void tst_DovecotFixture::storedForm_data() {
    QTest::addColumn<int>("number");
    QTest::addColumn<QByteArray>("onTheWire");
    // POP3 numbers messages from 1, the list from 0.
    for (qsizetype i = 0; i < storedCases().size(); ++i)
        QTest::newRow(storedCases()[i].name) << int(i + 1) << storedCases()[i].onTheWire;
}

void tst_DovecotFixture::storedForm() {
    QFETCH(int, number);
    QFETCH(QByteArray, onTheWire);
    // Each row opens a session of its own, so no row depends on the state another one left.
    RawPop3 client;
    QVERIFY(client.connectTo(m_shared.port()));
    // The greeting and the login answers are compared whole, so a Dovecot that words them
    // differently fails here, before the message is looked at.
    QCOMPARE(client.greeting, QByteArray("+OK Dovecot (Debian) ready.\r\n"));
    QCOMPARE(client.command("USER alice"), QByteArray("+OK\r\n"));
    QCOMPARE(client.command("PASS secret"), QByteArray("+OK Logged in.\r\n"));
    QCOMPARE(client.retr(number), onTheWire);
}

void tst_DovecotFixture::numberingAndSizes() {
    // More than ten, so that a name-ordered store would put 10 before 2.
    QList<QByteArray> messages;
    qsizetype total = 0;
    for (int i = 1; i <= 12; ++i) {
        // The growing body gives every message a size of its own, so a mix-up shows in the size as
        // well as in the text. Message 1 has 17 + 4 + 100 + 2 = 123 bytes and message 10 has 1024.
        messages << "Subject: number " + QByteArray::number(i) + "\r\n\r\n" + QByteArray(i * 100, 'x') +
                        "\r\n";
        total += messages.last().size();
    }
    DovecotServer server;
    QVERIFY2(server.start("alice", "secret", messages), qPrintable(server.errorString()));

    RawPop3 client;
    QVERIFY(client.connectTo(server.port()));
    client.command("USER alice");
    client.command("PASS secret");
    // STAT must give the sum of the sizes as handed in, here 8079. The messages already use CR LF
    // and end with it, so storing them adds no bytes.
    QCOMPARE(client.command("STAT"), "+OK 12 " + QByteArray::number(total) + "\r\n");
    for (int i = 1; i <= 12; ++i) {
        // No line begins with a dot, so the answer is the message plus the closing dot line.
        QCOMPARE(client.retr(i), messages[i - 1] + ".\r\n");
        // The status line belongs to the latest retr(), so it is checked before the next one. The
        // octets leave out the closing dot line.
        QCOMPARE(client.status, "+OK " + QByteArray::number(messages[i - 1].size()) + " octets\r\n");
    }
}

void tst_DovecotFixture::mailboxesAreSeparate() {
    const QByteArray forAlice = "Subject: for alice\r\n\r\nA\r\n";
    const QByteArray carol1 = "Subject: c1\r\n\r\n1\r\n";
    const QByteArray carol2 = "Subject: carol's second\r\n\r\n2\r\n";
    DovecotServer server;
    // bob has no messages at all, which must give a working login with an empty mailbox rather
    // than an error.
    QVERIFY2(
        server.start(
            {{"alice", "secret", {forAlice}}, {"bob", "other", {}}, {"carol", "third", {carol1, carol2}}}),
        qPrintable(server.errorString()));

    // Logs in over a fresh connection and returns the STAT answer, or the answer to PASS when the
    // login fails, so one comparison covers success and refusal.
    const auto stat = [&](const QByteArray& login, const QByteArray& password) {
        RawPop3 client;
        if (!client.connectTo(server.port()))
            return QByteArray("no connection");
        client.command("USER " + login);
        const QByteArray pass = client.command("PASS " + password);
        return pass.startsWith("+OK") ? client.command("STAT") : pass;
    };
    // One message of 18 + 4 + 1 + 2 = 25 bytes; carol's two add up to 18 + 30 = 48. A message in
    // the wrong mailbox would change count and size.
    QCOMPARE(stat("alice", "secret"), "+OK 1 " + QByteArray::number(forAlice.size()) + "\r\n");
    QCOMPARE(stat("bob", "other"), QByteArray("+OK 0 0\r\n"));
    QCOMPARE(stat("carol", "third"), "+OK 2 " + QByteArray::number(carol1.size() + carol2.size()) + "\r\n");
    // "other" is bob's password, so this also shows that passwords are tied to their user. An
    // unknown user gets the very same answer.
    QCOMPARE(stat("alice", "other"), QByteArray("-ERR [AUTH] Authentication failed.\r\n"));
    QCOMPARE(stat("nobody", "secret"), QByteArray("-ERR [AUTH] Authentication failed.\r\n"));
}

void tst_DovecotFixture::stopEndsOnlyItsOwnServer() {
    DovecotServer first;
    DovecotServer second;
    // Both servers have the same login and password, so only process, port and folder tell them
    // apart.
    QVERIFY2(first.start("alice", "secret", {}), qPrintable(first.errorString()));
    QVERIFY2(second.start("alice", "secret", {}), qPrintable(second.errorString()));
    QVERIFY(first.port() != second.port());
    // The process id, port and folder are noted while the servers run, because the checks after
    // stop() need the old values.
    const qint64 firstPid = first.pid();
    const qint64 secondPid = second.pid();
    QVERIFY(firstPid > 0);
    QVERIFY(secondPid > 0 && secondPid != firstPid);
    const quint16 firstPort = first.port();
    const QString firstFolder = first.folder();

    first.stop();
    QVERIFY(!first.isRunning());
    QVERIFY(!DovecotServer::isProcessAlive(firstPid));
    QVERIFY(refusesConnection(firstPort));
    QVERIFY2(!QDir(firstFolder).exists(), "the server's folder is removed");

    QVERIFY(DovecotServer::isProcessAlive(secondPid));
    // A living process is not enough: the second server must still accept a connection and greet.
    RawPop3 client;
    QVERIFY(client.connectTo(second.port()));
    QVERIFY(client.greeting.startsWith("+OK"));
}

// Each reason is a fragment that the error text must contain, so the wording around it may change.
void tst_DovecotFixture::badInputIsRefusedWithReason_data() {
    QTest::addColumn<QByteArray>("login");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QString>("reason");
    QTest::newRow("space in login") << QByteArray("al ice") << QByteArray("pw")
                                    << QStringLiteral("bad user name");
    QTest::newRow("colon in password")
        << QByteArray("alice") << QByteArray("p:w") << QStringLiteral("may not hold ':'");
    QTest::newRow("empty login") << QByteArray() << QByteArray("pw") << QStringLiteral("bad user name");
}

void tst_DovecotFixture::badInputIsRefusedWithReason() {
    QFETCH(QByteArray, login);
    QFETCH(QByteArray, password);
    QFETCH(QString, reason);
    DovecotServer server;
    QVERIFY(!server.start(login, password, {"Subject: x\r\n\r\nx\r\n"}));
    QVERIFY2(server.errorString().contains(reason), qPrintable(server.errorString()));
    QVERIFY(!server.isRunning());
    // A refused start must leave no process id behind; 0 means that there is none.
    QCOMPARE(server.pid(), 0);
}

namespace {

// What to prepare in the scratch folder before the script runs.
using Prepare = std::function<void(const QDir& scratch)>;

// Fills the column for rows that need no preparation, so the test can call prepare without asking
// whether it is set.
void nothing(const QDir&) {}

} // namespace

// Makes the function type known to QMetaType, through which test columns pass their values. It
// stands outside the unnamed namespace because the macro specialises a Qt template.
Q_DECLARE_METATYPE(Prepare)

void tst_DovecotFixture::scriptRefusesWithReason_data() {
    QTest::addColumn<Prepare>("prepare");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("reason");
    // Only the owner may enter this folder, so other users cannot reach a server folder beneath
    // it.
    const Prepare privateFolder = [](const QDir& scratch) {
        QVERIFY(scratch.mkdir(QStringLiteral("private")));
        QVERIFY(
            QFile::setPermissions(scratch.filePath(QStringLiteral("private")),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    };
    // The folder already holds a home subfolder with a file in it, so it is neither new nor empty
    // when the script is told to use it.
    const Prepare foreignFiles = [](const QDir& scratch) {
        QVERIFY(scratch.mkpath(QStringLiteral("foreign/home")));
        QFile keep(scratch.filePath(QStringLiteral("foreign/home/keep.txt")));
        QVERIFY(keep.open(QIODevice::WriteOnly));
        QVERIFY(keep.write("not the script's") > 0);
    };
    // @ stands for the scratch folder, # for the shared server's port; port 1
    // is never bound, as every row fails before Dovecot starts.
    QTest::newRow("folder nobody can reach")
        << privateFolder << QStringList{"start", "@/private/server", "1", "u", "p", "-"}
        << "is not searchable";
    QTest::newRow("folder with foreign files")
        << foreignFiles << QStringList{"start", "@/foreign", "1", "u", "p", "-"} << "not made by this script";
    QTest::newRow("port taken") << Prepare(nothing) << QStringList{"start", "@/server", "#", "u", "p", "-"}
                                << "already in use";
    // The last character is the letter o, so a check that stopped after the leading digits would
    // accept the port as 11.
    QTest::newRow("port not a number")
        << Prepare(nothing) << QStringList{"start", "@/server", "11o", "u", "p", "-"} << "bad port: 11o";
    QTest::newRow("source missing") << Prepare(nothing)
                                    << QStringList{"start", "@/server", "1", "u", "p", "@/none"}
                                    << "is not a folder";
    // Mailboxes come as login, password and source; "v" begins a second one and lacks the other
    // two.
    QTest::newRow("incomplete mailbox triple")
        << Prepare(nothing) << QStringList{"start", "@/server", "1", "u", "p", "-", "v"} << "usage:";
    QTest::newRow("unknown command") << Prepare(nothing) << QStringList{"restart", "@/server"} << "usage:";
}

void tst_DovecotFixture::scriptRefusesWithReason() {
    QFETCH(Prepare, prepare);
    QFETCH(QStringList, arguments);
    QFETCH(QString, reason);
    QTemporaryDir scratch(QStringLiteral("/tmp/quillmere-script-XXXXXX"));
    QVERIFY(scratch.isValid());
    // QTemporaryDir creates its folder for the owner alone. Others are let in here, or each row
    // would fail as unreachable and only the private row is meant to.
    QFile::setPermissions(scratch.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                              QFileDevice::ExeOther);
    prepare(QDir(scratch.path()));
    // A failed QVERIFY inside prepare returns from that function only, so the failure has to be
    // asked for here.
    if (QTest::currentTestFailed())
        return;
    for (QString& a : arguments) {
        // @ is replaced wherever it occurs, turning "@/server" into a path in the scratch folder,
        // while # counts only as a whole argument.
        a.replace(QLatin1Char('@'), scratch.path());
        if (a == QLatin1String("#"))
            a = QString::number(m_shared.port());
    }
    QProcess script;
    script.start(QStringLiteral("/bin/bash"), QStringList{DovecotServer::scriptPath()} + arguments);
    QVERIFY(script.waitForFinished(30000));
    const QString err = QString::fromLocal8Bit(script.readAllStandardError());
    // The exit code alone would accept a failure for some other reason, so the text is checked
    // too.
    QVERIFY2(script.exitCode() != 0, qPrintable(err));
    QVERIFY2(err.contains(reason), qPrintable(err));
    // The rows use different server folders, so the process id file is looked for in both the
    // plain and the private one.
    QVERIFY2(!QFile::exists(scratch.filePath(QStringLiteral("server/run/master.pid"))),
             "nothing was started");
    QVERIFY2(!QFile::exists(scratch.filePath(QStringLiteral("private/server/run/master.pid"))),
             "nothing was started");
}

// Sockets and processes need an event loop but no display, so the test runs without a GUI
// application.
QTEST_GUILESS_MAIN(tst_DovecotFixture)
#include "tst_dovecotfixture.moc"
