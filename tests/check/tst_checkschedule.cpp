/*
 * Drives a CheckSchedule through tables of clock times and steps, and compares the number of
 * checkDue signals after each one and, in one table, the timer's interval too. The clock is a
 * function given to the constructor; in the table tests it reads a local variable that the loop
 * sets before calling tick(), so hours pass without waiting. One test lets the real timer fire
 * instead. The rule behind the numbers is one scheduled check for each minute 00, 15, 30 or 45,
 * sent by a tick and not by enable(), and put off while the schedule is held.
 */
#include "Settle.h"
// The continuous mode's schedule with a clock the test sets.
#include "check/CheckSchedule.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

class tst_CheckSchedule : public QObject {
    Q_OBJECT
private slots:
    void timerAtConstruction();
    void ticks_data();
    void ticks();
    void wakesOnlyNearTheQuarter_data();
    void wakesOnlyNearTheQuarter();
    void enablingStartsNoCheck();
    void disabledTickDoesNothing();
    void realTimerTicks();
    void holds_data();
    void holds();
};

void tst_CheckSchedule::timerAtConstruction() {
    // The clock stands in a matching minute, yet the timer must stay idle until enable() is
    // called.
    CheckSchedule schedule([] { return QTime(10, 15); });
    QTimer* timer = schedule.timer();
    QVERIFY(timer);
    QCOMPARE(timer->objectName(), QStringLiteral("tmrChk"));
    QCOMPARE(timer->interval(), 240);
    QVERIFY(!timer->isActive());
    QVERIFY(!schedule.isEnabled());
    schedule.enable();
    QVERIFY(timer->isActive());
    schedule.disable();
    QVERIFY(!schedule.isEnabled());
}

void tst_CheckSchedule::ticks_data() {
    QTest::addColumn<QStringList>("times"); // the clock at each tick, "hh:mm:ss.zzz"
    // The counts are running totals: a repeated number means that the tick sent nothing.
    QTest::addColumn<QList<int>>("counts"); // checkDue emitted so far, after each tick

    // The tick at 10:15:00.000 raises the count to 1, and the four that follow up to 10:15:59.999
    // leave it there. One millisecond before 10:30 it is still 1, and 10:30:00.000 makes it 2.
    QTest::newRow("continuous from 10:07")
        << QStringList{"10:07:00.000", "10:14:59.999", "10:15:00.000", "10:15:00.240",
                       "10:15:30.000", "10:15:59.999", "10:16:00.000", "10:22:10.000",
                       "10:29:59.999", "10:30:00.000", "10:30:00.240"}
        << QList<int>{0, 0, 1, 1, 1, 1, 1, 1, 1, 2, 2};
    QTest::newRow("each quarter of an hour")
        << QStringList{"09:59:59.999", "10:00:00.000", "10:14:00.000", "10:15:00.000", "10:29:00.000",
                       "10:30:00.000", "10:44:00.000", "10:45:00.000", "10:46:00.000", "11:00:00.000"}
        << QList<int>{0, 1, 1, 2, 2, 3, 3, 4, 4, 5};
    // The first tick already counts, as 23:45:10 lies in a matching minute. Midnight is minute 00
    // of the next day and counts once more, although the clock value has become smaller.
    QTest::newRow("over midnight") << QStringList{"23:45:10.000", "23:59:59.999", "00:00:00.000",
                                                  "00:00:00.500"}
                                   << QList<int>{1, 1, 2, 2};
    // A check is due at any second of the matching minute, not only at its start: 40 seconds into
    // 08:45 still gives one.
    QTest::newRow("started inside a matching minute")
        << QStringList{"08:45:40.000", "08:45:59.000", "08:46:00.000"} << QList<int>{1, 1, 1};
    // Minutes that divide by 5 or 10 but not by 15 must not match, nor the last millisecond before
    // the full hour.
    QTest::newRow("near misses") << QStringList{"10:01:00.000", "10:05:00.000", "10:50:00.000",
                                                "10:59:59.999"}
                                 << QList<int>{0, 0, 0, 0};
}

void tst_CheckSchedule::ticks() {
    QFETCH(QStringList, times);
    QFETCH(QList<int>, counts);
    QCOMPARE(times.size(), counts.size());

    QTime now;
    CheckSchedule schedule([&now] { return now; });
    QSignalSpy due(&schedule, &CheckSchedule::checkDue);
    // The clock is still a null time here. That does no harm to these counts, since each tick
    // reads the clock anew after the loop has set it.
    schedule.enable();
    for (qsizetype i = 0; i < times.size(); ++i) {
        now = QTime::fromString(times[i], QStringLiteral("hh:mm:ss.zzz"));
        QVERIFY(now.isValid());
        schedule.tick();
        QVERIFY2(due.size() == counts[i], qPrintable(times[i]));
    }
}

// Far from a quarter the timer takes the coarse interval; close to one it takes just the
// milliseconds that are left, so that it wakes on the quarter itself.
void tst_CheckSchedule::wakesOnlyNearTheQuarter_data() {
    QTest::addColumn<QStringList>("times");    // the clock when enabled, then at each tick
    QTest::addColumn<QList<int>>("intervals"); // the timer's interval after each
    QTest::addColumn<QList<int>>("counts");    // checkDue emitted so far, after each
    const int coarse = CheckSchedule::CoarseMs;

    // At 10:14:45 there are 15 seconds to go, hence 15000, and at 10:14:59.990 the last 10 ms.
    // Once the 10:15 check is sent the interval is coarse again, until 10:29:40 leaves 20000 to
    // 10:30.
    QTest::newRow("waiting from 10:07")
        << QStringList{"10:07:00.000", "10:14:45.000", "10:14:59.990",
                       "10:15:00.000", "10:15:30.000", "10:29:40.000"}
        << QList<int>{coarse, 15000, 10, coarse, coarse, 20000} << QList<int>{0, 0, 0, 1, 1, 1};
    // A timer may fire a little before its time. The tick at 10:14:59.200 must send nothing and
    // sleep for the remaining 800 ms, or the check would come early or be lost.
    QTest::newRow("woken early by the timer's slack")
        << QStringList{"10:14:40.000", "10:14:59.200", "10:15:00.001"} << QList<int>{20000, 800, coarse}
        << QList<int>{0, 0, 1};
    // The jump from 10:07:30 to 11:30:10 lands inside a matching minute, which counts at once; the
    // quarters jumped over are not made up for.
    QTest::newRow("clock set forward into a matching minute")
        << QStringList{"10:07:00.000", "10:07:30.000", "11:30:10.000", "11:30:40.000"}
        << QList<int>{coarse, coarse, coarse, coarse} << QList<int>{0, 0, 1, 1};
    // The wait is worked out from the clock at each tick, not from an earlier plan: set back to
    // 10:14:30, the schedule sleeps 30000 ms and checks at 10:15.
    QTest::newRow("clock set back past a check")
        << QStringList{"10:16:00.000", "10:14:30.000", "10:15:00.000"} << QList<int>{coarse, 30000, coarse}
        << QList<int>{0, 0, 1};
    // Enabling in a matching minute keeps the short 240 ms interval, so the check follows at the
    // first tick instead of up to a coarse interval later.
    QTest::newRow("enabled inside a matching minute")
        << QStringList{"08:45:40.000", "08:45:40.240", "08:45:59.000", "08:46:00.000"}
        << QList<int>{240, coarse, coarse, coarse} << QList<int>{0, 1, 1, 1};
    // The time left has to wrap round the day: from 23:59:50 to 00:00:00 it is 10000 ms.
    QTest::newRow("before midnight") << QStringList{"23:59:50.000", "00:00:00.000"}
                                     << QList<int>{10000, coarse} << QList<int>{0, 1};
}

void tst_CheckSchedule::wakesOnlyNearTheQuarter() {
    QFETCH(QStringList, times);
    QFETCH(QList<int>, intervals);
    QFETCH(QList<int>, counts);
    QCOMPARE(times.size(), intervals.size());
    QCOMPARE(times.size(), counts.size());

    QTime now;
    CheckSchedule schedule([&now] { return now; });
    QSignalSpy due(&schedule, &CheckSchedule::checkDue);
    for (qsizetype i = 0; i < times.size(); ++i) {
        now = QTime::fromString(times[i], QStringLiteral("hh:mm:ss.zzz"));
        QVERIFY(now.isValid());
        // Unlike in ticks(), the clock is set before enable(), because enable() itself picks the
        // first interval from it.
        if (i == 0)
            schedule.enable();
        else
            schedule.tick();
        QVERIFY(schedule.isEnabled());
        QVERIFY2(schedule.timer()->interval() == intervals[i], qPrintable(times[i]));
        QVERIFY2(due.size() == counts[i], qPrintable(times[i]));
    }
    // Disabling puts back the interval the timer had at construction.
    schedule.disable();
    QCOMPARE(schedule.timer()->interval(), 240);
}

void tst_CheckSchedule::enablingStartsNoCheck() {
    CheckSchedule schedule([] { return QTime(10, 15); });
    QSignalSpy due(&schedule, &CheckSchedule::checkDue);
    schedule.enable();
    QCOMPARE(due.size(), 0);
    schedule.tick();
    QCOMPARE(due.size(), 1);
}

// 10:30 is a matching minute, so a tick that ignored the disabled state would show up in the
// count, both before the first enable() and after disable().
void tst_CheckSchedule::disabledTickDoesNothing() {
    CheckSchedule schedule([] { return QTime(10, 30); });
    QSignalSpy due(&schedule, &CheckSchedule::checkDue);
    schedule.tick();
    schedule.enable();
    schedule.disable();
    schedule.tick();
    QCOMPARE(due.size(), 0);
}

void tst_CheckSchedule::realTimerTicks() {
    // The timer itself drives the tick; the default clock is not needed for that.
    CheckSchedule schedule([] { return QTime(12, 0, 5); });
    QSignalSpy due(&schedule, &CheckSchedule::checkDue);
    QSignalSpy ticks(schedule.timer(), &QTimer::timeout);
    schedule.enable();
    QTRY_COMPARE(due.size(), 1);
    // Two more ticks of the same minute, brought forward (the next one would
    // come at the coarse look), start nothing.
    for (int more = 1; more <= 2; ++more) {
        // Read before start(0), so that the condition below means one further timeout has really
        // come; without it an unchanged count would prove nothing.
        const qsizetype ticked = ticks.size();
        schedule.timer()->start(0);
        QCOMPARE_SETTLED(ticks.size() == ticked + 1, due.size(), 1);
    }
}

QTEST_GUILESS_MAIN(tst_CheckSchedule)
#include "tst_checkschedule.moc"

void tst_CheckSchedule::holds_data() {
    // Steps: a clock time ticks; "hold", "release", "request", "stop", "start" as named.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QList<int>>("counts"); // checkDue emitted so far, after each step

    // Three quarters pass while held and merge into one check at the release. The release also
    // clears the debt, so the second one adds nothing.
    QTest::newRow("quarters missed while held give one check at the release")
        << QStringList{"10:07", "hold", "10:15", "10:30", "10:45", "release", "10:46", "release"}
        << QList<int>{0, 0, 0, 0, 0, 1, 1, 1};
    QTest::newRow("nothing missed, nothing at the release")
        << QStringList{"hold", "10:07", "release", "10:15"} << QList<int>{0, 0, 0, 1};
    // The request before the hold counts at once. The two made while held are merged, so the
    // release raises the count from 1 to 2, not to 3.
    QTest::newRow("a request runs now, or at the release when held")
        << QStringList{"10:07", "request", "hold", "request", "request", "release"}
        << QList<int>{0, 1, 1, 1, 1, 2};
    // The tick gives 1 and the request 2; a further tick in 10:15 sends nothing more.
    QTest::newRow("a request in a matching minute is that minute's check")
        << QStringList{"10:15", "request", "10:15"} << QList<int>{1, 2, 2};
    QTest::newRow("stopping forgets what was missed")
        << QStringList{"hold", "10:15", "stop", "start", "release", "10:16"} << QList<int>{0, 0, 0, 0, 0, 0};
    // The request is dropped, not kept for later: starting again leaves the count at 0.
    QTest::newRow("no request while stopped")
        << QStringList{"stop", "request", "start"} << QList<int>{0, 0, 0};
}

void tst_CheckSchedule::holds() {
    QFETCH(QStringList, steps);
    QFETCH(QList<int>, counts);
    QCOMPARE(steps.size(), counts.size());

    QTime now(9, 0);
    CheckSchedule schedule([&now] { return now; });
    QSignalSpy due(&schedule, &CheckSchedule::checkDue);
    schedule.enable();
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const QString& step = steps[i];
        if (step == "hold") {
            schedule.setHeld(true);
        } else if (step == "release") {
            schedule.setHeld(false);
        } else if (step == "request") {
            schedule.requestCheck();
        } else if (step == "stop") {
            schedule.disable();
        } else if (step == "start") {
            schedule.enable();
        } else {
            // Any step that is not a known word is read as a time, so a misspelt word fails at
            // isValid() instead of being skipped.
            now = QTime::fromString(step, QStringLiteral("hh:mm"));
            QVERIFY(now.isValid());
            schedule.tick();
        }
        // The index is part of the message because the same step can occur twice in a row, as
        // "release" does.
        QVERIFY2(due.size() == counts[i], qPrintable(QStringLiteral("step %1: %2").arg(i).arg(step)));
    }
}
