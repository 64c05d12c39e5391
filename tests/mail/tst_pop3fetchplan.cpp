// Which messages a check asks for: the unique-ids, the held messages, the
// pipeline window and TOP refused, as transcripts of the dialogue and on the
// plan alone.
#include "DialogueTranscript.h"
#include "mail/Pop3FetchPlan.h"

#include <QTest>

class tst_Pop3FetchPlan : public QObject {
    Q_OBJECT
private slots:
    void uniqueIds_data();
    void uniqueIds();
    void windowStaysBounded();
};

void tst_Pop3FetchPlan::uniqueIds_data() {
    QTest::addColumn<QByteArrayList>("capabilities"); // empty: CAPA refused
    QTest::addColumn<QByteArrayList>("taken");
    QTest::addColumn<QList<QByteArray>>("arrivals"); // from the answer to STAT on
    QTest::addColumn<QByteArray>("commands");        // from UIDL (or the first RETR) on
    QTest::addColumn<QStringList>("outcomes");
    QTest::addColumn<QList<QByteArray>>("texts");
    QTest::addColumn<QByteArrayList>("uniqueIds");

    const QByteArray m1 = "Subject: one\r\n\r\nfirst\r\n";
    const QByteArray m2 = "Subject: two\r\n\r\n..second\r\n";
    const QByteArray m3 = "Subject: three\r\n\r\nthird\r\n";
    const QByteArray m4 = "Subject: four\r\n\r\n";
    const QByteArray u2 = "Subject: two\r\n\r\n.second\r\n"; // m2 unstuffed
    const QByteArray bye = "+OK bye\r\n";
    const QByteArray uidl3 = "+OK\r\n1 a\r\n2 b\r\n3 c\r\n.\r\n";
    const QByteArrayList uidl = {"UIDL"};
    const QByteArrayList pipelined = {"UIDL", "PIPELINING"};
    const QByteArrayList withTop = {"UIDL", "TOP"};
    const QByteArray top = " 2147483647\r\n";
    const auto stat = [](int n) { return "+OK " + QByteArray::number(n) + " 99\r\n"; };

    QTest::newRow("some held, some new")
        << uidl << QByteArrayList{"a", "c"} << QList<QByteArray>{stat(3), uidl3, retrAnswer(m2), bye}
        << QByteArray("UIDL\r\nRETR 2\r\nQUIT\r\n") << QStringList{"Message", "Finished"}
        << QList<QByteArray>{u2, ""} << QByteArrayList{"b"};
    // Held already, so not empty: no NoMessages, only the end.
    QTest::newRow("all held") << uidl << QByteArrayList{"a", "b", "c"}
                              << QList<QByteArray>{stat(3), uidl3, bye} << QByteArray("UIDL\r\nQUIT\r\n")
                              << QStringList{"Finished"} << QList<QByteArray>{""} << QByteArrayList{};
    QTest::newRow("UIDL -ERR: every message")
        << uidl << QByteArrayList{"a"}
        << QList<QByteArray>{stat(2), "-ERR not here\r\n", retrAnswer(m1), retrAnswer(m3), bye}
        << QByteArray("UIDL\r\nRETR 1\r\nRETR 2\r\nQUIT\r\n") << QStringList{"Message", "Message", "Finished"}
        << QList<QByteArray>{m1, m3, ""} << QByteArrayList{"", ""};
    QTest::newRow("no CAPA: UIDL tried and used")
        << QByteArrayList{} << QByteArrayList{"a"}
        << QList<QByteArray>{stat(2), "+OK\r\n1 a\r\n2 b\r\n.\r\n", retrAnswer(m3), bye}
        << QByteArray("UIDL\r\nRETR 2\r\nQUIT\r\n") << QStringList{"Message", "Finished"}
        << QList<QByteArray>{m3, ""} << QByteArrayList{"b"};
    QTest::newRow("CAPA without UIDL: not asked")
        << QByteArrayList{"USER"} << QByteArrayList{"a"} << QList<QByteArray>{stat(1), retrAnswer(m1), bye}
        << QByteArray("RETR 1\r\nQUIT\r\n") << QStringList{"Message", "Finished"} << QList<QByteArray>{m1, ""}
        << QByteArrayList{""};
    // An answer that cannot be trusted is read to its end and then ignored.
    for (const auto& [name, answer] :
         {std::pair<const char*, QByteArray>{"malformed line", "+OK\r\n1 a\r\n2b\r\n.\r\n"},
          {"number out of range", "+OK\r\n1 a\r\n3 b\r\n.\r\n"},
          {"number listed twice", "+OK\r\n1 a\r\n1 b\r\n.\r\n"},
          {"listed out of order", "+OK\r\n2 b\r\n1 a\r\n.\r\n"},
          {"repeated unique-id", "+OK\r\n1 a\r\n2 a\r\n.\r\n"},
          {"unique-id with a space", "+OK\r\n1 a\r\n2 b c\r\n.\r\n"},
          {"unique-id of 71 bytes", "+OK\r\n1 a\r\n2 " + QByteArray(71, 'x') + "\r\n.\r\n"},
          {"control byte in unique-id", "+OK\r\n1 a\r\n2 b\x01\r\n.\r\n"}}) {
        QTest::newRow(name) << uidl << QByteArrayList{"a"}
                            << QList<QByteArray>{stat(2), answer, retrAnswer(m1), retrAnswer(m3), bye}
                            << QByteArray("UIDL\r\nRETR 1\r\nRETR 2\r\nQUIT\r\n")
                            << QStringList{"Message", "Message", "Finished"} << QList<QByteArray>{m1, m3, ""}
                            << QByteArrayList{"", ""};
    }
    QTest::newRow("number UIDL left out is fetched")
        << uidl << QByteArrayList{"a", "c"}
        << QList<QByteArray>{stat(3), "+OK\r\n1 a\r\n3 c\r\n.\r\n", retrAnswer(m2), bye}
        << QByteArray("UIDL\r\nRETR 2\r\nQUIT\r\n") << QStringList{"Message", "Finished"}
        << QList<QByteArray>{u2, ""} << QByteArrayList{""};
    // Message 1 was deleted by another client: the numbers moved, the unique-ids did not.
    QTest::newRow("deleted between checks")
        << uidl << QByteArrayList{"a", "b"}
        << QList<QByteArray>{stat(2), "+OK\r\n1 b\r\n2 c\r\n.\r\n", retrAnswer(m3), bye}
        << QByteArray("UIDL\r\nRETR 2\r\nQUIT\r\n") << QStringList{"Message", "Finished"}
        << QList<QByteArray>{m3, ""} << QByteArrayList{"c"};
    QTest::newRow("UIDL answer in pieces")
        << uidl << QByteArrayList{"b"}
        << QList<QByteArray>{stat(3), "+OK\r",        "\n1 a\r\n2",   " b\r\n3 c", "\r\n.",
                             "\r\n",  retrAnswer(m1), retrAnswer(m3), bye}
        << QByteArray("UIDL\r\nRETR 1\r\nRETR 3\r\nQUIT\r\n") << QStringList{"Message", "Message", "Finished"}
        << QList<QByteArray>{m1, m3, ""} << QByteArrayList{"a", "c"};

    const QByteArray four = retrAnswer(m1) + retrAnswer(m2) + retrAnswer(m3) + retrAnswer(m4);
    QTest::newRow("pipelined, answered in one write")
        << pipelined << QByteArrayList{} << QList<QByteArray>{stat(4), "-ERR\r\n", four, bye}
        << QByteArray("UIDL\r\nRETR 1\r\nRETR 2\r\nRETR 3\r\nRETR 4\r\nQUIT\r\n")
        << QStringList{"Message", "Message", "Message", "Message", "Finished"}
        << QList<QByteArray>{m1, u2, m3, m4, ""} << QByteArrayList{"", "", "", ""};
    QTest::newRow("pipelined, answers split across writes")
        << pipelined << QByteArrayList{"b"}
        << QList<QByteArray>{stat(4),
                             "+OK\r\n1 a\r\n2 b\r\n3 c\r\n4 d\r\n.\r\n",
                             retrAnswer(m1) + "+OK\r\nSubject",
                             ": three\r\n\r\nthird\r\n.\r\n+",
                             "OK\r\n" + m4 + ".\r\n",
                             bye}
        << QByteArray("UIDL\r\nRETR 1\r\nRETR 3\r\nRETR 4\r\nQUIT\r\n")
        << QStringList{"Message", "Message", "Message", "Finished"} << QList<QByteArray>{m1, m3, m4, ""}
        << QByteArrayList{"a", "c", "d"};
    // Nothing after the refused one is used, not even the answers already in.
    QTest::newRow("pipelined, -ERR to the second of four")
        << pipelined << QByteArrayList{}
        << QList<QByteArray>{stat(4), "-ERR\r\n",
                             retrAnswer(m1) + "-ERR gone\r\n" + retrAnswer(m3) + retrAnswer(m4)}
        << QByteArray("UIDL\r\nRETR 1\r\nRETR 2\r\nRETR 3\r\nRETR 4\r\n") << QStringList{"Message", "Error"}
        << QList<QByteArray>{m1, "-ERR gone\r\n"} << QByteArrayList{""};
    QTest::newRow("TOP when CAPA lists it")
        << withTop << QByteArrayList{"a"}
        << QList<QByteArray>{stat(3), uidl3, retrAnswer(m2), retrAnswer(m3), bye}
        << "UIDL\r\nTOP 2" + top + "TOP 3" + top + "QUIT\r\n"
        << QStringList{"Message", "Message", "Finished"} << QList<QByteArray>{u2, m3, ""}
        << QByteArrayList{"b", "c"};
    QTest::newRow("TOP refused: RETR from then on")
        << withTop << QByteArrayList{"a"}
        << QList<QByteArray>{stat(3), uidl3, "-ERR no TOP\r\n", retrAnswer(m2), retrAnswer(m3), bye}
        << "UIDL\r\nTOP 2" + top + "RETR 2\r\nRETR 3\r\nQUIT\r\n"
        << QStringList{"Message", "Message", "Finished"} << QList<QByteArray>{u2, m3, ""}
        << QByteArrayList{"b", "c"};
    // The answers in flight behind a refused TOP are dropped and asked again, so the order holds.
    QTest::newRow("TOP refused in a window")
        << QByteArrayList{"UIDL", "TOP", "PIPELINING"} << QByteArrayList{}
        << QList<QByteArray>{stat(3),
                             uidl3,
                             "-ERR no TOP\r\n" + retrAnswer(m2) + "-ERR\r\n",
                             retrAnswer(m1) + retrAnswer(m2),
                             retrAnswer(m3),
                             bye}
        << "UIDL\r\nTOP 1" + top + "TOP 2" + top + "TOP 3" + top + "RETR 1\r\nRETR 2\r\nRETR 3\r\nQUIT\r\n"
        << QStringList{"Message", "Message", "Message", "Finished"} << QList<QByteArray>{m1, u2, m3, ""}
        << QByteArrayList{"a", "b", "c"};
    QTest::newRow("RETR refused after TOP refused")
        << withTop << QByteArrayList{}
        << QList<QByteArray>{stat(1), "-ERR\r\n", "-ERR no TOP\r\n", "-ERR gone\r\n"}
        << "UIDL\r\nTOP 1" + top + "RETR 1\r\n"
        << QStringList{"Error"} << QList<QByteArray>{"-ERR gone\r\n"} << QByteArrayList{};
    // Without PIPELINING bytes after an answer are nobody's: the next command was not sent yet.
    QTest::newRow("not pipelined: bytes after an answer dropped")
        << uidl << QByteArrayList{}
        << QList<QByteArray>{stat(2), "-ERR\r\n", retrAnswer(m1) + retrAnswer(m4), retrAnswer(m3), bye}
        << QByteArray("UIDL\r\nRETR 1\r\nRETR 2\r\nQUIT\r\n") << QStringList{"Message", "Message", "Finished"}
        << QList<QByteArray>{m1, m3, ""} << QByteArrayList{"", ""};
}

void tst_Pop3FetchPlan::uniqueIds() {
    QFETCH(QByteArrayList, capabilities);
    QFETCH(QByteArrayList, taken);
    QFETCH(QList<QByteArray>, arrivals);
    QFETCH(QByteArray, commands);
    QFETCH(QStringList, outcomes);
    QFETCH(QList<QByteArray>, texts);
    QFETCH(QByteArrayList, uniqueIds);

    const QByteArray capa =
        capabilities.isEmpty() ? kNoCapa : "+OK\r\n" + capabilities.join("\r\n") + "\r\n.\r\n";
    const QList<QByteArray> all = QList<QByteArray>{kGreeting, capa, kOk, kOk} + arrivals;
    const QSet<QByteArray> held(taken.begin(), taken.end());
    const bool splitMatters = QByteArray(QTest::currentDataTag()).startsWith("not pipelined");
    for (const QList<QByteArray>& feed : {all, byteByByte(all)}) {
        if (splitMatters && feed.size() != all.size())
            continue;
        Pop3Dialogue dialogue;
        dialogue.start("u", "p", Pop3Dialogue::Tls::IfOffered, held);
        const Transcript t = run(dialogue, feed);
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
    plan.begin(false, true, false);
    QCOMPARE(plan.askMore().count("RETR "), Pop3FetchPlan::PipelineWindow);
    int asked = Pop3FetchPlan::PipelineWindow;
    for (int answered = 1; answered <= 40; ++answered) {
        QCOMPARE(plan.answered().number, answered);
        const int more = int(plan.askMore().count("RETR "));
        QCOMPARE(more, asked < 40 ? 1 : 0);
        asked += more;
        QVERIFY(asked - answered <= Pop3FetchPlan::PipelineWindow);
    }
    QCOMPARE(plan.inFlight(), size_t(0));
}

QTEST_GUILESS_MAIN(tst_Pop3FetchPlan)
#include "tst_pop3fetchplan.moc"
