// The size question: one LIST for many messages or a LIST n beside each, a
// LIST refused or without a size, a size past the ceiling, a message that
// outgrows its bound; as transcripts of the dialogue, and over a socket
// against a scripted server, counted against a sound server's cost.
#include "DialogueTranscript.h"
#include "ScriptedPop3Server.h"
#include "mail/Pop3Session.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

namespace {

QByteArray body(int n) {
    return "Subject: " + QByteArray::number(n) + "\r\n\r\nbody of " + QByteArray::number(n) + "\r\n";
}

QByteArray uid(int n) {
    return "id" + QByteArray::number(n);
}

QByteArray uidl(int count) {
    QByteArray out = "+OK\r\n";
    for (int n = 1; n <= count; ++n)
        out += QByteArray::number(n) + ' ' + uid(n) + "\r\n";
    return out + ".\r\n";
}

// The whole-mailbox LIST answer; sizes given override a message's own.
QByteArray wholeList(int count, const QHash<int, QByteArray>& sizes = {}) {
    QByteArray out = "+OK\r\n";
    for (int n = 1; n <= count; ++n)
        out += QByteArray::number(n) + ' ' + sizes.value(n, QByteArray::number(body(n).size())) + "\r\n";
    return out + ".\r\n";
}

QByteArray top(int n) {
    return "TOP " + QByteArray::number(n) + " 2147483647\r\n";
}

QByteArray retr(int n) {
    return "RETR " + QByteArray::number(n) + "\r\n";
}

QByteArray list(int n) {
    return "LIST " + QByteArray::number(n) + "\r\n";
}

QByteArrayList ids(int from, int to) {
    QByteArrayList out;
    for (int n = from; n <= to; ++n)
        out << uid(n);
    return out;
}

// How often each message was asked for, by TOP and by RETR, from the commands.
QString overAsked(const QByteArray& commands) {
    QHash<QByteArray, int> asks;
    for (const QByteArray& line : commands.split('\n')) {
        const QByteArrayList words = line.trimmed().split(' ');
        if (words.size() >= 2 && (words[0] == "TOP" || words[0] == "RETR"))
            if (++asks[words[0] + ' ' + words[1]] > 1)
                return QString::fromLatin1(line.trimmed());
    }
    return QString();
}

const QString kTooLarge =
    QStringLiteral("message %1 is larger than Quillmere takes (256 MiB); it stays on the server");

} // namespace

class tst_Pop3Sizes : public QObject {
    Q_OBJECT
private slots:
    void transcript_data();
    void transcript();
    void cutMessageIsNotAskedAgain();
    void costAgainstASoundServer_data();
    void costAgainstASoundServer();
};

void tst_Pop3Sizes::transcript_data() {
    QTest::addColumn<QByteArrayList>("capabilities");
    QTest::addColumn<QByteArrayList>("taken");
    QTest::addColumn<QList<QByteArray>>("arrivals"); // from the answer to STAT on
    QTest::addColumn<QByteArray>("commands");        // from UIDL on
    QTest::addColumn<int>("messages");               // handed over
    QTest::addColumn<QByteArrayList>("held");
    QTest::addColumn<QString>("skipAnswer"); // the first skip line; empty: none skipped
    QTest::addColumn<QString>("note");       // of an Error; empty: the check finished
    QTest::addColumn<QByteArrayList>("givenUp");

    const QByteArray bye = "+OK bye\r\n";
    const QByteArrayList withTop{"UIDL", "TOP"};
    const QByteArrayList pipelinedTop{"UIDL", "TOP", "PIPELINING"};
    const QByteArray stat3 = "+OK 3 99\r\n";

    // Pipelined, the TOP went with its LIST: its answer is dropped and RETR
    // asked, with the others of the window, and RETR alone from then on.
    QTest::newRow("LIST refused, pipelined")
        << pipelinedTop << QByteArrayList{}
        << QList<QByteArray>{stat3,
                             uidl(3),
                             "-ERR\r\n" + retrAnswer(body(1)) + "-ERR\r\n" + retrAnswer(body(2)) +
                                 "-ERR\r\n" + retrAnswer(body(3)),
                             retrAnswer(body(1)),
                             retrAnswer(body(2)),
                             retrAnswer(body(3)),
                             bye}
        << "UIDL\r\n" + list(1) + top(1) + list(2) + top(2) + list(3) + top(3) + retr(1) + retr(2) + retr(3) +
               "QUIT\r\n"
        << 3 << ids(1, 3) << QString() << QString() << QByteArrayList{};
    QTest::newRow("LIST refused, one at a time: RETR at once")
        << withTop << QByteArrayList{} << QList<QByteArray>{stat3,
                                                            uidl(3),
                                                            "-ERR no sizes here\r\n",
                                                            retrAnswer(body(1)),
                                                            retrAnswer(body(2)),
                                                            retrAnswer(body(3)),
                                                            bye}
        << "UIDL\r\n" + list(1) + retr(1) + retr(2) + retr(3) + "QUIT\r\n"
        << 3 << ids(1, 3) << QString() << QString() << QByteArrayList{};
    // Named but without a size: RETR from then on, still with LIST n.
    QTest::newRow("LIST without a size: RETR from then on")
        << withTop << QByteArrayList{} << QList<QByteArray>{"+OK 2 99\r\n",
                                                            uidl(2),
                                                            "+OK 1\r\n",
                                                            retrAnswer(body(1)),
                                                            listAnswer(2, body(2)),
                                                            retrAnswer(body(2)),
                                                            bye}
        << "UIDL\r\n" + list(1) + retr(1) + list(2) + retr(2) + "QUIT\r\n"
        << 2 << ids(1, 2) << QString() << QString() << QByteArrayList{};
    // Not even the number: no sizes from this server, RETR for the rest.
    QTest::newRow("LIST without a number: RETR from then on")
        << withTop << QByteArrayList{}
        << QList<QByteArray>{"+OK 2 99\r\n",      uidl(2), "+OK\r\n", retrAnswer(body(1)),
                             retrAnswer(body(2)), bye}
        << "UIDL\r\n" + list(1) + retr(1) + retr(2) + "QUIT\r\n"
        << 2 << ids(1, 2) << QString() << QString() << QByteArrayList{};
    QTest::newRow("LIST past the ceiling: skipped, the rest fetched")
        << withTop << QByteArrayList{}
        << QList<QByteArray>{stat3,
                             uidl(3),
                             "+OK 1 268435457\r\n",
                             listAnswer(2, body(2)),
                             retrAnswer(body(2)),
                             listAnswer(3, body(3)),
                             retrAnswer(body(3)),
                             bye}
        << "UIDL\r\n" + list(1) + list(2) + top(2) + list(3) + top(3) + "QUIT\r\n"
        << 2 << ids(2, 3) << kTooLarge.arg(1) << QString() << QByteArrayList{};
    // A petabyte claimed, the TOP already sent: its answer is read and dropped.
    QTest::newRow("LIST past the ceiling, pipelined")
        << pipelinedTop << QByteArrayList{}
        << QList<QByteArray>{stat3, uidl(3),
                             "+OK 1 1125899906842624\r\n" + retrAnswer(body(1)) +
                                 fetchedTogether(2, body(2)) + fetchedTogether(3, body(3)),
                             bye}
        << "UIDL\r\n" + list(1) + top(1) + list(2) + top(2) + list(3) + top(3) + "QUIT\r\n"
        << 2 << ids(2, 3) << kTooLarge.arg(1) << QString() << QByteArrayList{};
    // Listed at its size, sent past twice that and 1 MiB: the check ends, and
    // the message is given up so that it cannot block the next.
    const QByteArray huge = "Subject: huge\r\n\r\n" + QByteArray(1100000, 'x') + "\r\n";
    QTest::newRow("message past its bound")
        << QByteArrayList{"UIDL"} << QByteArrayList{}
        << QList<QByteArray>{"+OK 2 99\r\n", uidl(2), "+OK 1 100\r\n", retrAnswer(huge)}
        << "UIDL\r\n" + list(1) + retr(1) << 0 << QByteArrayList{} << QString()
        << QStringLiteral(
               "(answer cut: message 1 grew past 1048776 bytes, twice the size LIST gave and 1 MiB; "
               "it stays on the server and is not asked for again)")
        << QByteArrayList{uid(1)};

    // Many to fetch: one LIST of the whole mailbox, then the fetches alone.
    const int many = 200;
    const QByteArray statMany = "+OK 200 9000\r\n";
    QList<QByteArray> tops;
    QByteArray topCommands;
    QByteArray retrCommands;
    for (int n = 1; n <= many; ++n) {
        tops << retrAnswer(body(n));
        topCommands += top(n);
        retrCommands += retr(n);
    }
    // Pipelined, the first window goes with the LIST: its answer comes first.
    QByteArray firstWindow;
    for (int n = 1; n <= Pop3FetchPlan::PipelineWindow; ++n)
        firstWindow += top(n);
    QTest::newRow("many to fetch: one LIST")
        << pipelinedTop << QByteArrayList{}
        << QList<QByteArray>{statMany, uidl(many), wholeList(many)} + tops + QList<QByteArray>{bye}
        << "UIDL\r\nLIST\r\n" + topCommands + "QUIT\r\n"
        << many << ids(1, many) << QString() << QString() << QByteArrayList{};
    QTest::newRow("many to fetch: one LIST, all in one arrival")
        << pipelinedTop << QByteArrayList{}
        << QList<QByteArray>{statMany, uidl(many),
                             wholeList(many) + tops.first(Pop3FetchPlan::PipelineWindow).join()} +
               tops.sliced(Pop3FetchPlan::PipelineWindow) + QList<QByteArray>{bye}
        << "UIDL\r\nLIST\r\n" + topCommands + "QUIT\r\n"
        << many << ids(1, many) << QString() << QString() << QByteArrayList{};
    // The first window's TOP answers cannot be checked: dropped, then RETR for all.
    QTest::newRow("many to fetch, the whole LIST refused: RETR")
        << pipelinedTop << QByteArrayList{}
        << QList<QByteArray>{statMany, uidl(many), "-ERR\r\n"} + tops.first(Pop3FetchPlan::PipelineWindow) +
               tops + QList<QByteArray>{bye}
        << "UIDL\r\nLIST\r\n" + firstWindow + retrCommands + "QUIT\r\n"
        << many << ids(1, many) << QString() << QString() << QByteArrayList{};
    QList<QByteArray> withoutFifty = tops;
    withoutFifty.removeAt(49);
    QTest::newRow("many to fetch, one past the ceiling: never asked")
        << pipelinedTop << QByteArrayList{}
        << QList<QByteArray>{statMany, uidl(many), wholeList(many, {{50, "300000000"}})} + withoutFifty +
               QList<QByteArray>{bye}
        << "UIDL\r\nLIST\r\n" + QByteArray(topCommands).replace(top(50), "") + "QUIT\r\n"
        << many - 1 << ids(1, 49) + ids(51, many) << kTooLarge.arg(50) << QString() << QByteArrayList{};
    // Asked with the LIST before its size was known: its answer read and dropped.
    QTest::newRow("many to fetch, one of the first window past the ceiling")
        << pipelinedTop << QByteArrayList{}
        << QList<QByteArray>{statMany, uidl(many), wholeList(many, {{5, "300000000"}})} + tops +
               QList<QByteArray>{bye}
        << "UIDL\r\nLIST\r\n" + topCommands + "QUIT\r\n"
        << many - 1 << ids(1, 4) + ids(6, many) << kTooLarge.arg(5) << QString() << QByteArrayList{};
    // Few new ones in a large mailbox: LIST n beside each, as cheap as it gets.
    QTest::newRow("two new of 200: LIST n")
        << pipelinedTop << ids(1, 198)
        << QList<QByteArray>{statMany, uidl(many),
                             listAnswer(199, body(199)) + retrAnswer(body(199)) + listAnswer(200, body(200)) +
                                 retrAnswer(body(200)),
                             bye}
        << "UIDL\r\n" + list(199) + top(199) + list(200) + top(200) + "QUIT\r\n"
        << 2 << ids(199, 200) << QString() << QString() << QByteArrayList{};
    QTest::newRow("unchanged mailbox: no LIST at all")
        << pipelinedTop << ids(1, many) << QList<QByteArray>{statMany, uidl(many), bye}
        << QByteArray("UIDL\r\nQUIT\r\n") << 0 << QByteArrayList{} << QString() << QString()
        << QByteArrayList{};
}

void tst_Pop3Sizes::transcript() {
    QFETCH(QByteArrayList, capabilities);
    QFETCH(QByteArrayList, taken);
    QFETCH(QList<QByteArray>, arrivals);
    QFETCH(QByteArray, commands);
    QFETCH(int, messages);
    QFETCH(QByteArrayList, held);
    QFETCH(QString, skipAnswer);
    QFETCH(QString, note);
    QFETCH(QByteArrayList, givenUp);

    const QList<QByteArray> all =
        QList<QByteArray>{kGreeting, "+OK\r\n" + capabilities.join("\r\n") + "\r\n.\r\n", kOk, kOk} +
        arrivals;
    qsizetype bytes = 0;
    for (const QByteArray& a : all)
        bytes += a.size();
    QList<QList<QByteArray>> feeds{all};
    if (bytes < 100000)
        feeds << byteByByte(all);
    for (const QList<QByteArray>& feed : feeds) {
        Pop3Dialogue dialogue;
        dialogue.start("u", "p", Pop3Dialogue::Tls::IfOffered, QSet<QByteArray>(taken.begin(), taken.end()));
        QString lastNote;
        Transcript t;
        QByteArrayView rest;
        for (const QByteArray& arrival : feed) {
            rest = arrival;
            for (;;) {
                const Pop3Dialogue::Step step = dialogue.feed(rest);
                t.commands += step.command;
                if (step.outcome != Outcome::None)
                    t.outcomes << QString::fromLatin1(Pop3Dialogue::outcomeName(step.outcome));
                if (step.outcome == Outcome::Error)
                    lastNote = step.note;
                if (step.outcome == Outcome::Message)
                    QCOMPARE(step.text, body(step.uniqueId.mid(2).toInt()));
                if (step.rest == 0)
                    break;
                rest = rest.last(step.rest);
            }
        }
        QCOMPARE(t.commands, kLogin + commands);
        QCOMPARE(overAsked(t.commands), QString());
        QCOMPARE(int(t.outcomes.count(QStringLiteral("Message"))), messages);
        QCOMPARE(t.outcomes.last(), note.isEmpty() ? QStringLiteral("Finished") : QStringLiteral("Error"));
        QCOMPARE(lastNote, note);
        QCOMPARE(QByteArrayList(dialogue.heldIds()), held);
        QCOMPARE(dialogue.skippedCount(), skipAnswer.isEmpty() ? 0 : 1);
        QCOMPARE(QString::fromLatin1(dialogue.skippedAnswer()), skipAnswer);
        QCOMPARE(QByteArrayList(dialogue.givenUpIds()), givenUp);
    }
}

// Over a socket: the session holds a given-up message, so the next check of
// the run asks for the others and not for it.
void tst_Pop3Sizes::cutMessageIsNotAskedAgain() {
    ScriptedPop3Server server;
    server.capabilities = {"USER", "UIDL"};
    server.mailbox = {"Subject: grown\r\n\r\n" + QByteArray(1200000, 'x') + "\r\n", body(2)};
    server.uids = {uid(1), uid(2)};
    // It lists message 1 far smaller than it sends it.
    server.script = ScriptedPop3Server::replyTo("LIST 1", "+OK 1 50\r\n");
    QSslSocket ws;
    Pop3Session session(&ws);
    QSignalSpy errors(&session, &Pop3Session::pop3Error);
    QSignalSpy finished(&session, &Pop3Session::finished);
    QSignalSpy messages(&session, &Pop3Session::messageReceived);
    QVERIFY(session.CheckMessageBoard("127.0.0.1", server.port(), "u", "p"));
    QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, 10000);
    QVERIFY(errors.at(0).at(1).toString().endsWith(
        QLatin1String("; it stays on the server and is not asked for again)")));
    server.commands.clear();
    QVERIFY(session.CheckMessageBoard("127.0.0.1", server.port(), "u", "p"));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
    QCOMPARE(server.fetchCommands(), QByteArrayList{"RETR 2"});
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.at(0).at(0).toByteArray(), body(2));
}

void tst_Pop3Sizes::costAgainstASoundServer_data() {
    QTest::addColumn<QByteArray>("listReply"); // what LIST n gets; empty: the true size
    QTest::addColumn<int>("commandsAtMost");   // in hundredths of the sound server's
    // No more LIST n once it gave nothing: fewer commands than a sound fetch.
    QTest::newRow("LIST n refused") << QByteArray("-ERR no such command\r\n") << 100;
    QTest::newRow("LIST n without a number") << QByteArray("+OK\r\n") << 100;
    // LIST n still asked (its number keeps the answers matched), RETR from then on.
    QTest::newRow("LIST n without a size") << QByteArray("+OK %1\r\n") << 140;
}

// 40 messages with TOP and pipelining: a server that gives no sizes costs no
// more commands than a sound one, and no message is asked for more than once
// by TOP and once by RETR.
void tst_Pop3Sizes::costAgainstASoundServer() {
    QFETCH(QByteArray, listReply);
    QFETCH(int, commandsAtMost);
    const auto check = [](const QByteArray& reply, int* commands, qint64* bytes, QByteArrayList* fetches) {
        ScriptedPop3Server server;
        server.capabilities = {"USER", "UIDL", "TOP", "PIPELINING"};
        for (int n = 1; n <= 40; ++n) {
            server.mailbox << body(n) + QByteArray(2000, 'y') + "\r\n";
            server.uids << uid(n);
        }
        if (!reply.isEmpty())
            server.script = [reply](QTcpSocket* client, const QByteArray& command) {
                if (!command.startsWith("LIST "))
                    return false;
                client->write(QByteArray(reply).replace("%1", command.mid(5)));
                return true;
            };
        QSslSocket ws;
        Pop3Session session(&ws);
        QSignalSpy finished(&session, &Pop3Session::finished);
        QSignalSpy messages(&session, &Pop3Session::messageReceived);
        QVERIFY(session.CheckMessageBoard("127.0.0.1", server.port(), "u", "p"));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        QCOMPARE(messages.size(), 40);
        *commands = session.commandsSent();
        *bytes = session.bytesReceived();
        *fetches = server.fetchCommands();
    };
    int soundCommands = 0, commands = 0;
    qint64 soundBytes = 0, bytes = 0;
    QByteArrayList soundFetches, fetches;
    check({}, &soundCommands, &soundBytes, &soundFetches);
    check(listReply, &commands, &bytes, &fetches);
    qInfo("sound server: %d commands, %lld bytes; this one: %d commands, %lld bytes", soundCommands,
          qlonglong(soundBytes), commands, qlonglong(bytes));
    QCOMPARE(soundCommands, 86);
    QVERIFY(commands * 100 <= soundCommands * commandsAtMost);
    // The first window is asked twice (its TOP answers dropped), the rest once.
    QVERIFY(bytes <= soundBytes * 3 / 2);
    QCOMPARE(overAsked(fetches.join("\r\n") + "\r\n"), QString());
}

QTEST_GUILESS_MAIN(tst_Pop3Sizes)
#include "tst_pop3sizes.moc"
