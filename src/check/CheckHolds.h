#pragma once

#include <QObject>
#include <QTime>

class Checker;
class QTimer;

// When the continuous mode holds its checks: while the machine sleeps and
// while the network is gone (unless the server is on a loopback address).
// The desktop's watches tell it what happens; it decides what that means
// for the schedule and for a check under way.
class CheckHolds : public QObject {
    Q_OBJECT
public:
    explicit CheckHolds(Checker* checker);

    // The machine is about to sleep: a check under way is given up quietly
    // (the connection would fail as the machine goes down).
    void sleeping();
    // It woke: a check is asked for when a quarter hour began during the sleep.
    void woke();
    // What the network is; known: the first word on it (then a start's first
    // check may follow, checkAtStart).
    void networkKnown(bool reachable, bool checkAtStart);
    // Gone: a scheduled check under way is given up and run again once it
    // is back (and stayed back for ReconnectSettleMs).
    void networkChanged(bool reachable);

    bool isSleeping() const { return m_sleeping; }
    bool isOffline() const { return !m_reachable; }
    // The network is gone and the account's server is not on this machine.
    bool holdsForNetwork() const;

    // How long the network must stay back before held checks go on.
    static constexpr int ReconnectSettleMs = 2000;

    // A server on a loopback address is reached whatever the network does.
    static bool isLoopbackHost(const QString& host);

private:
    void update();
    bool serverIsLoopback() const;

    Checker* m_checker;
    QTimer* m_settle; // the network is back: runs out once it stayed
    bool m_sleeping = false;
    bool m_reachable = true;
    qint64 m_sleptAt = 0; // ms since the epoch
    QTime m_sleptAtTime;  // by the schedule's clock
};
