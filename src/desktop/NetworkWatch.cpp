/*
 * Learns at start whether NetworkManager can be consulted and then follows its reachability. The
 * constructor asks the bus, load hooks up Qt's backend if the name has an owner, and settle
 * announces ready once, whichever way it went.
 */
#include "NetworkWatch.h"

#include "NameOwner.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QNetworkInformation>
#include <QTimer>

NetworkWatch::NetworkWatch(QObject* parent) : QObject(parent) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected() || !bus.interface()) {
        // Deferred to the event loop, since nobody can be connected to ready inside the
        // constructor.
        QTimer::singleShot(0, this, &NetworkWatch::settle);
        return;
    }
    askNameHasOwner(bus, QStringLiteral("org.freedesktop.NetworkManager"), this, [this](bool owned) {
        if (owned)
            load();
        settle();
    });
}

void NetworkWatch::load() {
    if (!QNetworkInformation::instance() &&
        !QNetworkInformation::loadBackendByName(QStringLiteral("networkmanager")))
        return;
    QNetworkInformation* info = QNetworkInformation::instance();
    if (!info || !info->supports(QNetworkInformation::Feature::Reachability))
        return;
    const auto update = [this](QNetworkInformation::Reachability reachability) {
        // Unknown, local and site reachability all count as reachable.
        const bool reachable = reachability != QNetworkInformation::Reachability::Disconnected;
        if (reachable == m_reachable)
            return;
        m_reachable = reachable;
        emit reachableChanged(reachable);
    };
    connect(info, &QNetworkInformation::reachabilityChanged, this, update);
    // Set without a signal: settle follows, and listeners can read the state on ready.
    m_reachable = info->reachability() != QNetworkInformation::Reachability::Disconnected;
}

void NetworkWatch::settle() {
    m_ready = true;
    emit ready();
}
