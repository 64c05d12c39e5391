#pragma once

#include "message/CMessages.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

class QWidget;

// Tells the desktop about newly listed mail through the notification service
// of the session bus (org.freedesktop.Notifications). Best effort: without a
// service, or on any D-Bus error, nothing is shown and nothing else changes.
// The session bus is first touched by the first notification.
class NewMailNotifier : public QObject {
    Q_OBJECT
public:
    struct Mail {
        QString from;
        QString subject;
    };

    // window: raised and activated when the user clicks the notification.
    explicit NewMailNotifier(QWidget* window);

    // One notification for these messages, oldest first. It takes the place
    // of the previous one rather than stacking beside it.
    void notify(const QList<Mail>& mails);
    // The same for fetched messages, their sender and subject decoded (only
    // those the notification shows are decoded).
    void notify(const QList<CMessages::Ptr>& messages);

    // A message's decoded sender and subject, marked as the list marks them.
    static Mail mailOf(const CMessage& message);
    // The program icon as the image-data hint's (iiibiiay) value.
    static QVariant iconImageData();

    static QString summary(qsizetype count);
    // One line per message, the newest last; markup characters escaped.
    static QString body(const QList<Mail>& mails);

signals:
    // Mail was announced: count messages, whether or not a service showed them.
    void announced(int count);

private slots:
    void onActionInvoked(uint id, const QString& action);
    void onNotificationClosed(uint id, uint reason);

private:
    bool subscribe();
    void send();

    QPointer<QWidget> m_window;
    bool m_subscribed = false;
    bool m_inFlight = false;
    bool m_queued = false; // m_summary and m_body wait to be sent
    QString m_summary;
    QString m_body;
    QVariant m_iconData;
    uint m_id = 0; // the notification on screen, 0 for none
};
