/*
 * Publishes fake login1 and NetworkManager objects on the system bus, so a test can announce sleep
 * and network changes. Both objects share one bus connection and live in a thread of their own,
 * which answers property reads even while the test's thread is blocked. The start methods create
 * an object and hand it to publish(); after that, changes are made by running code in that thread.
 * prepareForSleep() and setConnected() wait until it has run, whereas flood() returns at once and
 * reports its end through m_floodDone.
 */
#include "SystemServices.h"

#include "BusPublish.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QElapsedTimer>
#include <QSignalSpy>

#include <atomic>

namespace {

const QString kConnectionName = QStringLiteral("quillmere-test-system-services");
const QString kLogin1Path = QStringLiteral("/org/freedesktop/login1");
const QString kNmPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString kNmInterface = QStringLiteral("org.freedesktop.NetworkManager");

// NetworkManager's NMState and NMConnectivityState values.
constexpr uint kStateDisconnected = 20;
constexpr uint kStateConnectedGlobal = 70;
constexpr uint kConnectivityNone = 1;
constexpr uint kConnectivityFull = 4;

} // namespace

class FakeLogin1 : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
signals:
    void PrepareForSleep(bool start);
};

class FakeNetworkManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager")
    Q_PROPERTY(uint State READ State)
    Q_PROPERTY(uint Connectivity READ Connectivity)
    Q_PROPERTY(QDBusObjectPath PrimaryConnection READ PrimaryConnection)
    Q_PROPERTY(uint Metered READ Metered)
public:
    explicit FakeNetworkManager(QDBusConnection bus) : m_bus(std::move(bus)) {}
    uint State() const { return m_connected ? kStateConnectedGlobal : kStateDisconnected; }
    uint Connectivity() const { return m_connected ? kConnectivityFull : kConnectivityNone; }
    // The path "/" is NetworkManager's way of naming no object; it stays the same whether
    // connected or not.
    QDBusObjectPath PrimaryConnection() const { return QDBusObjectPath(QStringLiteral("/")); }
    uint Metered() const { return 0; }

    void setConnected(bool connected) {
        // Must come first, since State() and Connectivity() below derive their values from it:
        // false gives 20 and 1, true gives 70 and 4.
        m_connected = connected;
        emit StateChanged(State());
        // Qt does not announce changed properties by itself, so the standard signal is built by
        // hand. Its arguments are the interface, the new values and the names of properties
        // invalidated without a value, here none.
        QDBusMessage changed = QDBusMessage::createSignal(
            kNmPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"));
        changed << kNmInterface
                << QVariantMap{{QStringLiteral("State"), State()},
                               {QStringLiteral("Connectivity"), Connectivity()}}
                << QStringList();
        m_bus.send(changed);
    }

signals:
    void StateChanged(uint state);

private:
    QDBusConnection m_bus;
    std::atomic<bool> m_connected = true;
};

SystemServices::SystemServices()
    : m_bus(QDBusConnection::connectToBus(QDBusConnection::SystemBus, kConnectionName)) {
    m_thread.start();
}

SystemServices::~SystemServices() {
    // The names go first, so that clients see the services leave before the objects vanish.
    m_bus.unregisterService(QStringLiteral("org.freedesktop.login1"));
    m_bus.unregisterService(kNmInterface);
    m_bus.unregisterObject(kLogin1Path);
    m_bus.unregisterObject(kNmPath);
    m_thread.quit();
    // Only once the thread has ended may the objects living in it be deleted from here. A flood
    // still running is finished first, as quit() takes effect when control returns to the event
    // loop.
    m_thread.wait();
    delete m_login1;
    delete m_networkManager;
    QDBusConnection::disconnectFromBus(kConnectionName);
}

bool SystemServices::publish(QObject* object, const QString& path, const QString& service) {
    if (!m_bus.isConnected()) {
        m_error = QStringLiteral("no system bus: ") + m_bus.lastError().message();
        return false;
    }
    // Qt lets an object be moved only from the thread it lives in and only if it has no parent, so
    // it must come here freshly made.
    object->moveToThread(&m_thread);
    bool done = false;
    // Registered from its own thread, which then answers its calls.
    QMetaObject::invokeMethod(
        object,
        [&] {
            // Capturing the locals by reference works because the blocking call keeps this frame
            // alive until the lambda has returned.
            m_error = publishOnBus(m_bus, object, path, service,
                                   QDBusConnection::ExportAllSignals | QDBusConnection::ExportAllProperties);
            done = m_error.isEmpty();
        },
        Qt::BlockingQueuedConnection);
    return done;
}

bool SystemServices::startLogin1() {
    m_login1 = new FakeLogin1;
    return publish(m_login1, kLogin1Path, QStringLiteral("org.freedesktop.login1"));
}

bool SystemServices::startNetworkManager(bool connected) {
    m_networkManager = new FakeNetworkManager(m_bus);
    // Set before publishing, so that the first client to read the properties already finds the
    // wanted state.
    m_networkManager->setConnected(connected);
    return publish(m_networkManager, kNmPath, kNmInterface);
}

void SystemServices::prepareForSleep(bool sleeping) {
    // Needs a successful startLogin1() before it. Called from the object's own thread, the
    // blocking connection would deadlock.
    QMetaObject::invokeMethod(
        m_login1, [this, sleeping] { emit m_login1->PrepareForSleep(sleeping); },
        Qt::BlockingQueuedConnection);
}

void SystemServices::setConnected(bool connected) {
    QMetaObject::invokeMethod(
        m_networkManager, [this, connected] { m_networkManager->setConnected(connected); },
        Qt::BlockingQueuedConnection);
}

void SystemServices::flood(Flood kind, int changes, int perSecond) {
    // Cleared before the work is queued; cleared afterwards, it could wipe out the end mark of a
    // short flood.
    m_floodDone = false;
    // Queued on m_networkManager for either kind, so a Sleep flood needs both services started.
    // Values are captured by copy because this method returns before the lambda runs. Until the
    // loop ends, the thread answers no calls, and setConnected() or prepareForSleep() would wait
    // for it.
    QMetaObject::invokeMethod(
        m_networkManager,
        [this, kind, changes, perSecond] {
            QElapsedTimer clock;
            clock.start();
            // Counting from the end makes the last change a return whatever the number: 4 changes
            // go away, back, away, back, and 3 go back, away, back.
            for (int i = 0; i < changes; ++i) {
                // Odd from the end: gone (asleep); the last one back (awake).
                const bool away = (changes - 1 - i) % 2 == 1;
                if (kind == Flood::Sleep)
                    emit m_login1->PrepareForSleep(away);
                else
                    m_networkManager->setConnected(!away);
                // No faster than perSecond: wait for this one's share of the time.
                const qint64 due = qint64(i + 1) * 1000 / perSecond;
                // Due times count from the start, so a late change is followed without sleep until
                // the pace is caught up. At 200 per second, change i = 0 is due at 5 ms and i = 9
                // at 50 ms. perSecond must not be 0.
                if (const qint64 early = due - clock.elapsed(); early > 0)
                    QThread::msleep(early);
            }
            m_floodDone = true;
        },
        Qt::QueuedConnection);
}

bool SystemServices::flush(const QDBusConnection& client) {
    // A round trip to the bus: the signals sent before it reach client first.
    const QDBusMessage ping = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
    QDBusPendingCallWatcher watcher(client.asyncCall(ping));
    QSignalSpy done(&watcher, &QDBusPendingCallWatcher::finished);
    // The wait runs the event loop, so signals for this thread can be delivered meanwhile. A
    // queued flood is not waited for; m_floodDone tells when that has ended.
    return done.wait(10000);
}

#include "SystemServices.moc"
