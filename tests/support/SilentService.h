#pragma once

// A D-Bus service for tests that takes its name and never answers anything:
// a tray watcher or a notification service that hangs. It sits on a
// connection of its own in the test's thread, so it sees a call only while
// that thread runs its event loop: a call it received proves the caller did
// not wait for the answer.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QString>

class SilentService : public QDBusVirtualObject {
public:
    SilentService(const QString& service, const QString& path)
        : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                              QStringLiteral("quillmere-test-silent-") + service)),
          m_service(service), m_path(path) {}
    ~SilentService() override {
        m_bus.unregisterService(m_service);
        m_bus.unregisterObject(m_path);
        QDBusConnection::disconnectFromBus(m_bus.name());
    }
    bool start() { return m_bus.registerVirtualObject(m_path, this) && m_bus.registerService(m_service); }
    QString introspect(const QString&) const override { return QString(); }
    // Taken, and left unanswered.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        members << message.member();
        return true;
    }
    QStringList members; // of the calls received, in order

private:
    QDBusConnection m_bus;
    QString m_service;
    QString m_path;
};
