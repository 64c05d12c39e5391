#pragma once

// A test's stand-in for a daemon on its private bus: the object at path, then
// the daemon's name. Empty when both are taken, else why not; on failure the
// object does not stay registered.
#include <QDBusConnection>
#include <QDBusError>
#include <QString>

inline QString publishOnBus(QDBusConnection& bus, QObject* object, const QString& path,
                            const QString& service, QDBusConnection::RegisterOptions options) {
    if (!bus.registerObject(path, object, options))
        return QStringLiteral("cannot register %1: %2").arg(path, bus.lastError().message());
    if (!bus.registerService(service)) {
        const QString error = QStringLiteral("cannot own %1: %2").arg(service, bus.lastError().message());
        bus.unregisterObject(path);
        return error;
    }
    return {};
}
