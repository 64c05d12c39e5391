// quillmere-fetch run as a process against a server scripted here.
#include "ProcessRun.h"
#include "ScriptedPop3Server.h"
#include "TestFiles.h"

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

// The order matters to callers: the password option and its value come last, so that mid(0, 6)
// gives the same account without a password.
QStringList account(const ScriptedPop3Server& server) {
    return {"--host", "127.0.0.1", "--port", QString::number(server.port()), "--user", "u", "--pass", "p"};
}

const QByteArray kFirst = "Subject: one\r\n\r\n.leading dot\r\n..two dots\r\n";
const QByteArray kSecond = "Subject: two\r\n\r\n";
const QByteArray kThird = "Subject: three\r\n\r\nlast\r\n";

} // namespace

class tst_Fetch : public QObject {
    Q_OBJECT
private:
    // Belongs to the test object because a data function writes the password files before the test
    // function runs the tool on them; a folder local to the data function would be gone by then.
    QTemporaryDir m_files;
    // A password file of these bytes, for a table row.
    QString passFile(const QString& name, const QByteArray& bytes) {
        // Opening for writing empties an existing file, so two rows that need different bytes must
        // use different names. The file is closed on return, before the tool is started on it.
        QFile f(m_files.filePath(name));
        if (f.open(QIODevice::WriteOnly))
            f.write(bytes);
        return f.fileName();
    }

private slots:
    void toFolder();
    void toStandardOutput();
    void repeatChecksTakeWhatIsNew();
    void emptyMailbox();
    void failures_data();
    void failures();
    void serverTextIsEscapedAndCut_data();
    void serverTextIsEscapedAndCut();
    void badArguments_data();
    void badArguments();
    void argumentsAtTheirLimits_data();
    void argumentsAtTheirLimits();
    void passFileOthersMayRead_data();
    void passFileOthersMayRead();
    void outFolderRules_data();
    void outFolderRules();
};

void tst_Fetch::toFolder() {
    ScriptedPop3Server server;
    server.mailbox = {kFirst, kSecond, kThird};
    QTemporaryDir dir;
    // The folder does not exist yet, so the tool has to create it.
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
    // The whole dialogue is compared, in order: each RETR follows the LIST of the same number, and
    // there is no DELE, so the mail stays on the server.
    QCOMPARE(server.commands, QByteArrayList({"CAPA", "USER u", "PASS p", "STAT", "UIDL", "LIST 1", "RETR 1",
                                              "LIST 2", "RETR 2", "LIST 3", "RETR 3", "QUIT"}));
}

void tst_Fetch::toStandardOutput() {
    ScriptedPop3Server server;
    server.mailbox = {kFirst, kSecond, kThird};
    const ProcessRun run = runFetch(account(server));
    QCOMPARE(run.exitCode, 0);
    // The messages follow one another byte for byte, with no separator or added line end.
    QCOMPARE(run.out, kFirst + kSecond + kThird);
}

void tst_Fetch::emptyMailbox() {
    ScriptedPop3Server server;
    QTemporaryDir dir;
    const ProcessRun run = runFetch(account(server) << "--out" << dir.path());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QByteArray());
    QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
    // Having nothing to fetch is a success, and the session is still ended with QUIT and not just
    // dropped.
    QCOMPARE(server.commands.last(), QByteArray("QUIT"));
}

void tst_Fetch::failures_data() {
    QTest::addColumn<QByteArray>("failOn"); // command answered with -ERR; "closed port": no server
    QTest::addColumn<QByteArray>("errText");
    QTest::addColumn<QByteArray>("outText");
    QTest::addColumn<int>("exitCode");

    // The server's own line is passed on behind the prefix, with its CRLF, and nothing goes to
    // standard output.
    QTest::newRow("bad password") << QByteArray("PASS p") << QByteArray("POP3 Error: -ERR no\r\n")
                                  << QByteArray() << 1;
    QTest::newRow("STAT") << QByteArray("STAT") << QByteArray("POP3 Error: -ERR no\r\n") << QByteArray() << 1;
    // One message the server cannot give: said, and the others still come.
    QTest::newRow("second RETR") << QByteArray("RETR 2")
                                 << QByteArray("POP3 Error: -ERR no (1 message could not be fetched)\n")
                                 << kFirst + kThird << 0;
    QTest::newRow("refused") << QByteArray("closed port")
                             << QByteArray("Winsock Error: #10061\r\nConnection refused: no POP3 server is "
                                           "listening on that host and port.\n")
                             << QByteArray() << 1;
}

void tst_Fetch::failures() {
    QFETCH(QByteArray, failOn);
    QFETCH(QByteArray, errText);
    QFETCH(QByteArray, outText);
    QFETCH(int, exitCode);

    ScriptedPop3Server server;
    server.mailbox = {kFirst, kSecond, kThird};
    server.script = ScriptedPop3Server::replyTo(failOn, "-ERR no\r\n");
    // The port is read while the server still listens. The "closed port" row then closes the
    // listener, so the tool gets the number of a port where nothing answers; no command equals
    // that text, so the script plays no part in the row.
    QStringList arguments = account(server);
    if (failOn == "closed port")
        server.server.close();
    const ProcessRun run = runFetch(arguments);
    QCOMPARE(run.exitCode, exitCode);
    // Standard error is compared whole, so an extra message fails the row just as a missing one
    // does.
    QCOMPARE(run.err, errText);
    QCOMPARE(run.out, outText);
}

void tst_Fetch::serverTextIsEscapedAndCut_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("errText");
    // Control bytes and bytes from 0x80 up come out as \xNN text: ESC as \x1b, the CR inside the
    // line as \x0d, DEL as \x7f. Only the CRLF that ends the answer stays as it is. The literals
    // are split because a hex escape in C++ takes in every hex digit that follows: "\x9b" joined
    // to "31m" would be read as one longer number.
    QTest::newRow("escape sequences")
        << QByteArray("-ERR \x1b]0;owned\x07\x1b[2J\x1b[H\xc2\x9b"
                      "31m\x9b"
                      "0m gone\rfake\x7f\r\n")
        << QByteArray("POP3 Error: -ERR \\x1b]0;owned\\x07\\x1b[2J\\x1b[H\\xc2\\x9b31m\\x9b0m "
                      "gone\\x0dfake\\x7f\r\n");
    // The cut keeps 512 bytes of the answer, here the 5 of "-ERR " and 507 times x, then adds an
    // ellipsis, three bytes in UTF-8. The "POP3 Error: " in front is not counted.
    const QByteArray longAnswer = "-ERR " + QByteArray(60 * 1024, 'x') + "\r\n";
    QTest::newRow("60 KiB") << longAnswer << "POP3 Error: " + longAnswer.first(512) + "\xe2\x80\xa6\n";
    // 70 KiB is 71680 bytes, past the 65536 of the limit, so the note is added. The answer above,
    // 61440 bytes and 7 more, stays under it and is cut for display alone.
    const QByteArray tooLong = "-ERR " + QByteArray(70 * 1024, 'x') + "\r\n";
    QTest::newRow("70 KiB") << tooLong
                            << "POP3 Error: " + tooLong.first(512) +
                                   "\xe2\x80\xa6 (answer cut: longer than 64 KiB)\n";
}

void tst_Fetch::serverTextIsEscapedAndCut() {
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, errText);
    ScriptedPop3Server server;
    // Returning true says that the command has been answered here; false leaves it to the server's
    // usual reply. The login therefore goes normally up to PASS, where the row's raw bytes are
    // sent.
    server.script = [answer](QTcpSocket* client, const QByteArray& command) {
        if (command != "PASS p")
            return false;
        client->write(answer);
        return true;
    };
    const ProcessRun run = runFetch(account(server));
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.err, errText);
    QVERIFY(!run.err.contains('\x1b'));
}

void tst_Fetch::repeatChecksTakeWhatIsNew() {
    // A message arrives before the second check; the third finds nothing new.
    ScriptedPop3Server server;
    server.capabilities = {"UIDL", "PIPELINING"};
    server.mailbox = {kFirst, kSecond};
    // The identifiers stay the same over the three connections, which lets a later check tell a
    // message it has had from a new one.
    server.uids = {"u1", "u2"};
    server.script = [&server](QTcpSocket*, const QByteArray& command) {
        // The message is added before this STAT is answered, so the count and the UIDL list of the
        // second check both include it. The size test keeps it from being added twice.
        if (command == "STAT" && server.connections == 2 && server.mailbox.size() == 2) {
            server.mailbox << kThird;
            server.uids << "u3";
        }
        return false;
    };
    QTemporaryDir dir;
    const QString out = dir.filePath("mail");
    const ProcessRun run = runFetch(account(server) << "--out" << out << "--checks"
                                                    << "3"
                                                    << "--stats");
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(server.connections, 3);
    // The third message arrives in a later check than the first two and still gets the next
    // number, so the numbering must not start again with each check.
    QCOMPARE(QDir(out).entryList(QDir::Files, QDir::Name), QStringList({"1.eml", "2.eml", "3.eml"}));
    QFile third(QDir(out).filePath("3.eml"));
    QVERIFY(third.open(QIODevice::ReadOnly));
    QCOMPARE(third.readAll(), kThird);
    QCOMPARE(server.commands.count("RETR 1"), 1);
    QCOMPARE(server.commands.count("RETR 3"), 1);
    QCOMPARE(server.commands.count("RETR 2"), 1);
    // Per check: commands sent (CAPA USER PASS STAT UIDL, LIST and RETR of each new one, QUIT), bytes,
    // time. Nothing new costs no LIST.
    const QRegularExpression line("^check (\\d): (\\d+) commands, (\\d+) bytes received, \\d+\\.\\d{4} s$",
                                  QRegularExpression::MultilineOption);
    // MultilineOption lets ^ and $ match at each line of standard error, so there is one match for
    // each check reported; the second capture is its number of commands.
    QStringList commands;
    for (auto it = line.globalMatch(QString::fromLatin1(run.err)); it.hasNext();)
        commands << it.next().captured(2);
    // First check: 5 to open, 2 for each of two messages, 1 QUIT, so 10. The second has one new
    // message, 5 + 2 + 1 = 8, and the third none, 5 + 1 = 6.
    QCOMPARE(commands, QStringList({"10", "8", "6"}));
}

void tst_Fetch::badArguments_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("complaint");
    // Complete and well formed, so that each row is wrong in one way. mid(2) drops the host,
    // mid(0, 6) the password. No server is started for these rows: the tool must refuse the
    // arguments themselves.
    const QStringList full{"--host", "127.0.0.1", "--port", "1", "--user", "u", "--pass", "p"};
    QTest::newRow("no host") << full.mid(2) << QByteArray("Missing --host");
    QTest::newRow("no pass") << full.mid(0, 6) << QByteArray("Missing --pass");
    QTest::newRow("port not a number") << QStringList(full).replaceInStrings(QRegularExpression("^1$"), "x")
                                       << QByteArray("--port needs a number");
    // 0 and 86401 lie just outside the range. 2147484 seconds is 2147484000 ms, more than the
    // 2147483647 a 32-bit int can hold, so the range has to be tested before any such conversion.
    for (const char* seconds : {"0", "86401", "2147484", "-5"})
        QTest::addRow("--timeout %s", seconds)
            << (full + QStringList{"--timeout", seconds})
            << QByteArray("--timeout needs a number of seconds from 1 to 86400");
    for (const char* count : {"0", "10001", "x"})
        QTest::addRow("--checks %s", count) << (full + QStringList{"--checks", count})
                                            << QByteArray("--checks needs a number from 1 to 10000");
    QTest::newRow("--out empty") << (full + QStringList{"--out", ""}) << QByteArray("--out needs a folder");
    QTest::newRow("--pass-file empty") << (full.mid(0, 6) + QStringList{"--pass-file", passFile("empty", "")})
                                       << QByteArray("No password in");
    // The limit is on the password without its line end: 4097 bytes are refused, while 4096
    // followed by CRLF are accepted in argumentsAtTheirLimits.
    QTest::newRow("--pass-file over 4096 bytes")
        << (full.mid(0, 6) + QStringList{"--pass-file", passFile("long", QByteArray(4097, 'p') + "\n")})
        << QByteArray("is longer than 4096 bytes");
    // A line feed ends a POP3 command, so "DELE 1" would reach the server as a command of its own.
    // The anchored pattern leaves "--user" alone.
    QTest::newRow("LF in login") << QStringList(full).replaceInStrings(QRegularExpression("^u$"), "u\nDELE 1")
                                 << QByteArray("Error on Account data file. Correct it!");
}

void tst_Fetch::badArguments() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, complaint);
    const ProcessRun run = runFetch(arguments);
    // Exit code 2 stands for arguments the tool can't use, apart from the 1 of a failed check and
    // the 3 of a refused output folder.
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(complaint), run.err.constData());
    QCOMPARE(run.out, QByteArray());
}

void tst_Fetch::argumentsAtTheirLimits_data() {
    QTest::addColumn<QStringList>("extra");
    QTest::newRow("--timeout 1") << QStringList{"--timeout", "1"};
    QTest::newRow("--timeout 86400") << QStringList{"--timeout", "86400"};
    QTest::newRow("--pass-file of 4096 bytes")
        << QStringList{"--pass-file", passFile("longest", QByteArray(4096, 'p') + "\r\n")};
}

void tst_Fetch::argumentsAtTheirLimits() {
    QFETCH(QStringList, extra);
    ScriptedPop3Server server;
    server.mailbox = {kFirst};
    server.uids = {"one"};
    // A password file stands in for --pass.
    const bool passFile = extra.first() == "--pass-file";
    const QStringList arguments = passFile ? account(server).mid(0, 6) : account(server);
    const ProcessRun run = runFetch(arguments + extra);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(run.out, kFirst);
    // Exactly 4096 bytes after PASS: the CRLF of the file is taken off and none of the password is
    // lost.
    if (passFile)
        QVERIFY(server.commands.contains("PASS " + QByteArray(4096, 'p')));
}

void tst_Fetch::passFileOthersMayRead_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("warning"); // empty: none
    // 0600 and 0400 give group and others nothing, so there is no warning. 0640 and 0604 each open
    // one read bit, which shows that both are looked at.
    QTest::newRow("0600") << 0600 << QByteArray();
    QTest::newRow("0400") << 0400 << QByteArray();
    QTest::newRow("0640") << 0640
                          << QByteArray(" may be read by group or others (mode 0640); chmod 600 it.\n");
    QTest::newRow("0604") << 0604
                          << QByteArray(" may be read by group or others (mode 0604); chmod 600 it.\n");
}

// A warning, and the check goes on with the password all the same.
void tst_Fetch::passFileOthersMayRead() {
    QFETCH(int, mode);
    QFETCH(QByteArray, warning);
    ScriptedPop3Server server;
    server.mailbox = {kFirst};
    // The mode is put into the name in octal, so 0640 gives "mode-640" and each row has its own
    // file.
    const QString file = passFile(QStringLiteral("mode-%1").arg(mode, 0, 8), "secret\n");
    // The mode is changed after the bytes are written; under 0400 the owner could not normally
    // open the file for writing.
    QVERIFY(::chmod(QFile::encodeName(file).constData(), mode_t(mode)) == 0);
    const ProcessRun run = runFetch(account(server).mid(0, 6) << "--pass-file" << file);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(run.out, kFirst);
    QVERIFY(server.commands.contains("PASS secret"));
    // For a file that is private, standard error must be wholly empty.
    QCOMPARE(run.err, warning.isEmpty() ? QByteArray()
                                        : "Warning: the password file " + QFile::encodeName(file) + warning);
}

void tst_Fetch::outFolderRules_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("errPart");
    QTest::addColumn<QStringList>("written"); // the files the tool wrote
    const QStringList all{"1.eml", "2.eml", "3.eml"};
    QTest::newRow("missing folder") << "missing" << 0 << QByteArray() << all;
    QTest::newRow("folder of mode 0755") << "0755" << 0 << QByteArray() << all;
    // The first message is already written when the second finds its name taken. The run stops
    // there, so 3.eml never appears.
    QTest::newRow("2.eml there already")
        << "file" << 3 << QByteArray("2.eml already exists") << QStringList{"1.eml"};
    // The very first name is taken, by a link, so nothing is written at all.
    QTest::newRow("1.eml a planted link")
        << "link" << 3 << QByteArray("1.eml already exists") << QStringList();
    QTest::newRow("--out names a file")
        << "not a folder" << 3 << QByteArray("is not a folder") << QStringList();
}

// The mail is for its user alone, and nothing there is written through or over.
void tst_Fetch::outFolderRules() {
    QFETCH(QString, setup);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, errPart);
    QFETCH(QStringList, written);
    ScriptedPop3Server server;
    server.mailbox = {kFirst, kSecond, kThird};
    QTemporaryDir dir;
    const QString out = dir.filePath("mail");
    // Lies outside the output folder and is what the planted link points to. Mail written through
    // the link would show up here, which is why its text is compared after each run.
    const QString target = dir.filePath("target");
    QVERIFY(writeRaw(target, "not to be touched"));
    if (setup == "not a folder") {
        QVERIFY(writeRaw(out, "a file"));
    } else if (setup != "missing") {
        QVERIFY(QDir().mkdir(out));
        // Sets 0755 outright, since the mode that mkdir leaves depends on the umask.
        QVERIFY(QFile::setPermissions(out, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                               QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup |
                                               QFile::ExeGroup));
    }
    if (setup == "file")
        QVERIFY(writeRaw(out + "/2.eml", "mine"));
    if (setup == "link")
        QVERIFY(QFile::link(target, out + "/1.eml"));

    // With no umask to lean on, the modes must come from the tool itself.
    const mode_t oldMask = ::umask(0);
    const ProcessRun run = runFetch(account(server) << "--out" << out);
    ::umask(oldMask);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.err.contains(errPart), run.err.constData());
    QCOMPARE(readRaw(target), QByteArray("not to be touched"));
    // There is no folder to look into in this row, so the checks below do not apply.
    if (setup == "not a folder") {
        QCOMPARE(readRaw(out), QByteArray("a file"));
        return;
    }
    // A folder the tool creates gets 0700; one that was there keeps its 0755.
    QCOMPARE(modeOf(out), setup == "missing" ? 0700 : 0755);
    const QList<QByteArray> texts{kFirst, kSecond, kThird};
    for (const QString& name : written) {
        QCOMPARE(modeOf(out + '/' + name), 0600);
        // The first digit of the name gives the message: "2.eml" is texts[1].
        QCOMPARE(readRaw(out + '/' + name), texts[name.left(1).toInt() - 1]);
    }
    if (setup == "file")
        QCOMPARE(readRaw(out + "/2.eml"), QByteArray("mine"));
    if (setup == "link")
        QVERIFY(QFileInfo(out + "/1.eml").isSymLink());
    const QStringList present = QDir(out).entryList(QDir::Files | QDir::System, QDir::Name);
    // Counts the row's own file or link as well: "file" expects 1 + 1 = 2 entries, "link" 0 + 1 =
    // 1. A part-written file left under another visible name would make the count too high.
    QCOMPARE(present.size(), written.size() + (setup == "file" || setup == "link" ? 1 : 0));
}

QTEST_GUILESS_MAIN(tst_Fetch)
#include "tst_fetch.moc"
