#pragma once

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <functional>

// Asks the bus, without waiting, whether a service owns name; answer(false)
// also when the bus cannot tell. answer runs in context's thread, and not at
// all once context is gone.
inline void askNameHasOwner(QDBusConnection bus, const QString& name, QObject* context,
                            std::function<void(bool)> answer) {
    auto* ask = new QDBusPendingCallWatcher(bus.interface()->asyncCall(QStringLiteral("NameHasOwner"), name),
                                            context);
    QObject::connect(ask, &QDBusPendingCallWatcher::finished, context,
                     [answer = std::move(answer)](QDBusPendingCallWatcher* w) {
                         w->deleteLater();
                         const QDBusPendingReply<bool> reply = *w;
                         answer(reply.isValid() && reply.value());
                     });
}
