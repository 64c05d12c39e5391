#pragma once

#include <QObject>
#include <QTime>
#include <functional>

class QTimer;

// The continuous mode's schedule: a 240 ms timer that asks for a check when
// the clock's minute is 0, 15, 30 or 45, at most once per matching minute.
class CheckSchedule : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<QTime()>;
    explicit CheckSchedule(Clock clock = {}, QObject* parent = nullptr);

    QTimer* timer() const; // objectName "tmrChk"
    void enable();         // timer on; starts no check by itself
    void disable();        // timer off
    bool isEnabled() const;

    // One tick's work, also called by the timer.
    void tick();

signals:
    void checkDue();

private:
    Clock m_clock;
    QTimer* tmrChk;
    int m_lastDue = -1; // hour * 60 + minute of the last checkDue, -1 for none
};
