#include "SleepWatch.h"

#include <QDBusConnection>

SleepWatch::SleepWatch(QObject* parent) : QObject(parent) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return;
    // No sender filter: naming the service would make Qt look its owner up
    // with a blocking call. Only logind may send on its path and interface.
    bus.connect(QString(), QStringLiteral("/org/freedesktop/login1"),
                QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                SLOT(onPrepareForSleep(bool)));
}

void SleepWatch::onPrepareForSleep(bool start) {
    if (start == m_sleeping)
        return;
    m_sleeping = start;
    if (start)
        emit sleeping();
    else
        emit woke();
}
