#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>

class SoakYear;

// The invariants, checked once the year is over, and the figures printed
// with the seed. Each broken invariant is one line naming the simulated time.
class SoakVerdict {
public:
    // tolerated: kinds of fault reported but not counted as broken
    // ("stopped": checking stopped and the driver restarted the program;
    // "stacked": a box opened over another box).
    SoakVerdict(const SoakYear& year, const QSet<QString>& tolerated);

    bool clean() const { return m_broken.isEmpty(); }
    // The report: figures, faults met, broken invariants, and how to replay.
    QString report(const QString& replay) const;

private:
    void announcements();
    void boxes();
    void memoryAndCpu();
    void withinRuns(const std::function<double(QVector<long long>&)>& median);
    void stateFile();
    void fail(const QString& kind, const QString& line);

    const SoakYear& m_year;
    QSet<QString> m_tolerated;
    QStringList m_broken;  // invariants broken
    QStringList m_met;     // faults met but tolerated
    QStringList m_figures; // lines of figures
    int m_expectedAnnounced = 0;
    int m_announced = 0;
    int m_missed = 0;
    int m_twice = 0;
    int m_boundAgain = 0; // announced again after the id bound let go of them
};
