#pragma once

#include <QObject>
#include <QTime>
#include <functional>

class QTimer;

// The continuous mode's schedule: asks for a check when the clock's minute is
// 0, 15, 30 or 45, at most once per matching minute. The timer does not tick
// every 240 ms while it waits: each tick sets it to the start of the next
// quarter hour, or to CoarseMs when that is sooner, so an idle program wakes
// a few times a minute and still catches a clock that was set or a machine
// that woke from sleep within the matching minute.
class CheckSchedule : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<QTime()>;
    // What the user chose: one check now, a check every quarter hour, or none;
    // in the order of the window's option buttons.
    enum class Mode { Once, Continuous, Stopped };
    explicit CheckSchedule(Clock clock = {}, QObject* parent = nullptr);

    // Longest wait between two looks at the clock.
    static constexpr int CoarseMs = 30 * 1000;

    QTimer* timer() const; // objectName "tmrChk"; 240 ms while off
    void enable();         // timer on; starts no check by itself
    void disable();        // timer off
    bool isEnabled() const;
    // The time of day by the schedule's clock.
    QTime now() const { return m_clock(); }

    // The start of the quarter hour after `now` (the next check's time).
    static QTime nextQuarter(const QTime& now);

    // One tick's work, also called by the timer.
    void tick();

    // While held (asleep, no network) a check that falls due is not asked
    // for; one check is asked for when the hold ends, however many fell due.
    void setHeld(bool held);
    bool isHeld() const { return m_held; }
    // Asks for a check now, or when the hold ends; only while enabled.
    void requestCheck();

signals:
    void checkDue();

private:
    // The wait until the next look at the clock after one at `now`.
    int nextInterval(const QTime& now) const;

    Clock m_clock;
    QTimer* tmrChk;
    int m_lastDue = -1; // hour * 60 + minute of the last checkDue, -1 for none
    bool m_held = false;
    bool m_missed = false; // a check fell due while held
};
