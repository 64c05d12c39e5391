#include "check/CheckSchedule.h"

#include <QTimer>
#include <algorithm>

namespace {

// The interval the timer has while the mode is off, and the wait before the
// check of a matching minute that is already under way when the mode starts.
constexpr int kTickMs = 240;
constexpr int kQuarterMs = 15 * 60 * 1000;

bool isCheckMinute(int minute) {
    return minute == 0 || minute == 15 || minute == 30 || minute == 45;
}

int dueOf(const QTime& now) {
    return now.hour() * 60 + now.minute();
}

} // namespace

CheckSchedule::CheckSchedule(Clock clock, QObject* parent)
    : QObject(parent), m_clock(clock ? std::move(clock) : Clock([] { return QTime::currentTime(); })),
      tmrChk(new QTimer(this)) {
    tmrChk->setObjectName(QStringLiteral("tmrChk"));
    tmrChk->setInterval(kTickMs);
    connect(tmrChk, &QTimer::timeout, this, &CheckSchedule::tick);
}

QTimer* CheckSchedule::timer() const {
    return tmrChk;
}

void CheckSchedule::enable() {
    tmrChk->start(nextInterval(m_clock()));
}

void CheckSchedule::disable() {
    m_missed = false;
    tmrChk->stop();
    tmrChk->setInterval(kTickMs);
}

bool CheckSchedule::isEnabled() const {
    return tmrChk->isActive();
}

int CheckSchedule::nextInterval(const QTime& now) const {
    if (!now.isValid())
        return CoarseMs;
    if (isCheckMinute(now.minute()) && dueOf(now) != m_lastDue)
        return kTickMs;
    // To the start of the next quarter hour, but no longer than the coarse
    // look, which notices a changed clock or a resume from sleep in time.
    const int toNextQuarter = kQuarterMs - now.msecsSinceStartOfDay() % kQuarterMs;
    return std::clamp(toNextQuarter, 1, CoarseMs);
}

QTime CheckSchedule::nextQuarter(const QTime& now) {
    if (!now.isValid())
        return QTime();
    const int next = (now.msecsSinceStartOfDay() / kQuarterMs + 1) * kQuarterMs;
    return QTime::fromMSecsSinceStartOfDay(next % (24 * 60 * 60 * 1000));
}

void CheckSchedule::tick() {
    if (!tmrChk->isActive())
        return;
    const QTime now = m_clock();
    if (!now.isValid() || !isCheckMinute(now.minute())) {
        // Forgetting the last due here lets the same hour:minute of a later day fire again.
        m_lastDue = -1;
    } else if (dueOf(now) != m_lastDue) {
        // A check abandons the one under way, so a matching minute starts one check, not 250.
        m_lastDue = dueOf(now);
        if (m_held)
            m_missed = true;
        else
            emit checkDue();
    }
    // A handler of checkDue may have turned the mode off.
    if (tmrChk->isActive())
        tmrChk->start(nextInterval(now));
}

void CheckSchedule::setHeld(bool held) {
    m_held = held;
    if (held || !m_missed || !tmrChk->isActive())
        return;
    m_missed = false;
    emit checkDue();
}

void CheckSchedule::requestCheck() {
    if (!tmrChk->isActive())
        return;
    if (m_held) {
        m_missed = true;
        return;
    }
    // The matching minute's own tick would start it again.
    const QTime now = m_clock();
    if (now.isValid() && isCheckMinute(now.minute()))
        m_lastDue = dueOf(now);
    emit checkDue();
}
