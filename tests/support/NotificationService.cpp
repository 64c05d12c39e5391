/*
 * Plays the desktop's notification service on the session bus, so a test can see what a client
 * sends and act as the user. After start() has exported the object and taken the name, Notify
 * calls collect in calls, while invokeAction() and closeNotification() send signals back. Calls
 * are answered in the thread this object lives in, so its event loop must turn, which flush() sees
 * to while it waits.
 */
#include "NotificationService.h"

#include "BusPublish.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QSignalSpy>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kConnectionName = QStringLiteral("quillmere-test-notification-service");

} // namespace

NotificationService::NotificationService()
    : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnectionName)) {}

NotificationService::~NotificationService() {
    stop();
    QDBusConnection::disconnectFromBus(kConnectionName);
}

bool NotificationService::start() {
    if (!m_bus.isConnected()) {
        m_error = QStringLiteral("no session bus: ") + m_bus.lastError().message();
        return false;
    }
    // An empty string from publishOnBus means success, so m_error doubles as the result and a good
    // start clears an earlier failure.
    m_error = publishOnBus(m_bus, this, kPath, kService,
                           QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals);
    m_registered = m_error.isEmpty();
    return m_registered;
}

void NotificationService::stop() {
    // The destructor calls stop() as well, so a second call must find nothing left to undo.
    if (!m_registered)
        return;
    m_bus.unregisterService(kService);
    m_bus.unregisterObject(kPath);
    m_registered = false;
}

void NotificationService::invokeAction(uint id, const QString& action) {
    emit ActionInvoked(id, action);
}

void NotificationService::closeNotification(uint id, uint reason) {
    emit NotificationClosed(id, reason);
}

bool NotificationService::flush(const QDBusConnection& client) {
    // Messages from one connection reach the service, and the answers come
    // back, in the order they were sent; so this call's answer comes last.
    // Twice: a call the client makes on an answer is out before the second round.
    for (int round = 0; round < 2; ++round) {
        const QDBusMessage call =
            QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("GetServerInformation"));
        QDBusPendingCallWatcher watcher(client.asyncCall(call));
        QSignalSpy done(&watcher, &QDBusPendingCallWatcher::finished);
        // A call answered already still reports through the event loop, after the earlier ones.
        if (!done.wait(10000))
            return false;
    }
    return true;
}

uint NotificationService::Notify(const QString& app_name, uint replaces_id, const QString& app_icon,
                                 const QString& summary, const QString& body, const QStringList& actions,
                                 const QVariantMap& hints, int expire_timeout) {
    if (failNotify) {
        // This error is the whole reply: Qt does not send the 0 returned below. A refused call is
        // not recorded and uses up no id.
        sendErrorReply(QDBusError::Failed, QStringLiteral("refused by the test"));
        return 0;
    }
    // A replacement keeps its id and leaves the counter alone: a new one, one replacing 1 and
    // another new one are answered 1, 1 and 2.
    const uint id = replaces_id != 0 ? replaces_id : ++m_lastId;
    calls.append({app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout, id});
    return id;
}

QStringList NotificationService::GetCapabilities() {
    ++capabilityCalls;
    return capabilities;
}

void NotificationService::CloseNotification(uint id) {
    // Emitted inside the slot, so the signal leaves before the call's own reply. The id is not
    // checked against those given out.
    emit NotificationClosed(id, 3);
}

// Qt sends the return value first and the non-const reference parameters after it, so one reply
// carries four strings.
QString NotificationService::GetServerInformation(QString& vendor, QString& version, QString& spec_version) {
    vendor = QStringLiteral("Quillmere tests");
    version = QStringLiteral("1");
    spec_version = QStringLiteral("1.2");
    return QStringLiteral("recording-notification-service");
}
