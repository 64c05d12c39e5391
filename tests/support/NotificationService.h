#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

// A desktop notification service for tests: owns org.freedesktop.Notifications
// on the session bus through a connection of its own, records every Notify
// call, and sends the service's signals when asked. Run the test on a private
// bus (with-session-bus.sh).
class NotificationService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
        uint id = 0; // what the call was answered with
    };

    NotificationService();
    ~NotificationService() override;

    // Takes the name; false (with the reason in errorString()) when it cannot.
    bool start();
    void stop();
    QString errorString() const { return m_error; }

    // The user clicked the notification (action "default") or one of its buttons.
    void invokeAction(uint id, const QString& action);
    // The notification went: 1 expired, 2 dismissed by the user, 3 closed by a call.
    void closeNotification(uint id, uint reason);

    // Returns true once everything `client` sent before this call has reached
    // the service (or, with no service on the bus, has been answered by the
    // bus) and the answers have been handed out in this process, and so has
    // what the client sent in answer to those answers (a Notify after its
    // GetCapabilities).
    static bool flush(const QDBusConnection& client = QDBusConnection::sessionBus());

    QList<Call> calls;
    bool failNotify = false; // answer Notify with a D-Bus error
    // What GetCapabilities answers: a desktop's usual service by default.
    QStringList capabilities{QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("body-markup"),
                             QStringLiteral("sound")};
    int capabilityCalls = 0;

public slots:
    uint Notify(const QString& app_name, uint replaces_id, const QString& app_icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints,
                int expire_timeout);
    QStringList GetCapabilities();
    void CloseNotification(uint id);
    QString GetServerInformation(QString& vendor, QString& version, QString& spec_version);

signals:
    void NotificationClosed(uint id, uint reason);
    void ActionInvoked(uint id, const QString& action_key);

private:
    QDBusConnection m_bus;
    QString m_error;
    uint m_lastId = 0;
    bool m_registered = false;
};
