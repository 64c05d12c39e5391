// Which messages a check asks for: the unique-ids, the held messages, the
// pipeline window and TOP refused, as transcripts of the dialogue and on the
// plan alone.
#include "DialogueTranscript.h"
#include "mail/Pop3FetchPlan.h"

#include <QTest>

// Feeds canned server answers to a Pop3Dialogue and compares the commands it sent, the outcomes,
// the texts and the unique-ids with what a table row expects. A row holds the session from the
// answer to STAT on; uniqueIds() puts the greeting and login in front and runs the row twice, once
// with the arrivals as written and once a byte at a time. windowStaysBounded() leaves the dialogue
// out and drives a Pop3FetchPlan by hand: start, takeStat, begin, a first askMore, then answered
// and askMore by turns. No state passes between runs, since each builds its own object.
class tst_Pop3FetchPlan : public QObject {
    Q_OBJECT
private slots:
    // Qt Test finds the table by its name, the test's name plus "_data", so the two must be
    // renamed together.
    void uniqueIds_data();
    void uniqueIds();
    void windowStaysBounded();
};

// Arrivals and commands have to be edited together: after the answer to STAT, a row's arrivals
// hold one answer for each command it expects, down to QUIT.
void tst_Pop3FetchPlan::uniqueIds_data() {
    QTest::addColumn<QByteArrayList>("capabilities"); // empty: CAPA refused
    // The unique-ids held before the check starts; they reach the dialogue as a set, so their
    // order and repeats make no difference.
    QTest::addColumn<QByteArrayList>("taken");
    QTest::addColumn<QList<QByteArray>>("arrivals"); // from the answer to STAT on
    QTest::addColumn<QByteArray>("commands");        // from UIDL (or the first RETR) on
    QTest::addColumn<QStringList>("outcomes");
    // One entry for each outcome, not for each message: Finished carries an empty text, so the
    // list is as long as outcomes.
    QTest::addColumn<QList<QByteArray>>("texts");
    // One entry for each Message outcome and none for Finished; it is empty where the message came
    // without a usable unique-id.
    QTest::addColumn<QByteArrayList>("uniqueIds");

    const QByteArray m1 = "Subject: one\r\n\r\nfirst\r\n";
    // Kept as it goes over the wire, with the body's leading dot doubled. Rows feed m2 but expect
    // u2; m1, m3 and m4 have no line starting with a dot, so they serve as both.
    const QByteArray m2 = "Subject: two\r\n\r\n..second\r\n";
    const QByteArray m3 = "Subject: three\r\n\r\nthird\r\n";
    const QByteArray m4 = "Subject: four\r\n\r\n";
    const QByteArray u2 = "Subject: two\r\n\r\n.second\r\n"; // m2 unstuffed
    const QByteArray bye = "+OK bye\r\n";
    const QByteArrayList uidl = {"UIDL"};
    const QByteArrayList pipelined = {"UIDL", "PIPELINING"};
    const QByteArrayList withTop = {"UIDL", "TOP"};
    // A line count far beyond these bodies, so that TOP gives the whole message and can stand in
    // for RETR.
    const QByteArray top = " 2147483647\r\n";
    // The total size stays 99 whatever the count, so the rows vary only in the number of messages.
    const auto stat = [](int n) { return "+OK " + QByteArray::number(n) + " 99\r\n"; };

    // Without pipelining each fetch is asked once the answer to its LIST is in.
    const auto apart = [](int n, const QByteArray& m) { return fetchedApart(n, m); };
    // With pipelining both answers may come in one write.
    const auto listTop = [&top](int n) {
        return "LIST " + QByteArray::number(n) + "\r\nTOP " + QByteArray::number(n) + top;
    };
    // A list rather than a plain QByteArray, so that + appends it to the arrivals as one more
    // write of its own.
    const QList<QByteArray> end{bye};

    // The three messages have the unique-ids a, b and c. With a and c held only number 2 is asked
    // for, and it is handed over with its "b" and its dot unstuffed.
    QTest::newRow("some held, some new")
        << uidl << QByteArrayList{"a", "c"} << QList<QByteArray>{stat(3), kUidl3} + apart(2, m2) + end
        << "UIDL\r\n" + listRetr(2) + "QUIT\r\n"
        << QStringList{"Message", "Finished"} << QList<QByteArray>{u2, ""} << QByteArrayList{"b"};
    // Held already, so not empty: no NoMessages, only the end.
    QTest::newRow("all held") << uidl << QByteArrayList{"a", "b", "c"}
                              << QList<QByteArray>{stat(3), kUidl3, bye} << QByteArray("UIDL\r\nQUIT\r\n")
                              << QStringList{"Finished"} << QList<QByteArray>{""} << QByteArrayList{};
    // With no listing to compare against, the held "a" rules nothing out: both messages are
    // fetched, and both come with an empty unique-id.
    QTest::newRow("UIDL -ERR: every message")
        << uidl << QByteArrayList{"a"}
        << QList<QByteArray>{stat(2), "-ERR not here\r\n"} + apart(1, m1) + apart(2, m3) + end
        << "UIDL\r\n" + listRetr(1) + listRetr(2) + "QUIT\r\n"
        << QStringList{"Message", "Message", "Finished"} << QList<QByteArray>{m1, m3, ""}
        << QByteArrayList{"", ""};
    // A refused CAPA says nothing about UIDL, so it is worth one try; here it works and "a" is
    // skipped. TOP is not tried on the same terms: message 2 is asked for with RETR.
    QTest::newRow("no CAPA: UIDL tried and used")
        << QByteArrayList{} << QByteArrayList{"a"}
        << QList<QByteArray>{stat(2), "+OK\r\n1 a\r\n2 b\r\n.\r\n"} + apart(2, m3) + end
        << "UIDL\r\n" + listRetr(2) + "QUIT\r\n"
        << QStringList{"Message", "Finished"} << QList<QByteArray>{m3, ""} << QByteArrayList{"b"};
    // Here CAPA did answer and UIDL is not in its list, so the first command after STAT is already
    // LIST 1.
    QTest::newRow("CAPA without UIDL: not asked")
        << QByteArrayList{"USER"} << QByteArrayList{"a"} << QList<QByteArray>{stat(1)} + apart(1, m1) + end
        << listRetr(1) + "QUIT\r\n"
        << QStringList{"Message", "Finished"} << QList<QByteArray>{m1, ""} << QByteArrayList{""};
    // An answer that cannot be trusted is read to its end and then ignored.
    QByteArray tooLong = "+OK\r\n";
    for (int n = 1; n <= 2; ++n)
        tooLong += QByteArray::number(n) + ' ' + QByteArray(70, 'a' + char(n)) + "\r\n";
    tooLong += QByteArray(250 - tooLong.size() + 5, ' ') + "\r\n.\r\n";
    // Most of these answers have a good first line, "1 a", before or after the bad part. That is
    // on purpose: it shows whether a listing is dropped whole or used as far as it was good.
    for (const auto& [name, answer] :
         {std::pair<const char*, QByteArray>{"malformed line", "+OK\r\n1 a\r\n2b\r\n.\r\n"},
          {"number out of range", "+OK\r\n1 a\r\n3 b\r\n.\r\n"},
          {"number listed twice", "+OK\r\n1 a\r\n1 b\r\n.\r\n"},
          {"listed out of order", "+OK\r\n2 b\r\n1 a\r\n.\r\n"},
          {"repeated unique-id", "+OK\r\n1 a\r\n2 a\r\n.\r\n"},
          {"unique-id with a space", "+OK\r\n1 a\r\n2 b c\r\n.\r\n"},
          {"unique-id of 71 bytes", "+OK\r\n1 a\r\n2 " + QByteArray(71, 'x') + "\r\n.\r\n"},
          {"control byte in unique-id", "+OK\r\n1 a\r\n2 b\x01\r\n.\r\n"},
          // 100 bytes a message: 200 for STAT's two.
          {"answer past 100 bytes a message",
           "+OK\r\n1 a\r\n2 b\r\n" + QByteArray(190, ' ') + "\r\n.\r\n"}}) {
        // "a" is held, yet message 1 is fetched and has an empty unique-id, so nothing of the bad
        // listing was kept. The commands after it show that the session goes on in step, with the
        // answer's remaining lines not taken for the answer to LIST 1.
        QTest::newRow(name) << uidl << QByteArrayList{"a"}
                            << QList<QByteArray>{stat(2), answer} + apart(1, m1) + apart(2, m3) + end
                            << "UIDL\r\n" + listRetr(1) + listRetr(2) + "QUIT\r\n"
                            << QStringList{"Message", "Message", "Finished"} << QList<QByteArray>{m1, m3, ""}
                            << QByteArrayList{"", ""};
    }
    // A gap does not spoil the listing, unlike the faults above: 1 and 3 are still skipped as
    // held. Number 2 cannot be shown to be held, so it is fetched, with an empty unique-id.
    QTest::newRow("number UIDL left out is fetched")
        << uidl << QByteArrayList{"a", "c"}
        << QList<QByteArray>{stat(3), "+OK\r\n1 a\r\n3 c\r\n.\r\n"} + apart(2, m2) + end
        << "UIDL\r\n" + listRetr(2) + "QUIT\r\n"
        << QStringList{"Message", "Finished"} << QList<QByteArray>{u2, ""} << QByteArrayList{""};
    // Message 1 was deleted by another client: the numbers moved, the unique-ids did not.
    QTest::newRow("deleted between checks")
        << uidl << QByteArrayList{"a", "b"}
        << QList<QByteArray>{stat(2), "+OK\r\n1 b\r\n2 c\r\n.\r\n"} + apart(2, m3) + end
        << "UIDL\r\n" + listRetr(2) + "QUIT\r\n"
        << QStringList{"Message", "Finished"} << QList<QByteArray>{m3, ""} << QByteArrayList{"c"};
    // The cuts fall between CR and LF, inside a listing line and on both sides of the terminating
    // dot. A reader that took a piece for a line would see "2" and " b" as two bad lines and fetch
    // the held message 2 as well.
    QTest::newRow("UIDL answer in pieces")
        << uidl << QByteArrayList{"b"}
        << QList<QByteArray>{stat(3), "+OK\r", "\n1 a\r\n2", " b\r\n3 c", "\r\n.", "\r\n"} + apart(1, m1) +
               apart(3, m3) + end
        << "UIDL\r\n" + listRetr(1) + listRetr(3) + "QUIT\r\n"
        << QStringList{"Message", "Message", "Finished"} << QList<QByteArray>{m1, m3, ""}
        << QByteArrayList{"a", "c"};

    // Joined into a single QByteArray, so all eight answers arrive as one write; the rows without
    // pipelining add theirs as separate list entries.
    const QByteArray four =
        fetchedTogether(1, m1) + fetchedTogether(2, m2) + fetchedTogether(3, m3) + fetchedTogether(4, m4);
    QTest::newRow("pipelined, answered in one write")
        << pipelined << QByteArrayList{} << QList<QByteArray>{stat(4), "-ERR\r\n", four, bye}
        << "UIDL\r\n" + listRetr(1) + listRetr(2) + listRetr(3) + listRetr(4) + "QUIT\r\n"
        << QStringList{"Message", "Message", "Message", "Message", "Finished"}
        << QList<QByteArray>{m1, u2, m3, m4, ""} << QByteArrayList{"", "", "", ""};
    // Message 2 is held, so the window goes from 1 straight to 3. The writes end inside a header
    // line of message 3 and inside the LIST answer for 4, so one arrival can finish one answer and
    // begin the next.
    QTest::newRow("pipelined, answers split across writes")
        << pipelined << QByteArrayList{"b"}
        << QList<QByteArray>{stat(4),
                             "+OK\r\n1 a\r\n2 b\r\n3 c\r\n4 d\r\n.\r\n",
                             fetchedTogether(1, m1) + listAnswer(3, m3) + "+OK\r\nSubject",
                             ": three\r\n\r\nthird\r\n.\r\n+OK 4 ",
                             "16\r\n+OK\r\n" + m4 + ".\r\n",
                             bye}
        << "UIDL\r\n" + listRetr(1) + listRetr(3) + listRetr(4) + "QUIT\r\n"
        << QStringList{"Message", "Message", "Message", "Finished"} << QList<QByteArray>{m1, m3, m4, ""}
        << QByteArrayList{"a", "c", "d"};
    // A message the server cannot give is left out; the others still come.
    QTest::newRow("pipelined, -ERR to the second of four")
        << pipelined << QByteArrayList{}
        << QList<QByteArray>{stat(4), "-ERR\r\n",
                             fetchedTogether(1, m1) + listAnswer(2, m2) + "-ERR gone\r\n" +
                                 fetchedTogether(3, m3) + fetchedTogether(4, m4),
                             bye}
        << "UIDL\r\n" + listRetr(1) + listRetr(2) + listRetr(3) + listRetr(4) + "QUIT\r\n"
        << QStringList{"Message", "Message", "Message", "Finished"} << QList<QByteArray>{m1, m3, m4, ""}
        << QByteArrayList{"", "", ""};
    // TOP takes the place of RETR after each LIST, and its answers are framed and unstuffed in the
    // same way, as the expected u2 shows.
    QTest::newRow("TOP when CAPA lists it")
        << withTop << QByteArrayList{"a"}
        << QList<QByteArray>{stat(3), kUidl3} + apart(2, m2) + apart(3, m3) + end
        << "UIDL\r\n" + listTop(2) + listTop(3) + "QUIT\r\n"
        << QStringList{"Message", "Message", "Finished"} << QList<QByteArray>{u2, m3, ""}
        << QByteArrayList{"b", "c"};
    // LIST 2 has been answered by then, so only RETR 2 is sent for that message. Message 3 gets
    // LIST and RETR straight away: one refusal settles it for the rest of the check.
    QTest::newRow("TOP refused: RETR from then on")
        << withTop << QByteArrayList{"a"}
        << QList<QByteArray>{stat(3), kUidl3, listAnswer(2, m2), "-ERR no TOP\r\n", retrAnswer(m2)} +
               apart(3, m3) + end
        << "UIDL\r\n" + listTop(2) + "RETR 2\r\n" + listRetr(3) + "QUIT\r\n"
        << QStringList{"Message", "Message", "Finished"} << QList<QByteArray>{u2, m3, ""}
        << QByteArrayList{"b", "c"};
    // The answers in flight behind a refused TOP are dropped and asked again, so the order holds.
    QTest::newRow("TOP refused in a window")
        << QByteArrayList{"UIDL", "TOP", "PIPELINING"} << QByteArrayList{}
        << QList<QByteArray>{stat(3),
                             kUidl3,
                             listAnswer(1, m1) + "-ERR no TOP\r\n" + fetchedTogether(2, m2) +
                                 listAnswer(3, m3) + "-ERR\r\n",
                             retrAnswer(m1) + fetchedTogether(2, m2),
                             fetchedTogether(3, m3),
                             bye}
        << "UIDL\r\n" + listTop(1) + listTop(2) + listTop(3) + "RETR 1\r\n" + listRetr(2) + listRetr(3) +
               "QUIT\r\n"
        << QStringList{"Message", "Message", "Message", "Finished"} << QList<QByteArray>{m1, u2, m3, ""}
        << QByteArrayList{"a", "b", "c"};
    // The message is given up after its second refusal, with no third request. The check still
    // ends with Finished, and no Message is reported.
    QTest::newRow("RETR refused after TOP refused: skipped")
        << withTop << QByteArrayList{}
        << QList<QByteArray>{stat(1), "-ERR\r\n", listAnswer(1, m1), "-ERR no TOP\r\n", "-ERR gone\r\n", bye}
        << "UIDL\r\n" + listTop(1) + "RETR 1\r\nQUIT\r\n"
        << QStringList{"Finished"} << QList<QByteArray>{""} << QByteArrayList{};
    // TOP's answer must be the whole message, as LIST counts it: one line more is not.
    const QByteArray m1Top = "Subject: one\r\n\r\n\r\nfirst\r\n";
    // The extra blank line makes the TOP text 25 bytes where m1 has 23. That text is not handed
    // over: message 1 is fetched again with RETR, comes out once as m1, and message 2 is not tried
    // with TOP.
    QTest::newRow("TOP one line longer than LIST: RETR from then on")
        << withTop << QByteArrayList{}
        << QList<QByteArray>{stat(2), "-ERR\r\n", listAnswer(1, m1), retrAnswer(m1Top), retrAnswer(m1)} +
               apart(2, m3) + end
        << "UIDL\r\n" + listTop(1) + "RETR 1\r\n" + listRetr(2) + "QUIT\r\n"
        << QStringList{"Message", "Message", "Finished"} << QList<QByteArray>{m1, m3, ""}
        << QByteArrayList{"", ""};
    // Without a size TOP cannot be checked: RETR at once, and where LIST was
    // refused, RETR without LIST for the rest of the check.
    QTest::newRow("LIST refused: RETR at once and from then on")
        << withTop << QByteArrayList{}
        << QList<QByteArray>{stat(2), "-ERR\r\n", "-ERR no size\r\n", retrAnswer(m1), retrAnswer(m3)} + end
        << QByteArray("UIDL\r\nLIST 1\r\nRETR 1\r\nRETR 2\r\nQUIT\r\n")
        << QStringList{"Message", "Message", "Finished"} << QList<QByteArray>{m1, m3, ""}
        << QByteArrayList{"", ""};
}

// Each row must give the same result for both feeds, so no expectation may depend on where a write
// ends.
void tst_Pop3FetchPlan::uniqueIds() {
    QFETCH(QByteArrayList, capabilities);
    QFETCH(QByteArrayList, taken);
    QFETCH(QList<QByteArray>, arrivals);
    QFETCH(QByteArray, commands);
    QFETCH(QStringList, outcomes);
    QFETCH(QList<QByteArray>, texts);
    QFETCH(QByteArrayList, uniqueIds);

    // For {"UIDL", "TOP"} this gives "+OK", one line for each capability, then the dot line.
    const QByteArray capa =
        capabilities.isEmpty() ? kNoCapa : "+OK\r\n" + capabilities.join("\r\n") + "\r\n.\r\n";
    const QList<QByteArray> all = QList<QByteArray>{kGreeting, capa, kOk, kOk} + arrivals;
    const QSet<QByteArray> held(taken.begin(), taken.end());
    for (const QList<QByteArray>& feed : {all, byteByByte(all)}) {
        Pop3Dialogue dialogue;
        dialogue.start("u", "p", Pop3Dialogue::Tls::IfOffered, held);
        const Transcript t = run(dialogue, feed);
        // The commands are compared as one string, so a row fixes their order and wording but not
        // which of them were sent together. kLogin stands for all that is sent before the row's
        // own part.
        QCOMPARE(t.commands, kLogin + commands);
        QCOMPARE(t.outcomes, outcomes);
        QCOMPARE(t.texts, texts);
        QCOMPARE(QByteArrayList(t.uniqueIds), uniqueIds);
    }
}

void tst_Pop3FetchPlan::windowStaysBounded() {
    // 40 messages, pipelined: never more than the window in flight, one more per answer.
    Pop3FetchPlan plan;
    plan.start({});
    QVERIFY(plan.takeStat("+OK 40 99\r\n"));
    // No listing is fed to the plan here, so with these flags askMore() must give RETR commands at
    // once.
    plan.begin(false, true, false);
    // The first call fills the whole window. This needs a window of at most 40, or there are too
    // few messages to fill it.
    QCOMPARE(plan.askMore().count("RETR "), Pop3FetchPlan::PipelineWindow);
    int asked = Pop3FetchPlan::PipelineWindow;
    for (int answered = 1; answered <= 40; ++answered) {
        // Answers are matched to requests in the order asked, 1 to 40. answered() has to come
        // before askMore(), as it frees the place that the next request takes.
        QCOMPARE(plan.answered().number, answered);
        const int more = int(plan.askMore().count("RETR "));
        // Were the window 10, answers 1 to 30 would each bring one new request, and the last ten
        // none, since all 40 have been asked for by then.
        QCOMPARE(more, asked < 40 ? 1 : 0);
        asked += more;
        QVERIFY(asked - answered <= Pop3FetchPlan::PipelineWindow);
    }
    // The plan's own count has to agree with the test's: 40 asked, 40 answered, none left.
    QCOMPARE(plan.inFlight(), size_t(0));
}

QTEST_GUILESS_MAIN(tst_Pop3FetchPlan)
#include "tst_pop3fetchplan.moc"
