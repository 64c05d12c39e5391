#include "check/CheckHolds.h"

#include "check/Checker.h"
#include "mail/ServerAddress.h"

#include <QDateTime>
#include <QHostAddress>

CheckHolds::CheckHolds(Checker* checker) : QObject(checker), m_checker(checker) {}

void CheckHolds::sleeping() {
    m_sleeping = true;
    m_sleptAt = QDateTime::currentMSecsSinceEpoch();
    m_sleptAtTime = m_checker->schedule()->now();
    m_checker->abandonCheck();
    update();
}

void CheckHolds::woke() {
    m_sleeping = false;
    // A quarter hour began during the sleep: by the time of day, or a sleep
    // long enough to come back to the same quarter of another day.
    constexpr int quarterMs = 15 * 60 * 1000;
    const QTime now = m_checker->schedule()->now();
    if (QDateTime::currentMSecsSinceEpoch() - m_sleptAt >= quarterMs || !now.isValid() ||
        !m_sleptAtTime.isValid() ||
        now.msecsSinceStartOfDay() / quarterMs != m_sleptAtTime.msecsSinceStartOfDay() / quarterMs)
        m_checker->schedule()->requestCheck(); // held until the network is back
    update();
}

void CheckHolds::networkKnown(bool reachable, bool checkAtStart) {
    m_reachable = reachable;
    update();
    if (checkAtStart)
        m_checker->schedule()->requestCheck();
}

void CheckHolds::networkChanged(bool reachable) {
    m_reachable = reachable;
    CheckSchedule* schedule = m_checker->schedule();
    // Gone under a running scheduled check: it is run again once the network is back.
    if (!reachable && !serverIsLoopback() && schedule->isEnabled() && m_checker->abandonCheck())
        schedule->requestCheck();
    update();
}

void CheckHolds::update() {
    const bool offline = !m_reachable && !serverIsLoopback();
    m_checker->schedule()->setHeld(m_sleeping || offline);
}

bool CheckHolds::serverIsLoopback() const {
    ServerAddress server;
    return m_checker->accountServer(&server) && isLoopbackHost(server.host);
}

bool CheckHolds::isLoopbackHost(const QString& host) {
    QString name = host.toLower();
    if (name.endsWith(u'.'))
        name.chop(1);
    if (name == QLatin1String("localhost") || name.endsWith(QLatin1String(".localhost")))
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}
