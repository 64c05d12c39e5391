/*
 * Judges the records of a finished year and sorts what it finds into broken invariants, tolerated
 * faults and figures. The constructor does all the work: it first takes over the faults the driver
 * noted, then compares notifications with deliveries, looks for boxes opened over others, and
 * holds memory, CPU time and the state file against their bounds. Findings pass through fail(),
 * which picks the list by kind. The order of the calls is the order of the lines in the report.
 * The year is held by reference and has to outlive the verdict.
 */
#include "SoakVerdict.h"

#include "SoakMailbox.h"
#include "SoakProgram.h"
#include "SoakYear.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>

namespace {

// Names at most five serials: six of them, 1 to 6, give "1,2,3,4,5,...", and an empty list gives
// an empty text.
QString some(const QVector<int>& serials) {
    QStringList out;
    for (qsizetype i = 0; i < serials.size() && i < 5; ++i)
        out << QString::number(serials[i]);
    return out.join(u',') + (serials.size() > 5 ? QStringLiteral(",...") : QString());
}

} // namespace

SoakVerdict::SoakVerdict(const SoakYear& year, const QSet<QString>& tolerated)
    : m_year(year), m_tolerated(tolerated) {
    // The kind is read from the wording of the fault, first match first. Rewording a fault in the
    // driver can therefore turn "stopped" into "driver", and a tolerated kind into a broken
    // invariant.
    for (const QString& f : year.faults)
        fail(f.contains(QLatin1String("no check came")) ? QStringLiteral("stopped")
             : f.contains(QLatin1String("state file"))  ? QStringLiteral("state")
                                                        : QStringLiteral("driver"),
             f);
    for (const QString& s : year.skipped)
        fail(QStringLiteral("skipped"), s);
    for (const QString& s : year.slow)
        fail(QStringLiteral("slow"), s);
    announcements();
    boxes();
    memoryAndCpu();
    stateFile();
}

// The kind must match an entry of the tolerated set exactly. Just m_broken decides clean(), so a
// tolerated fault is reported without failing the run.
void SoakVerdict::fail(const QString& kind, const QString& line) {
    (m_tolerated.contains(kind) ? m_met : m_broken) << QStringLiteral("[%1] %2").arg(kind, line);
}

// Works in three passes: find the visit that first delivered each message, assign each
// notification to a visit, then compare the announced number with the expected one visit by visit.
// Serials start at 1, so message s is messages[s - 1].
void SoakVerdict::announcements() {
    const auto& visits = m_year.mailbox().visits;
    const auto& messages = m_year.messages;
    const int baseline = m_year.baselineVisit;
    QHash<int, int> first; // serial -> the first connection that took it whole
    QVector<QVector<int>> expect(qsizetype(visits.size()));
    int floodVisit = -1;
    for (qsizetype v = 0; v < qsizetype(visits.size()); ++v)
        for (int s : visits[size_t(v)].delivered) {
            // A message delivered again later is not new, so it is expected just at its first
            // delivery.
            if (first.contains(s))
                continue;
            first.insert(s, int(v));
            if (messages[s - 1].kind == 3 && floodVisit < 0)
                floodVisit = int(v);
            // Nothing is expected up to and including the baseline visit, nor for baseline mail
            // fetched later. Without a baseline visit (negative) nothing is expected at all.
            if (baseline >= 0 && v > baseline && !messages[s - 1].baseline)
                expect[v].append(s);
        }
    // Each notification to the check it came after: the last that had ended
    // when it came, or a neighbour whose new mail it names.
    QVector<int> count(expect.size());
    QVector<QVector<int>> named(expect.size());
    for (const SoakYear::Note& n : m_year.notes) {
        // The score is the number of named messages that are new at the candidate visit. A tie
        // keeps the earlier candidate, so afterVisit wins unless a neighbour fits better. For a
        // note after visit 7 naming 12 and 13, both new at visit 8, the scores are 0 for 7, 0 for
        // 6 and 2 for 8, so it goes to 8.
        int best = n.afterVisit, bestScore = -1;
        for (int v : {n.afterVisit, n.afterVisit - 1, n.afterVisit + 1}) {
            if (v < 0 || v >= expect.size())
                continue;
            const QSet<int> e(expect[v].cbegin(), expect[v].cend());
            int score = 0;
            for (int s : n.named)
                score += e.contains(s);
            if (score > bestScore) {
                best = v;
                bestScore = score;
            }
        }
        // With an afterVisit of -1 visit 0 is still tried as a neighbour, so this is reached when
        // there was no visit to take the note.
        if (best < 0) {
            fail(QStringLiteral("announced"), SoakYear::when(n.at) + ": a notification before any check: " +
                                                  QString::number(n.count) + " messages");
            continue;
        }
        count[best] += n.count;
        named[best] += n.named;
    }
    // The first check of the first start after the flood: the ids of older
    // mail went at the bound, so that mail is new to the program again.
    int boundVisit = -1;
    if (floodVisit >= 0)
        for (qsizetype v = floodVisit; v < qsizetype(visits.size()); ++v)
            if (visits[size_t(v)].run > visits[size_t(floodVisit)].run) {
                boundVisit = int(v);
                break;
            }
    // Kept per run, so a message named in two different runs is not a "row twice".
    QHash<int, QSet<int>> namedInRun;
    for (qsizetype v = 0; v < expect.size(); ++v) {
        const SoakMailbox::Visit& visit = visits[size_t(v)];
        const int want = int(expect[v].size());
        const int got = count[v];
        m_expectedAnnounced += want;
        m_announced += got;
        const QSet<int> e(expect[v].cbegin(), expect[v].cend());
        for (int s : named[v]) {
            if (namedInRun[visit.run].contains(s))
                fail(QStringLiteral("row twice"),
                     SoakYear::when(visit.at) + ": message " + QString::number(s) +
                         " announced a second time in run " + QString::number(visit.run));
            namedInRun[visit.run].insert(s);
        }
        // The number missed comes from the counts, the serials listed from the names; with 5
        // wanted and 3 announced, 2 are added to m_missed.
        if (got < want) {
            m_missed += want - got;
            QVector<int> unnamed;
            for (int s : expect[v])
                if (!named[v].contains(s))
                    unnamed.append(s);
            fail(QStringLiteral("missed"),
                 SoakYear::when(visit.at) +
                     QStringLiteral(": %1 of %2 new messages of this check not announced (%3)")
                         .arg(want - got)
                         .arg(want)
                         .arg(some(unnamed)));
        }
        if (got <= want)
            continue;
        QVector<int> again, atBaseline, other;
        // Can hold just at the first visit of a later run than the flood's.
        bool allBound = v == boundVisit;
        for (int s : named[v]) {
            if (e.contains(s))
                continue;
            // Each extra message must have been fetched before the flood and not belong to it, or
            // the excuse fails. One never fetched takes v as its default, which is not below
            // floodVisit at the bound visit, and lands in other; one first fetched at visit 12 and
            // named at 20 lands in again.
            allBound = allBound && first.value(s, int(v)) < floodVisit && messages[s - 1].kind != 3;
            (messages[s - 1].baseline ? atBaseline : first.value(s, int(v)) < v ? again : other).append(s);
        }
        // The expected effect of the id bound: counted for the report, but not a fault.
        if (allBound) {
            m_boundAgain += got - want;
            continue;
        }
        m_twice += got - want;
        fail(QStringLiteral("announced"),
             SoakYear::when(visit.at) +
                 QStringLiteral(": %1 announced where %2 were new; named again: %3; of the baseline: %4; "
                                "not yet fetched: %5")
                     .arg(got)
                     .arg(want)
                     .arg(some(again), some(atBaseline), some(other)));
    }
}

// Finds message boxes by their text on standard error. As none is taken as closed, a new text
// after another in the same run is a stack: A, B, A gives one fault, B over A, while A is counted
// twice.
void SoakVerdict::boxes() {
    static const QRegularExpression box(
        QStringLiteral("^(Quillmere: )?(Winsock Error|POP3 Error|TLS Error|Error on Account|You have not "
                       "message|Cannot load "
                       "twice|Continues checking)"));
    QHash<int, QStringList> open; // run -> the texts of its boxes, none of them closed
    QHash<QString, int> shown;
    for (const SoakProgram::Line& line : m_year.program().lines) {
        const QString text = QString::fromUtf8(line.text);
        if (!box.match(text).hasMatch())
            continue;
        // Texts that differ only after 70 characters share one figure.
        ++shown[text.left(70)];
        QStringList& boxes = open[line.run];
        // A repeated text is counted above but not taken as a further box.
        if (boxes.contains(text))
            continue;
        if (!boxes.isEmpty())
            fail(QStringLiteral("stacked"), SoakYear::when(line.at) + ": \"" + text.left(100) + "\" over \"" +
                                                boxes.last().left(100) + "\" (run " +
                                                QString::number(line.run) + ")");
        boxes << text;
    }
    for (auto it = shown.cbegin(); it != shown.cend(); ++it)
        m_figures << QStringLiteral("box shown %1 x: %2").arg(it.value()).arg(it.key());
}

void SoakVerdict::memoryAndCpu() {
    const int days = m_year.options().plan.days;
    // 365 days give 12 periods of 30 days, 10 days give one of 7. A run shorter than a period
    // still gets one, so index 0 exists.
    const int period = days >= 60 ? 30 : 7;
    const int periods = std::max(1, days / period);
    QVector<long> peak(periods, 0);
    QVector<QVector<long long>> ns(periods); // CPU time of each check that fetched nothing
    QVector<int> idle(periods, 0);
    QVector<double> held(periods, 0); // messages on the server, summed over those checks
    long floodPeak = 0;
    for (const SoakYear::Sample& s : m_year.samples) {
        // Days left over after the last full period join it: with 365 days, day 362 divides to 12
        // and is held at 11.
        const int p = std::min(periods - 1, int((s.at - m_year.start()) / 86400000 / period));
        // Listing the flood takes memory of its own, so these runs stay out of both the peaks and
        // the CPU medians.
        if (m_year.floodRuns.contains(s.run)) {
            floodPeak = std::max(floodPeak, s.rssKiB);
            continue;
        }
        peak[p] = std::max(peak[p], s.rssKiB);
        // Peak memory takes in every remaining sample, CPU time just the checks that fetched
        // nothing and have a reading.
        if (s.idle && s.cpuNs >= 0) {
            ns[p].append(s.cpuNs);
            ++idle[p];
            held[p] += s.mailbox;
        }
    }
    const double msPerTick = 1e-6; // the samples are in ns
    QStringList rss, cpu;
    // The median: a check that met a busy machine does not move it.
    const auto median = [&](QVector<long long>& v) {
        if (v.isEmpty())
            return 0.0;
        // Reorders the list it is given, which leaves later medians of that list the same. An even
        // number takes the upper middle: 1, 2, 3 and 4 ms give 3 ms.
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return double(v[v.size() / 2]) * msPerTick;
    };
    const double cpu0 = median(ns[0]);
    for (int p = 0; p < periods; ++p) {
        // If the first period has no reading the ratio is 0, and no growth is reported.
        const double ratio = peak[0] > 0 ? double(peak[p]) / double(peak[0]) : 0;
        rss << QStringLiteral("%1 MB (%2)").arg(double(peak[p]) / 1024.0, 0, 'f', 1).arg(ratio, 0, 'f', 3);
        // Five percent of growth is allowed: from 100 MB, 104 passes and 106 fails.
        if (peak[p] > 0 && ratio > 1.05)
            fail(QStringLiteral("rss"), QStringLiteral("period %1 (%2 days each): peak RSS %3 of the first's")
                                            .arg(p + 1)
                                            .arg(period)
                                            .arg(ratio, 0, 'f', 3));
        const double ms = median(ns[p]);
        cpu << QStringLiteral("%1 ms (%2 messages)")
                   .arg(ms, 0, 'f', 2)
                   .arg(idle[p] ? held[p] / idle[p] : 0, 0, 'f', 0);
        // Across months the machine's load moves it by a third (other builds
        // beside the run), so this bound is loose; the tight one is within a run.
        if (idle[p] >= 50 && idle[0] >= 50 && ms > cpu0 * 1.5 + 0.1)
            fail(QStringLiteral("cpu"),
                 QStringLiteral("period %1: %2 ms CPU per idle check (median) against %3 ms in the first")
                     .arg(p + 1)
                     .arg(ms, 0, 'f', 2)
                     .arg(cpu0, 0, 'f', 2));
    }
    m_figures
        << QStringLiteral("peak RSS per %1 days (ratio to the first): %2").arg(period).arg(rss.join(", "));
    if (floodPeak > 0)
        m_figures << QStringLiteral("peak RSS of the run that listed the flood (left out above): %1 MB")
                         .arg(double(floodPeak) / 1024.0, 0, 'f', 1);
    m_figures << QStringLiteral("CPU per check that fetched nothing (median), per %1 days: %2")
                     .arg(period)
                     .arg(cpu.join(", "));
    withinRuns(median);
}

void SoakVerdict::withinRuns(const std::function<double(QVector<long long>&)>& median) {
    // A check that costs a little more each time shows within a run: its last
    // day against its first, seconds apart in real time, so under one load.
    QHash<int, QVector<const SoakYear::Sample*>> runs;
    // The samples are taken in recorded order, and the code below relies on that for first() and
    // last(). The pointers stay good because the year is not changed here.
    for (const SoakYear::Sample& s : m_year.samples)
        if (s.idle && s.cpuNs >= 0 && !m_year.floodRuns.contains(s.run))
            runs[s.run].append(&s);
    QVector<double> ratios;
    for (const auto& samples : std::as_const(runs)) {
        QVector<long long> first, last;
        for (const SoakYear::Sample* s : samples) {
            if (s->at < samples.first()->at + 86400000)
                first.append(s->cpuNs);
            if (s->at > samples.last()->at - 86400000)
                last.append(s->cpuNs);
        }
        // Twenty samples at each end keep one slow check from deciding, and three days between the
        // ends keep the two windows from overlapping.
        if (first.size() >= 20 && last.size() >= 20 &&
            samples.last()->at - samples.first()->at >= 3 * 86400000LL)
            ratios.append(median(last) / median(first));
    }
    if (ratios.isEmpty())
        return;
    std::sort(ratios.begin(), ratios.end());
    const double mid = ratios[ratios.size() / 2];
    m_figures << QStringLiteral("CPU per check that fetched nothing, a run's last day against its first: %1 "
                                "(median of %2 runs; %3 to %4)")
                     .arg(mid, 0, 'f', 3)
                     .arg(ratios.size())
                     .arg(ratios.first(), 0, 'f', 3)
                     .arg(ratios.last(), 0, 'f', 3);
    // With fewer than 8 runs the figure is printed but not judged. A median ratio of 1.12 fails
    // over 9 runs and passes over 7.
    if (ratios.size() >= 8 && mid > 1.10)
        fail(QStringLiteral("cpu"),
             QStringLiteral("a check that fetches nothing costs %1 times as much CPU time at "
                            "the end of a run as at its start (median of %2 runs)")
                 .arg(mid, 0, 'f', 3)
                 .arg(ratios.size()));
}

// Checks each recorded reading of the state file by itself and keeps the largest figures for the
// report.
void SoakVerdict::stateFile() {
    qsizetype maxIds = 0, maxBytes = 0;
    for (const SoakYear::StateCheck& c : m_year.states) {
        maxIds = std::max(maxIds, c.maxIds);
        maxBytes = std::max(maxBytes, c.bytes);
        // The bounds themselves still pass: 100000 ids are right, 100001 are not. The figure line
        // below spells both bounds out as text, so a new bound has to be changed there too.
        if (c.bytes > 8 * 1024 * 1024 || c.maxIds > 100000 || !c.modesRight || !c.wellFormed)
            fail(QStringLiteral("state"),
                 SoakYear::when(c.at) +
                     QStringLiteral(": %1 bytes, %2 ids in one account, modes %3, "
                                    "form %4")
                         .arg(c.bytes)
                         .arg(c.maxIds)
                         .arg(c.modesRight ? "right" : "WRONG", c.wellFormed ? "right" : "WRONG"));
    }
    m_figures << QStringLiteral(
                     "state file: read %1 times, at most %2 ids in one account (bound 100000), at most "
                     "%3 bytes (bound 8388608)")
                     .arg(m_year.states.size())
                     .arg(maxIds)
                     .arg(maxBytes);
}
