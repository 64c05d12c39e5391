#include "NewMailNotifier.h"

#include "AppIcon.h"
#include "NotificationActions.h"
#include "TrayIcon.h"
#include "readable/ReadableView.h"
#include "text/SafeText.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QImage>
#include <QWidget>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

constexpr qsizetype kShownMails = 5;
// A header can be megabytes long; a notification line stays readable.
constexpr qsizetype kMaxField = 120;

// Servers render the body as markup, and a subject is the sender's text.
QString escaped(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'<')
            out += QStringLiteral("&lt;");
        else if (c == u'>')
            out += QStringLiteral("&gt;");
        else if (c == u'&')
            out += QStringLiteral("&amp;");
        else
            out += c;
    }
    return out;
}

// A header value as one bounded line: control characters and line breaks
// become spaces, runs of blanks one space.
QString oneLine(const QString& value) {
    QString line = value.left(4 * kMaxField);
    for (QChar& c : line)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line ||
            c.category() == QChar::Separator_Paragraph)
            c = u' ';
    line = line.simplified();
    if (line.size() > kMaxField) {
        line.truncate(kMaxField - 1);
        line += QChar(0x2026);
    }
    return escaped(line);
}

} // namespace

NewMailNotifier::NewMailNotifier(QWidget* window) : QObject(window), m_window(window) {}

QString NewMailNotifier::summary(qsizetype count) {
    return count == 1 ? QStringLiteral("1 new message") : QStringLiteral("%1 new messages").arg(count);
}

QString NewMailNotifier::body(const QList<Mail>& mails) {
    QStringList lines;
    const qsizetype first = qMax<qsizetype>(0, mails.size() - kShownMails);
    for (qsizetype i = first; i < mails.size(); ++i)
        lines << oneLine(mails[i].from) + QStringLiteral(": ") + oneLine(mails[i].subject);
    if (first > 0)
        lines << QStringLiteral("and %1 more").arg(first);
    return lines.join(u'\n');
}

NewMailNotifier::Mail NewMailNotifier::mailOf(const CMessage& message) {
    return {SafeText::cell(ReadableView::decodedAddresses(message.From())),
            SafeText::cell(ReadableView::decodedText(message.Subject()))};
}

void NewMailNotifier::notify(const QList<CMessages::Ptr>& messages) {
    // Only the newest few are shown: the others count, and stay undecoded.
    QList<Mail> mails(messages.size());
    for (qsizetype i = qMax<qsizetype>(0, messages.size() - kShownMails); i < messages.size(); ++i)
        if (messages[i])
            mails[i] = mailOf(*messages[i]);
    notify(mails);
}

QVariant NewMailNotifier::iconImageData() {
    const QImage image = appIcon().pixmap(48, 48).toImage().convertToFormat(QImage::Format_RGBA8888);
    QDBusArgument data;
    data.beginStructure();
    data << image.width() << image.height() << int(image.bytesPerLine()) << true << 8 << 4
         << QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
    data.endStructure();
    return QVariant::fromValue(data);
}

void NewMailNotifier::notify(const QList<Mail>& mails) {
    if (mails.isEmpty())
        return;
    m_summary = summary(mails.size());
    m_body = body(mails);
    m_queued = true;
    emit announced(int(mails.size()));
    if (!m_subscribed && !subscribe())
        return;
    // One call at a time, so the next knows the id it replaces.
    if (!m_inFlight)
        send();
}

bool NewMailNotifier::subscribe() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // Nobody to tell; the next new mail tries again.
        m_queued = false;
        return false;
    }
    // No sender filter: naming the service would make Qt look its owner up
    // with a blocking call. The id check is enough.
    bus.connect(QString(), kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                SLOT(onActionInvoked(uint, QString)));
    bus.connect(QString(), kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                SLOT(onNotificationClosed(uint, uint)));
    m_subscribed = true;
    return true;
}

void NewMailNotifier::send() {
    m_queued = false;
    m_inFlight = true;
    // Asked each time: the service may have been replaced by another since.
    const QDBusMessage ask =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
    // Bounded: a service that never answers gets the notification without its buttons.
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(ask, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QStringList> reply = *w;
        sendWith(reply.isError() ? QStringList() : reply.value());
    });
}

void NewMailNotifier::sendWith(const QStringList& capabilities) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // The icon itself too: a server that cannot find it by name still shows it.
    if (!m_iconData.isValid())
        m_iconData = iconImageData();
    QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("quillmere")},
                      {QStringLiteral("category"), QStringLiteral("email.arrived")},
                      {QStringLiteral("image-data"), m_iconData}};
    m_sound.addHints(hints, capabilities);
    m_sound.playUnlessServiceCan(capabilities);
    const QStringList actions = NotificationActions::offered(capabilities, bool(m_openMail));
    const bool offeredOpenMail = actions.contains(NotificationActions::OpenMailKey);
    call << QStringLiteral("Quillmere") << m_id << QStringLiteral("quillmere") << m_summary << m_body
         << actions << hints << qint32(-1);
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, offeredOpenMail](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                m_inFlight = false;
                const QDBusPendingReply<uint> reply = *w;
                // On an error the service may have restarted: start afresh next time.
                m_id = reply.isError() ? 0 : reply.value();
                m_offeredOpenMail = offeredOpenMail;
                if (m_queued)
                    send();
            });
}

void NewMailNotifier::onActionInvoked(uint id, const QString& action) {
    if (id == 0 || id != m_id)
        return;
    switch (NotificationActions::choice(action, m_offeredOpenMail)) {
    case NotificationActions::Choice::OpenMail:
        if (m_openMail)
            m_openMail();
        break;
    case NotificationActions::Choice::ShowWindow:
        if (m_window) {
            TrayIcon::bringForward(m_window);
            emit windowBroughtUp();
        }
        break;
    case NotificationActions::Choice::None:
        break;
    }
}

void NewMailNotifier::onNotificationClosed(uint id, uint /*reason*/) {
    if (id != 0 && id == m_id)
        m_id = 0;
}
