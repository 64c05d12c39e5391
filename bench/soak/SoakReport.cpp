// The figures of a soak run, printed with its seed.
#include "SoakMailbox.h"
#include "SoakProgram.h"
#include "SoakVerdict.h"
#include "SoakYear.h"

// Puts together the tallies that the constructor of SoakVerdict has already made and some sums
// over the records of the year. It judges nothing itself, and the text ends with a newline.
QString SoakVerdict::report(const QString& replay) const {
    const SoakYear& y = m_year;
    const auto& visits = y.mailbox().visits;
    int complete = 0, dropped = 0, fetched = 0;
    // A visit with neither flag shows in the total alone: 10 run, 7 complete and 2 cut off leave
    // one that ended otherwise. A message delivered in two visits counts twice in fetched.
    for (const SoakMailbox::Visit& v : visits) {
        complete += v.quit;
        dropped += v.dropped;
        fetched += int(v.delivered.size());
    }
    int came = 0;
    for (const SoakYear::Expected& e : y.expected)
        came += e.visit >= 0;
    int arrived = 0, baseline = 0;
    // The two counts are independent tests, so they need not add up to the number of messages.
    for (const SoakYear::Message& m : y.messages) {
        baseline += m.baseline;
        arrived += m.arrived >= y.start();
    }
    QStringList out;
    const auto& plan = y.options().plan;
    // The date is written out here, while SoakYear builds its start from its own QDate(2027, 1,
    // 4); a new start has to be entered in both places.
    out << QStringLiteral("soak: seed %1, %2 simulated days from %3 (UTC), server %4 (%5)")
               .arg(plan.seed)
               .arg(plan.days)
               .arg(QStringLiteral("2027-01-04"))
               .arg(y.host(), y.networkHolds() ? QStringLiteral("a name: network holds exercised")
                                               : QStringLiteral("loopback: the network never holds it"));
    out << QStringLiteral("wall time %1 s; program runs %2 (driver restarts after checking stopped: %3)")
               .arg(y.wallSeconds, 0, 'f', 1)
               .arg(y.program().run())
               .arg(y.recoveries);
    out << QStringLiteral("checks run %1 (complete %2, cut off mid-message %3); checks expected %4, came %5; "
                          "quarters held by the network %6, asleep %7")
               .arg(visits.size())
               .arg(complete)
               .arg(dropped)
               .arg(y.expected.size())
               .arg(came)
               .arg(y.heldQuarters)
               .arg(y.asleepQuarters);
    out << QStringLiteral("messages: %1 at the baseline, %2 arrived, %3 sent whole by the server")
               .arg(baseline)
               .arg(arrived)
               .arg(fetched);
    out << QStringLiteral("announced %1 against %2 new at the first check that could see them; missed %3, "
                          "extra %4, again after the id bound let go of them %5; notifications %6")
               .arg(m_announced)
               .arg(m_expectedAnnounced)
               .arg(m_missed)
               .arg(m_twice)
               .arg(m_boundAgain)
               .arg(y.notes.size());
    out << m_figures;
    out << y.largeChecks;
    out << QStringLiteral("faults met and tolerated: %1").arg(m_met.size());
    // The heading gives the full number, the list stops at 40.
    for (qsizetype i = 0; i < m_met.size() && i < 40; ++i)
        out << "  " + m_met[i];
    out << QStringLiteral("invariants broken: %1").arg(m_broken.size());
    for (qsizetype i = 0; i < m_broken.size() && i < 60; ++i)
        out << "  " + m_broken[i];
    // With 75 broken, 60 are listed and this line says "... and 15 more".
    if (m_broken.size() > 60)
        out << QStringLiteral("  ... and %1 more").arg(m_broken.size() - 60);
    // Tolerated faults do not affect this choice. The seed is printed either way, the replay hint
    // just for a broken run.
    out << (clean() ? QStringLiteral("soak: CLEAN, seed %1").arg(plan.seed)
                    : QStringLiteral("soak: BROKEN, seed %1; replay: %2").arg(plan.seed).arg(replay));
    return out.join(u'\n') + u'\n';
}
