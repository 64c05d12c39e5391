#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>

class FakeLogin1;
class FakeNetworkManager;

// Stand-ins for logind and NetworkManager on the private system bus of
// with-system-bus.sh, speaking the parts of their interfaces the program
// uses. They answer from a thread of their own, since Qt's network backend
// reads NetworkManager with blocking calls.
class SystemServices : public QObject {
    Q_OBJECT
public:
    SystemServices();
    ~SystemServices() override;

    // Takes the names; false (with the reason in errorString()) when it cannot.
    bool startLogin1();
    bool startNetworkManager(bool connected);
    QString errorString() const { return m_error; }

    // logind's PrepareForSleep(true) or (false).
    void prepareForSleep(bool sleeping);
    // NetworkManager's state and connectivity change, with its signals.
    void setConnected(bool connected);

    // A flood from the services' thread: `changes` signals of sleep and wake
    // (or of network gone and back), alternating, the last one awake (or
    // connected), at most perSecond of them a second. Returns at once;
    // floodDone() tells when the last was sent.
    enum class Flood { Sleep, Network };
    void flood(Flood kind, int changes, int perSecond);
    bool floodDone() const { return m_floodDone; }

    // Returns true once everything this side sent has gone past the bus and
    // been handed out to `client` in this process.
    static bool flush(const QDBusConnection& client = QDBusConnection::systemBus());

private:
    bool publish(QObject* object, const QString& path, const QString& service);

    QDBusConnection m_bus;
    QThread m_thread;
    FakeLogin1* m_login1 = nullptr;
    FakeNetworkManager* m_networkManager = nullptr;
    QString m_error;
    std::atomic<bool> m_floodDone{true};
};
