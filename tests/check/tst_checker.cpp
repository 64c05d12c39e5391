// The checker without widgets against a POP3 server scripted here: one
// report for each way a check can end, worded for the window's boxes and for
// the fetch tool's standard error; the memory of what was seen and of STLS
// across two checkers on one state folder; a hold while the machine sleeps.
#include "ScriptedPop3Server.h"
#include "TestCertificates.h"
#include "TestFiles.h"
#include "check/CheckHolds.h"
#include "check/CheckWording.h"
#include "check/Checker.h"
#include "check/SeenMemory.h"
#include "mail/SocketErrors.h"
#include "signin/OAuth2Provider.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// Each test scripts a POP3 server inside this process, points a Checker at it and compares the
// report it sends. Fixture ties the two together: it writes an account file, waits until the
// checker has loaded it, and gathers each report from checkEnded, so one call of check() means one
// more report in its list. Most tests set the server's mailbox, ids and script first and change
// them between checks to play a later state of the mailbox. Tests of memory give two checkers the
// same state file, and the connection test drives a Checker directly, with no account file.
Q_DECLARE_METATYPE(CheckReport::Failure)

namespace {

// The id and the subject are the parts that vary; tests recognise an announced message by its
// subject.
QByteArray mail(const QByteArray& id, const QByteArray& subject) {
    return "Message-ID: " + id + "\r\nFrom: a@example.org\r\nSubject: " + subject + "\r\n\r\nbody " +
           subject + "\r\n";
}

// A checker of DIR/account.dat, which names the scripted server.
struct Fixture {
    // Declared before the checker and so destroyed after it: the account folder outlives its
    // reader.
    QTemporaryDir dir;
    std::unique_ptr<Checker> checker;
    QList<CheckReport> reports;
    // The checker's clock, which stands still at 10:07 until a test moves it. Real time passing
    // cannot make a scheduled check fall due in the middle of a test.
    QTime now{10, 7};

    // Writes the account file, builds the checker on it and returns true once the account is
    // loaded, within ten seconds. A faulty account must count as loaded too, since
    // accountStopsTheCheck() expects true here and finds the fault only at the check.
    bool make(quint16 port, const QByteArray& login = "u", const QByteArray& password = "p",
              const QByteArray& server = "127.0.0.1", bool strict = false) {
        // The account file is three lines in this order, each ended by CRLF: server, login,
        // password.
        if (!writeAccountBytes(dir.path(), server + "\r\n" + login + "\r\n" + password + "\r\n"))
            return false;
        Checker::Settings settings;
        settings.accountFolder = dir.path();
        // The server line normally names only the host, so the scripted server's port comes in
        // here.
        settings.port = port;
        // The clock and the report slot below both keep this Fixture's address, so a Fixture must
        // stay where it was made. A test that hands one on moves a unique_ptr to it instead.
        settings.clock = [this] { return now; };
        settings.strictAccount = strict;
        checker = std::make_unique<Checker>(std::move(settings));
        // Connected before the account is loaded and before any check, so no report can be missed.
        QObject::connect(checker.get(), &Checker::checkEnded, checker.get(),
                         [this](const CheckReport& r) { reports << r; });
        checker->loadAccount();
        return QTest::qWaitFor([this] { return checker->isAccountLoaded(); }, 10000);
    }
    // One check to its report.
    bool check(bool bySchedule = false) {
        // Counting first makes the wait right whether the report comes inside the call to check()
        // or later from the event loop. A false return means that none came within ten seconds.
        const qsizetype before = reports.size();
        checker->check(bySchedule);
        return QTest::qWaitFor([&] { return reports.size() > before; }, 10000);
    }
    // Needs at least one report. The reference points into the list, so take it anew after another
    // check has appended to that list.
    const CheckReport& last() const { return reports.last(); }
};

// The texts the window would show for a report, one for each notice; an empty list means that it
// stays silent.
QStringList boxTexts(const CheckReport& r) {
    QStringList out;
    for (const CheckWording::Notice& n : CheckWording::notices(r, CheckWording::Face::Box))
        out << n.text;
    return out;
}

// All notices for standard error joined as they are: line ends are part of the notices, so the
// tests compare them too.
QByteArray stderrBytes(const CheckReport& r) {
    QByteArray out;
    for (const CheckWording::Notice& n : CheckWording::notices(r, CheckWording::Face::Stderr))
        out += n.bytes;
    return out;
}

} // namespace

// Qt Test runs each private slot as a test, except those ending in _data, which fill the table for
// the test of the same name. That test then runs once for each row.
class tst_Checker : public QObject {
    Q_OBJECT
private slots:
    void outcomes_data();
    void outcomes();
    void nothingNewAtTheSecondCheck();
    void skippedAnswerReportedOnce();
    void skippedMessageReportedOnceWhateverItsAnswer();
    void failedFirstChecksSetNoBaseline_data();
    void failedFirstChecksSetNoBaseline();
    void accountStopsTheCheck_data();
    void accountStopsTheCheck();
    void seenAcrossTwoCheckers();
    void stlsRememberedAcrossTwoCheckers();
    void holdWhileAsleep();
    void modes();
    void connectionTestFetchesAndKeepsNothing_data();
    void connectionTestFetchesAndKeepsNothing();
};

// A row gives the mailbox, one command to answer differently, and what must come of it in the
// report, the window and the fetch tool. An empty command leaves the session to the server's own
// answers.
void tst_Checker::outcomes_data() {
    QTest::addColumn<QByteArrayList>("mailbox");
    QTest::addColumn<QByteArray>("command"); // answered with reply instead, then the server hangs up
    QTest::addColumn<QByteArray>("reply");
    // The two enums travel as int, which a column can hold as it is; outcomes() casts the report's
    // values the same way.
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("failure");
    QTest::addColumn<int>("added");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QByteArray>("stderrText");

    using O = CheckReport::Outcome;
    using F = CheckReport::Failure;
    const QByteArrayList two{mail("<1@x>", "one"), mail("<2@x>", "two")};
    QTest::newRow("mail") << two << QByteArray() << QByteArray() << int(O::Mail) << int(F::None) << 2
                          << QStringList() << QByteArray();
    QTest::newRow("empty mailbox") << QByteArrayList() << QByteArray() << QByteArray() << int(O::NoMessages)
                                   << int(F::None) << 0 << QStringList{"You have not message."}
                                   << QByteArray("You have not message.\n");
    // One refused RETR does not fail the check: message 1 is still added and the outcome stays
    // Mail. The box and the tool word the skipped message differently, so both texts are spelled
    // out.
    QTest::newRow("skipped message")
        << two << QByteArray("RETR 2") << QByteArray("-ERR message is gone\r\n") << int(O::Mail)
        << int(F::None) << 1
        << QStringList{"POP3 Error: -ERR message is gone\n1 message could not be fetched; it stays on the "
                       "server "
                       "and is asked for again at the next check."}
        << QByteArray("POP3 Error: -ERR message is gone (1 message could not be fetched)\n");
    // Only the login failure carries this advice. The box puts it after a plain line feed, while
    // on standard error the server's line keeps its CRLF before it.
    const QString advice = QStringLiteral("Check the login and password in Settings > Account; a saved "
                                          "change is used from the next start of Quillmere.");
    // The command holds the password p that Fixture::make() uses by default; with another password
    // the script would not match.
    QTest::newRow("login refused") << two << QByteArray("PASS p")
                                   << QByteArray("-ERR [AUTH] Authentication failed.\r\n") << int(O::Failed)
                                   << int(F::Pop3) << 0
                                   << QStringList{"POP3 Error: -ERR [AUTH] Authentication failed.\n" + advice}
                                   << ("POP3 Error: -ERR [AUTH] Authentication failed.\r\n" +
                                       advice.toUtf8() + "\n");
    // Number and description come from the same functions as the program's wording, so the row
    // does not fix texts that may differ between systems.
    const int closed = socketErrorNumber(QAbstractSocket::RemoteHostClosedError);
    const QString why = socketErrorDescription(QAbstractSocket::RemoteHostClosedError);
    // An empty reply means that the server closes the connection at STAT without a word, which
    // reaches the checker as a socket error and not as a POP3 one.
    QTest::newRow("server hangs up") << two << QByteArray("STAT") << QByteArray() << int(O::Failed)
                                     << int(F::Socket) << 0
                                     << QStringList{QStringLiteral("Winsock Error: #%1\n").arg(closed) + why}
                                     << "Winsock Error: #" + QByteArray::number(closed) + "\r\n" +
                                            why.toLocal8Bit() + "\n";
    // The row's CAPA reply only makes the offer; the refusal comes from the STLS branch of the
    // script in outcomes().
    QTest::newRow("STLS refused")
        << two << QByteArray("CAPA") << QByteArray("+OK\r\nSTLS\r\n.\r\n") << int(O::Failed) << int(F::Tls)
        << 0 << QStringList{"TLS Error: The server offered STLS but refused it: -ERR TLS not available"}
        << QByteArray("TLS Error: The server offered STLS but refused it: -ERR TLS not available\n");
}

void tst_Checker::outcomes() {
    QFETCH(QByteArrayList, mailbox);
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, reply);
    QFETCH(int, outcome);
    QFETCH(int, failure);
    QFETCH(int, added);
    QFETCH(QStringList, boxes);
    QFETCH(QByteArray, stderrText);

    ScriptedPop3Server server;
    server.mailbox = mailbox;
    // Returning true tells the server that the line has been dealt with; false leaves it to the
    // server's usual answer.
    server.script = [&](QTcpSocket* client, const QByteArray& line) {
        if (line == "STLS") {
            client->write("-ERR TLS not available\r\n");
            return true;
        }
        if (line != command)
            return false;
        // With the table's rows: STAT has an empty reply, so the server only hangs up; PASS p is
        // answered and then cut off; RETR 2 and CAPA are answered and the session goes on. CAPA
        // has to stay open, or the STLS that follows could never be refused.
        if (!reply.isEmpty())
            client->write(reply);
        // A refused RETR leaves the session going; everything else ends here.
        if (reply.isEmpty() || (!command.startsWith("RETR") && !command.startsWith("CAPA")))
            client->disconnectFromHost();
        return true;
    };
    Fixture f;
    QVERIFY(f.make(server.port()));
    // Continuous mode is on before the check so that the end of the test can tell a failure, which
    // stops it, from an outcome that leaves it running.
    f.checker->startContinuousQuietly();
    QVERIFY(f.check());
    // Exactly one: a failure followed by the closing of the connection must not be reported twice.
    QCOMPARE(f.reports.size(), 1);
    const CheckReport& r = f.last();
    QCOMPARE(int(r.outcome), outcome);
    QCOMPARE(int(r.failure), failure);
    QVERIFY(r.started);
    QCOMPARE(r.added, added);
    // The checker starts with an empty list, so what this check added is all it holds.
    QCOMPARE(f.checker->messages().Count(), added);
    QCOMPARE(boxTexts(r), boxes);
    QCOMPARE(stderrBytes(r), stderrText);
    // A failure ends the continuous mode; the others leave the mode alone.
    QCOMPARE(f.checker->mode(), r.failed() ? Checker::Mode::Stopped : Checker::Mode::Continuous);
    QCOMPARE(f.checker->schedule()->isEnabled(), !r.failed());
    // The session is already over when the report has arrived.
    QVERIFY(!f.checker->session()->isRunning());
}

void tst_Checker::nothingNewAtTheSecondCheck() {
    ScriptedPop3Server server;
    server.mailbox = {mail("<1@x>", "one"), mail("<2@x>", "two")};
    // The ids let the second check recognise both messages without fetching them.
    server.uids = {"u1", "u2"};
    Fixture f;
    QVERIFY(f.make(server.port()));
    QVERIFY(f.check());
    QCOMPARE(f.last().outcome, CheckReport::Outcome::Mail);
    QVERIFY(f.check());
    QCOMPARE(f.last().outcome, CheckReport::Outcome::NothingNew);
    QCOMPARE(f.last().added, 0);
    QCOMPARE(boxTexts(f.last()), QStringList());
    QCOMPARE(f.checker->messages().Count(), 2);
    // The second check fetched nothing again.
    QCOMPARE(server.fetchCommands().size(), 2);
}

void tst_Checker::skippedAnswerReportedOnce() {
    ScriptedPop3Server server;
    server.mailbox = {mail("<1@x>", "one")};
    // The answer is the same at both checks, and no ids are set here; the next test covers an
    // answer that changes.
    server.script = ScriptedPop3Server::replyTo("RETR 1", "-ERR locked\r\n", false);
    Fixture f;
    QVERIFY(f.make(server.port()));
    QVERIFY(f.check());
    QCOMPARE(f.last().skipped, 1);
    QCOMPARE(boxTexts(f.last()).size(), 1);
    QVERIFY(f.check());
    // The window tells of the same answer once a run; the tool at every check.
    QVERIFY(f.last().skipRepeated);
    QCOMPARE(boxTexts(f.last()), QStringList());
    QCOMPARE(stderrBytes(f.last()), QByteArray("POP3 Error: -ERR locked (1 message could not be fetched)\n"));
}

void tst_Checker::skippedMessageReportedOnceWhateverItsAnswer() {
    ScriptedPop3Server server;
    server.mailbox = {mail("<1@x>", "one"), mail("<2@x>", "two")};
    server.uids = {"u1", "u2"};
    // A time in the answer: each check gets other words for the same message.
    int refusals = 0;
    // The script captures this by reference, so giving it a new value later changes which message
    // is refused without a new script.
    QByteArray refused = "RETR 2";
    server.script = [&](QTcpSocket* client, const QByteArray& command) {
        if (command != refused)
            return false;
        // The counter makes the first answer end in 10:15 and the second in 10:16.
        client->write("-ERR message locked at 10:" + QByteArray::number(15 + refusals++) + "\r\n");
        return true;
    };
    Fixture f;
    QVERIFY(f.make(server.port()));
    QVERIFY(f.check());
    QCOMPARE(f.last().skipped, 1);
    QCOMPARE(boxTexts(f.last()).size(), 1);
    QVERIFY(f.check());
    // Two refusals prove that the second check did ask for the message again; only the telling was
    // left out.
    QCOMPARE(refusals, 2);
    QVERIFY(f.last().skipRepeated);
    QCOMPARE(boxTexts(f.last()), QStringList());
    // Another message refused: that one is told.
    server.mailbox << mail("<3@x>", "three");
    server.uids << "u3";
    // Message 2 is no longer refused from here on, so the one skipped message in the next report
    // must be the new one.
    refused = "RETR 3";
    QVERIFY(f.check());
    QCOMPARE(f.last().skipped, 1);
    QVERIFY(!f.last().skipRepeated);
    QCOMPARE(boxTexts(f.last()).size(), 1);
}

// Three ways to fail, each followed by a good check in the same run or in a new one: six rows.
void tst_Checker::failedFirstChecksSetNoBaseline_data() {
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("restart"); // the good check comes from a new run
    for (const char* failure : {"refused login", "server down", "cut after the list"}) {
        QTest::addRow("%s, same run", failure) << QString::fromLatin1(failure) << false;
        QTest::addRow("%s, after a restart", failure) << QString::fromLatin1(failure) << true;
    }
}

// A first check that fails must not make the mail already in the mailbox look new later. The
// baseline is set by the first check that gets the mailbox's list, even if that check fails
// afterwards.
void tst_Checker::failedFirstChecksSetNoBaseline() {
    QFETCH(QString, failure);
    QFETCH(bool, restart);
    QTemporaryDir state;
    const QString path = state.filePath("state");
    ScriptedPop3Server server;
    server.mailbox = {mail("<1@x>", "one"), mail("<2@x>", "two")};
    server.uids = {"u1", "u2"};
    // Read while the server listens, because one row closes it and the server must come back on
    // the same port for the account to find it.
    const quint16 port = server.port();
    if (failure == "refused login")
        server.script = ScriptedPop3Server::replyTo("PASS p", "-ERR [AUTH] Authentication failed.\r\n");
    else if (failure == "server down")
        server.server.close();
    else
        server.script = ScriptedPop3Server::replyTo("RETR 2", QByteArray(), true);

    auto first = std::make_unique<Fixture>();
    QVERIFY(first->make(port));
    first->checker->rememberSeen(path);
    // By schedule, because a check asked for by the user announces nothing in any case and would
    // prove nothing here.
    QVERIFY(first->check(true));
    QVERIFY(first->last().failed());
    QVERIFY(first->last().announced.isEmpty());
    const bool listed = failure == "cut after the list";
    // Without the mailbox's list nothing is kept: no state yet.
    QCOMPARE(QFile::exists(path), listed);

    server.script = {};
    if (!server.server.isListening())
        QVERIFY(server.server.listen(QHostAddress::LocalHost, port));
    std::unique_ptr<Fixture> second;
    if (restart) {
        // The first checker is gone before the second is given the same state file, as after a
        // real restart.
        first.reset();
        second = std::make_unique<Fixture>();
        QVERIFY(second->make(port));
        second->checker->rememberSeen(path);
    } else {
        // Only the pointer moves; the Fixture keeps its address, which its checker's clock and
        // report slot rely on.
        second = std::move(first);
    }
    QVERIFY(second->check(true));
    const CheckReport& good = second->last();
    QVERIFY(!good.failed());
    QVERIFY(good.announced.isEmpty());
    // In the row cut after the list, message 2 was never fetched before this check, yet it is not
    // news: being listed was enough.
    QCOMPARE(good.newMessages, 0);
    // Cut after the list: that check set the baseline already.
    QCOMPARE(good.baseline, !listed);

    // From then on new mail is news.
    server.mailbox << mail("<3@x>", "three");
    server.uids << "u3";
    QVERIFY(second->check(true));
    QCOMPARE(second->last().announced.size(), 1);
    QCOMPARE(second->last().announced.first()->Subject(), QByteArray("three"));
}

// Accounts that must stop a check before any connection. An empty box column means that the
// wording is not fixed, only that there is some.
void tst_Checker::accountStopsTheCheck_data() {
    QTest::addColumn<QByteArray>("serverLine");
    QTest::addColumn<QByteArray>("login");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<bool>("strict");
    QTest::addColumn<int>("failure");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QByteArray>("stderrText");

    using F = CheckReport::Failure;
    // The box breaks the line after the first sentence, while standard error keeps both sentences
    // on one line with a space between.
    QTest::newRow("server line")
        << QByteArray("127.0.0.1:http") << QByteArray("u") << QByteArray("p") << false << int(F::Account)
        << QStringLiteral("Error on Account data file. Correct it!\nThe port in the server line must be a "
                          "number from 1 to 65535.")
        << QByteArray("Error on Account data file. Correct it! The port in the server line must be a number "
                      "from 1 to 65535.\n");
    QTest::newRow("empty login, the tool's strict reading")
        << QByteArray("127.0.0.1") << QByteArray() << QByteArray("p") << true << int(F::Account)
        << QStringLiteral("Error on Account data file. Correct it!")
        << QByteArray("Error on Account data file. Correct it!\n");
    // The password is the marker for OAuth2 instead of a real one, and the fixture sets up no
    // provider.
    QTest::newRow("OAuth2 without a provider")
        << QByteArray("127.0.0.1") << QByteArray("u") << QByteArray(OAuth2Provider::Marker) << false
        << int(F::Provider) << QString() << QByteArray();
}

void tst_Checker::accountStopsTheCheck() {
    QFETCH(QByteArray, serverLine);
    QFETCH(QByteArray, login);
    QFETCH(QByteArray, password);
    QFETCH(bool, strict);
    QFETCH(int, failure);
    QFETCH(QString, box);
    QFETCH(QByteArray, stderrText);

    ScriptedPop3Server server;
    Fixture f;
    QVERIFY(f.make(server.port(), login, password, serverLine, strict));
    f.checker->startContinuousQuietly();
    QVERIFY(f.check());
    const CheckReport& r = f.last();
    QCOMPARE(int(r.failure), failure);
    QVERIFY(!r.started);
    // The server is up and reachable, so zero connections shows that the account alone held the
    // check back.
    QCOMPARE(server.connections, 0);
    QVERIFY(!f.checker->schedule()->isEnabled());
    QCOMPARE(f.checker->mode(), Checker::Mode::Stopped);
    const QStringList boxes = boxTexts(r);
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(CheckWording::notices(r, CheckWording::Face::Box).first().icon,
             CheckWording::Notice::Icon::Exclamation);
    // Without a fixed wording the test still asks for a text in the box, and for the same text
    // with a line feed on standard error.
    if (!box.isEmpty()) {
        QCOMPARE(boxes.first(), box);
        QCOMPARE(stderrBytes(r), stderrText);
    } else {
        QVERIFY(!boxes.first().isEmpty());
        QCOMPARE(stderrBytes(r), (boxes.first() + u'\n').toLocal8Bit());
    }
}

void tst_Checker::seenAcrossTwoCheckers() {
    QTemporaryDir state;
    const QString path = state.filePath("state");
    ScriptedPop3Server server;
    server.mailbox = {mail("<1@x>", "one"), mail("<2@x>", "two")};
    server.uids = {"u1", "u2"};

    Fixture first;
    QVERIFY(first.make(server.port()));
    first.checker->rememberSeen(path);
    QVERIFY(first.check(true));
    // The account's first check: what the mailbox holds counts as seen.
    QVERIFY(first.last().baseline);
    QCOMPARE(first.last().newMessages, 0);
    QCOMPARE(first.last().added, 2);
    QVERIFY(first.last().announced.isEmpty());
    // Destroyed first, so that the next checker can know of the two messages only through the
    // state file.
    first.checker.reset();

    server.mailbox << mail("<3@x>", "three");
    server.uids << "u3";
    Fixture second;
    QVERIFY(second.make(server.port()));
    second.checker->rememberSeen(path);
    // The state file as it is when the report goes out (and the notification with it).
    QByteArray atReport;
    // Connected after the fixture's own slot, but run in the same emission, so the copy is taken
    // by the time check() returns.
    QObject::connect(second.checker.get(), &Checker::checkEnded, second.checker.get(),
                     [&](const CheckReport&) { atReport = readRaw(path); });
    QVERIFY(second.check(true));
    const CheckReport& r = second.last();
    QVERIFY(!r.baseline);
    QCOMPARE(r.added, 3);       // a new run lists all
    QCOMPARE(r.newMessages, 1); // but only one was never seen
    QCOMPARE(r.announced.size(), 1);
    QCOMPARE(r.announced.first()->Subject(), QByteArray("three"));

    // What was announced was on disk before it was announced: a session ended
    // (SIGTERM) right after the notification announces it no second time.
    QTemporaryDir ended;
    const QString endedPath = ended.filePath("state");
    QVERIFY(!atReport.isEmpty());
    // The copy goes into a folder of its own, so what the second checker may write later to its
    // own file cannot help the restarted one.
    QVERIFY(writePrivate(endedPath, atReport));
    Fixture restarted;
    QVERIFY(restarted.make(server.port()));
    restarted.checker->rememberSeen(endedPath);
    QVERIFY(restarted.check(true));
    // The copied state already knows u3, so none of the three messages is new to this run.
    QCOMPARE(restarted.last().newMessages, 0);
    QVERIFY(restarted.last().announced.isEmpty());

    // Asked for by the user: nothing is announced, the news still counted.
    server.mailbox << mail("<4@x>", "four");
    server.uids << "u4";
    QVERIFY(second.check(false));
    QCOMPARE(second.last().newMessages, 1);
    QVERIFY(second.last().announced.isEmpty());
}

// The first run meets an STLS offer that is refused, and the state file carries that offer to the
// next run. Losing the offer must then be a failure, not a reason to log in without TLS.
void tst_Checker::stlsRememberedAcrossTwoCheckers() {
    QTemporaryDir state;
    const QString path = state.filePath("state");
    ScriptedPop3Server server;
    server.script = ScriptedPop3Server::stlsRefused();
    Fixture first;
    QVERIFY(first.make(server.port()));
    first.checker->rememberSeen(path);
    QVERIFY(first.check());
    QCOMPARE(first.last().failure, CheckReport::Failure::Tls);
    first.checker.reset();

    // The same server, now without STLS: the next run does not send the password.
    server.script = {};
    // Emptied so that the search for PASS at the end sees the second run only.
    server.commands.clear();
    Fixture second;
    QVERIFY(second.make(server.port()));
    second.checker->rememberSeen(path);
    QVERIFY(second.check());
    QCOMPARE(second.last().failure, CheckReport::Failure::Tls);
    QCOMPARE(
        CheckWording::failureLine(second.last()),
        QStringLiteral("TLS Error: The server offered STLS before but not now; the password was not sent."));
    QVERIFY(!server.commands.contains("PASS p"));
}

// The clock starts at 10:07 and the next check is due at 10:15. That moment passes during sleep,
// and waking at 10:16 must make up for it with one check.
void tst_Checker::holdWhileAsleep() {
    ScriptedPop3Server server;
    server.mailbox = {mail("<1@x>", "one")};
    Fixture f;
    QVERIFY(f.make(server.port()));
    f.checker->startContinuousQuietly();
    CheckSchedule* schedule = f.checker->schedule();
    QSignalSpy due(schedule, &CheckSchedule::checkDue);

    f.checker->holds()->sleeping();
    QVERIFY(schedule->isHeld());
    f.now = QTime(10, 15);
    // Called by hand, so the test need not wait for a timer; while held, the tick at 10:15 must
    // neither signal nor connect.
    schedule->tick();
    QCOMPARE(due.size(), 0);
    QCOMPARE(server.connections, 0);

    // Woken in another quarter hour: the check that fell due runs now.
    f.now = QTime(10, 16);
    f.checker->holds()->woke();
    QVERIFY(!schedule->isHeld());
    QTRY_COMPARE(f.reports.size(), 1);
    // The late check counts as scheduled, not as asked for by the user.
    QVERIFY(f.last().bySchedule);
    QCOMPARE(f.last().outcome, CheckReport::Outcome::Mail);
    QCOMPARE(server.connections, 1);

    // The network goes: a loopback server is reached all the same.
    f.checker->holds()->networkChanged(false);
    QVERIFY(!schedule->isHeld());
}

// Records each mode change with its flag: true when select() made it, false when
// startContinuousQuietly() did.
void tst_Checker::modes() {
    ScriptedPop3Server server;
    server.mailbox = {mail("<1@x>", "one")};
    Fixture f;
    QList<std::pair<Checker::Mode, bool>> changes;
    QVERIFY(f.make(server.port()));
    connect(f.checker.get(), &Checker::modeChanged, this, [&](Checker::Mode mode, bool chosen) {
        changes.append({mode, chosen});
    });
    f.checker->select(Checker::Mode::Continuous);
    QVERIFY(f.checker->schedule()->isEnabled());
    QCOMPARE(server.connections, 0); // the first check comes with the next quarter hour
    f.checker->select(Checker::Mode::Once);
    QVERIFY(!f.checker->schedule()->isEnabled());
    // Selecting Once starts a check by itself; waiting for its report lets it finish before the
    // next mode is chosen.
    QTRY_COMPARE(f.reports.size(), 1);
    QVERIFY(!f.last().bySchedule);
    f.checker->select(Checker::Mode::Stopped);
    f.checker->startContinuousQuietly();
    // The exact list also shows that the end of the single check signals no mode change of its
    // own.
    const QList<std::pair<Checker::Mode, bool>> expected{{Checker::Mode::Continuous, true},
                                                         {Checker::Mode::Once, true},
                                                         {Checker::Mode::Stopped, true},
                                                         {Checker::Mode::Continuous, false}};
    QCOMPARE(changes, expected);
}

void tst_Checker::connectionTestFetchesAndKeepsNothing_data() {
    QTest::addColumn<QString>("stls"); // "offered", "refused" or "none"
    // The metatype declared at the top lets a column hold this enum itself, with no cast to int.
    QTest::addColumn<CheckReport::Failure>("failure");
    // Compared with the start of the text only, so more words may follow.
    QTest::addColumn<QString>("said");    // CheckWording's words for the test
    QTest::addColumn<bool>("readableCa"); // else a CA file whose text has the markers but no certificate
    QTest::newRow("STLS: logged in, STAT, QUIT")
        << "offered" << CheckReport::Failure::None
        << "Connected with TLS and logged in: 2 messages are on the server (nothing was fetched)." << true;
    QTest::newRow("no STLS: the password not sent")
        << "none" << CheckReport::Failure::NoTls
        << "The server offers no TLS (no STLS among its capabilities), so the password was not sent." << true;
    QTest::newRow("STLS refused") << "refused" << CheckReport::Failure::Tls
                                  << "TLS Error: The server offered STLS but refused it: -ERR not now"
                                  << true;
    // Its certificates are read when the handshake needs them, not before.
    QTest::newRow("CA file unreadable: no handshake")
        << "offered" << CheckReport::Failure::Tls
        << "TLS Error: The CA file /nowhere/ca.pem holds no certificate that can be read." << false;
}

// A checker of connection tests: the login and STAT, then QUIT; a plain line
// must get STLS; no message is fetched or kept, no memory of what was seen
// is written, the mode is not touched.
void tst_Checker::connectionTestFetchesAndKeepsNothing() {
    QFETCH(QString, stls);
    QFETCH(CheckReport::Failure, failure);
    QFETCH(QString, said);
    QFETCH(bool, readableCa);
    TestCertificates certificates;
    QVERIFY2(certificates.make(), qPrintable(certificates.error));
    ScriptedPop3Server server;
    server.mailbox = {mail("<1@x>", "one"), mail("<2@x>", "two")};
    server.uids = {"u1", "u2"};
    server.script = [&](QTcpSocket* client, const QByteArray& command) {
        // The script needs the TLS view of the socket to know whether the handshake has taken
        // place; the server's sockets must therefore be QSslSocket.
        auto* ssl = qobject_cast<QSslSocket*>(client);
        if (command == "CAPA") {
            // Once encrypted, the server no longer lists STLS, and in the "none" row it never
            // does. UIDL and TOP are offered so that leaving them unused is the checker's own
            // doing.
            client->write(ssl->isEncrypted() || stls == "none" ? "+OK\r\nUSER\r\nUIDL\r\nTOP\r\n.\r\n"
                                                               : "+OK\r\nSTLS\r\nUSER\r\n.\r\n");
            return true;
        }
        if (command == "STLS") {
            if (stls == "refused") {
                client->write("-ERR not now\r\n");
                return true;
            }
            certificates.answerStls(client);
            return true;
        }
        return false;
    };
    QTemporaryDir state;
    Checker::Settings settings;
    // The test's own authority lets the handshake succeed. In the other case the text is passed in
    // directly, and the path is the one the error message must name.
    settings.caCertificates =
        readableCa ? CaCertificates(certificates.ca)
                   : CaCertificates::fromPem("-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n"
                                             "-----END CERTIFICATE-----\n",
                                             QStringLiteral("/nowhere/ca.pem"));
    settings.connectionTest = true;
    Checker checker(std::move(settings));
    // A path is given on purpose: only then does the empty folder at the end show that a
    // connection test writes no memory.
    checker.rememberSeen(state.filePath("state"));
    int modes = 0;
    int received = 0;
    QList<CheckReport> reports;
    connect(&checker, &Checker::modeChanged, this, [&] { ++modes; });
    connect(&checker, &Checker::messageReceived, this, [&] { ++received; });
    connect(&checker, &Checker::checkEnded, this, [&](const CheckReport& r) { reports << r; });
    ServerAddress address;
    // The port is part of the address here, so neither the port setting nor an account file is
    // needed.
    QVERIFY(ServerAddress::parse(QStringLiteral("127.0.0.1:%1").arg(server.port()), &address, nullptr));
    checker.setAccount(address, "u", "p");
    checker.check();
    QTRY_COMPARE(reports.size(), 1);
    const CheckReport& r = reports.first();
    QCOMPARE(r.failure, failure);
    QVERIFY2(CheckWording::testOutcome(r).startsWith(said), qPrintable(CheckWording::testOutcome(r)));
    for (const QByteArray& c : server.commands)
        QVERIFY2(!c.startsWith("UIDL") && !c.startsWith("LIST") && !c.startsWith("RETR") &&
                     !c.startsWith("TOP"),
                 c.constData());
    // The count of 2 comes from STAT alone, and QUIT must have reached the server by the time of
    // the report. In the failing rows no TLS was set up, so the password must not have been sent.
    if (failure == CheckReport::Failure::None) {
        QCOMPARE(r.messageCount, 2);
        QCOMPARE(server.commands.last(), QByteArray("QUIT"));
    } else {
        QVERIFY(!server.commands.contains("PASS p"));
    }
    QCOMPARE(received, 0);
    QCOMPARE(checker.messages().Count(), qsizetype(0));
    QCOMPARE(modes, 0);
    QCOMPARE(QDir(state.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

// Runs the tests under a QCoreApplication: the event loop that sockets and waits need, without a
// display. The moc file is included below because the Q_OBJECT class is defined in this source
// file.
QTEST_GUILESS_MAIN(tst_Checker)
#include "tst_checker.moc"
