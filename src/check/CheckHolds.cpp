#include "check/CheckHolds.h"

#include "check/Checker.h"
#include "mail/ServerAddress.h"

#include <QDateTime>
#include <QHostAddress>
#include <QTimer>

CheckHolds::CheckHolds(Checker* checker) : QObject(checker), m_checker(checker), m_settle(new QTimer(this)) {
    // Loaded, given or signed in: whether it is held follows its server.
    connect(checker, &Checker::accountChanged, this, &CheckHolds::update);
    m_settle->setSingleShot(true);
    m_settle->setInterval(ReconnectSettleMs);
    connect(m_settle, &QTimer::timeout, this, [this] {
        m_reachable = true;
        update();
    });
}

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
    m_settle->stop();
    m_reachable = reachable;
    update();
    if (checkAtStart)
        m_checker->schedule()->requestCheck();
}

void CheckHolds::networkChanged(bool reachable) {
    if (reachable) {
        // Back: held a little longer, as a network that comes and goes
        // would otherwise start (and give up) a check at every coming.
        if (!m_reachable)
            m_settle->start();
        return;
    }
    m_settle->stop();
    m_reachable = false;
    // Held first, so that the check asked for again waits for the network.
    update();
    CheckSchedule* schedule = m_checker->schedule();
    // Gone under a running scheduled check: it is run again once the network is back.
    if (!serverIsLoopback() && schedule->isEnabled() && m_checker->abandonCheck())
        schedule->requestCheck();
}

bool CheckHolds::holdsForNetwork() const {
    return !m_reachable && !serverIsLoopback();
}

void CheckHolds::update() {
    m_checker->schedule()->setHeld(m_sleeping || holdsForNetwork());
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
