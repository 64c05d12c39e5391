#include "mail/CheckSchedule.h"

#include <QTimer>

namespace {

constexpr int kTickMs = 240;

bool isCheckMinute(int minute) {
    return minute == 0 || minute == 15 || minute == 30 || minute == 45;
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
    tmrChk->start();
}

void CheckSchedule::disable() {
    tmrChk->stop();
}

bool CheckSchedule::isEnabled() const {
    return tmrChk->isActive();
}

void CheckSchedule::tick() {
    if (!tmrChk->isActive())
        return;
    const QTime now = m_clock();
    if (!now.isValid() || !isCheckMinute(now.minute())) {
        // Forgetting the last due here lets the same hour:minute of a later day fire again.
        m_lastDue = -1;
        return;
    }
    // A check abandons the one under way, so a matching minute starts one check, not 250.
    const int due = now.hour() * 60 + now.minute();
    if (due == m_lastDue)
        return;
    m_lastDue = due;
    emit checkDue();
}
