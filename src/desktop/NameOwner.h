#pragma once

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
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

// Asks the tray's watcher, without waiting and for at most timeoutMs, whether
// a panel is there: answer(true) only when it answered so. Qt asks the same
// with a blocking call once a tray icon is made, so a watcher that does not
// answer this would freeze the program there.
inline void askWatcherAnswers(QDBusConnection bus, QObject* context, std::function<void(bool)> answer,
                              int timeoutMs = 5000) {
    QDBusMessage get = QDBusMessage::createMethodCall(
        QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierWatcher")
        << QStringLiteral("IsStatusNotifierHostRegistered");
    auto* ask = new QDBusPendingCallWatcher(bus.asyncCall(get, timeoutMs), context);
    QObject::connect(ask, &QDBusPendingCallWatcher::finished, context,
                     [answer = std::move(answer)](QDBusPendingCallWatcher* w) {
                         w->deleteLater();
                         const QDBusPendingReply<QDBusVariant> reply = *w;
                         answer(reply.isValid() && reply.value().variant().toBool());
                     });
}
