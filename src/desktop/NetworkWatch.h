#pragma once

#include <QObject>

// Whether the network is there, from NetworkManager through Qt's network
// information. Reachable unless NetworkManager says it is disconnected: with
// no system bus, no NetworkManager or no backend, checks go on as always.
// Qt's backend reads NetworkManager with blocking calls when it loads, so it
// is loaded only once NetworkManager is known to be on the bus.
class NetworkWatch : public QObject {
    Q_OBJECT
public:
    explicit NetworkWatch(QObject* parent = nullptr);

    bool isReachable() const { return m_reachable; }
    // Whether it is settled what the network is (the backend loaded or not to be had).
    bool isReady() const { return m_ready; }

signals:
    void ready();
    void reachableChanged(bool reachable);

private:
    void load();
    void settle();

    bool m_reachable = true;
    bool m_ready = false;
};
