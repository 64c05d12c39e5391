/*
 * Plays the panel's side of the tray protocol, so that a test can see and use a program's tray
 * icon. A WatcherEndpoint in a thread of its own answers the bus, even while the test's thread is
 * blocked, and each registered name comes back through a queued signal into items. Queries go the
 * other way: callItem() sends one call to the item and waits, property() builds on it, and icon,
 * tooltip and menu are decoded from the replies. They need a successful start() and a registered
 * item first.
 */
#include "StatusNotifierWatcher.h"

#include "BusPublish.h"

#include <QDBusArgument>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDateTime>
#include <QSignalSpy>

namespace {

const QString kService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kPath = QStringLiteral("/StatusNotifierWatcher");
const QString kItemPath = QStringLiteral("/StatusNotifierItem");
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");
const QString kConnectionName = QStringLiteral("quillmere-test-tray-watcher");

// What a QDBusVariant or a plain value holds.
QVariant unwrap(const QVariant& v) {
    if (v.canConvert<QDBusVariant>())
        return v.value<QDBusVariant>().variant();
    return v;
}

// Reads (ia{sv}av): one menu entry and, when wanted, its children.
void readEntry(const QDBusArgument& arg, StatusNotifierWatcher::MenuEntry* entry,
               QList<StatusNotifierWatcher::MenuEntry>* children) {
    // The reads must follow the signature exactly, as each one moves the argument's cursor: id,
    // properties, then the array of children.
    arg.beginStructure();
    arg >> entry->id;
    QVariantMap props;
    arg >> props;
    entry->label = unwrap(props.value(QStringLiteral("label"))).toString();
    // The underscore marks the access key in a menu label, so "_Quit" is compared as "Quit".
    entry->label.remove(u'_');
    // The menu protocol lets an item leave out properties that have their default value, so a
    // missing "enabled" means true.
    entry->enabled = unwrap(props.value(QStringLiteral("enabled"), true)).toBool();
    entry->toggleType = unwrap(props.value(QStringLiteral("toggle-type"))).toString();
    entry->toggleState = unwrap(props.value(QStringLiteral("toggle-state"))).toInt();
    entry->separator = unwrap(props.value(QStringLiteral("type"))).toString() == QLatin1String("separator");
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant child;
        // Read even when children is null, because the cursor has to pass the whole array before
        // endArray().
        arg >> child;
        if (children) {
            StatusNotifierWatcher::MenuEntry c;
            // The null list stops the collecting here: entries of submenus are not returned.
            readEntry(qvariant_cast<QDBusArgument>(child.variant()), &c, nullptr);
            children->append(c);
        }
    }
    arg.endArray();
    arg.endStructure();
}

// The largest of an a(iiay) of images (width, height, ARGB32 in network byte
// order) as the panel would pick it; null when there is none.
QImage largestImage(const QDBusArgument& arg) {
    QImage best;
    arg.beginArray();
    while (!arg.atEnd()) {
        int w = 0;
        int h = 0;
        QByteArray data;
        arg.beginStructure();
        arg >> w >> h >> data;
        arg.endStructure();
        // Only a strictly wider image replaces the best one, so the first of equal widths stays.
        // The data must be exactly four bytes a pixel (1024 for 16 x 16), or the loop below would
        // read outside it; qsizetype keeps the product from overflowing int.
        if (w <= best.width() || w <= 0 || h <= 0 || data.size() != qsizetype(w) * h * 4)
            continue;
        QImage image(w, h, QImage::Format_ARGB32);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Network byte order puts alpha first on every machine: the bytes 255, 10, 20, 30
                // are alpha 255, red 10, green 20, blue 30.
                const auto* p = reinterpret_cast<const uchar*>(data.constData()) + (qsizetype(y) * w + x) * 4;
                image.setPixel(x, y, qRgba(p[1], p[2], p[3], p[0]));
            }
        best = image;
    }
    arg.endArray();
    return best;
}

} // namespace

// The object on the bus; lives in the watcher's thread.
class WatcherEndpoint : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ RegisteredStatusNotifierItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ IsStatusNotifierHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ ProtocolVersion)
public:
    // m_items is used in the watcher's thread only; the test reads its own list, items, instead.
    QStringList RegisteredStatusNotifierItems() const { return m_items; }
    // Tells programs that a panel is there to show their icon.
    bool IsStatusNotifierHostRegistered() const { return true; }
    int ProtocolVersion() const { return 0; }

public slots:
    void RegisterStatusNotifierItem(const QString& service) {
        // Some items pass their object path; the sender is then the service.
        const QString name = service.startsWith(u'/') ? message().service() : service;
        m_items.append(name);
        emit StatusNotifierItemRegistered(name);
    }
    void RegisterStatusNotifierHost(const QString& /*service*/) {}

signals:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierItemUnregistered(const QString& service);
    void StatusNotifierHostRegistered();

private:
    QStringList m_items;
};

StatusNotifierWatcher::StatusNotifierWatcher()
    : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnectionName)) {
    // Runs before start(), whose blocking call needs this thread's event loop to carry it out.
    m_thread.start();
}

StatusNotifierWatcher::~StatusNotifierWatcher() {
    // Must come before quit(): stop() waits for a call that the thread's event loop runs, and
    // would hang without it.
    stop();
    m_thread.quit();
    m_thread.wait();
    QDBusConnection::disconnectFromBus(kConnectionName);
}

bool StatusNotifierWatcher::start() {
    if (!m_bus.isConnected()) {
        m_error = QStringLiteral("no session bus: ") + m_bus.lastError().message();
        return false;
    }
    m_endpoint = new WatcherEndpoint;
    m_endpoint->moveToThread(&m_thread);
    // Connected before the object is published, so that no registration is missed. The signal is
    // emitted in the watcher's thread while this object belongs to another, so Qt queues the
    // lambda: items changes only when the test's event loop turns.
    connect(m_endpoint, &WatcherEndpoint::StatusNotifierItemRegistered, this, [this](const QString& name) {
        items.append(name);
        emit itemRegistered(name);
    });
    // Registered from its own thread, which then answers its calls.
    QMetaObject::invokeMethod(
        m_endpoint,
        [this] {
            // Both members are written in the watcher's thread, but the caller is blocked until
            // this returns, so they need no lock. For the same reason start() and stop() must not
            // be called from that thread.
            m_error = publishOnBus(m_bus, m_endpoint, kPath, kService,
                                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                       QDBusConnection::ExportAllProperties);
            m_registered = m_error.isEmpty();
        },
        Qt::BlockingQueuedConnection);
    if (!m_registered) {
        delete m_endpoint;
        m_endpoint = nullptr;
    }
    return m_registered;
}

void StatusNotifierWatcher::stop() {
    if (!m_registered)
        return;
    // The endpoint is taken off the bus and deleted in its own thread, so none of its slots can be
    // running at that moment.
    QMetaObject::invokeMethod(
        m_endpoint,
        [this] {
            m_bus.unregisterService(kService);
            m_bus.unregisterObject(kPath);
            delete m_endpoint;
        },
        Qt::BlockingQueuedConnection);
    m_endpoint = nullptr;
    m_registered = false;
}

QDBusMessage StatusNotifierWatcher::callItem(const QString& path, const QString& interface,
                                             const QString& method, const QVariantList& arguments) {
    QDBusMessage call = QDBusMessage::createMethodCall(item(), path, interface, method);
    call.setArguments(arguments);
    // Sent without blocking, so that the event loop turns during the wait and an item living in
    // this same process can answer. The call's own limit of 10 s is shorter than the 12 s below,
    // so a silent item normally shows as the bus error.
    QDBusPendingCallWatcher watcher(m_bus.asyncCall(call, 10000));
    QSignalSpy done(&watcher, &QDBusPendingCallWatcher::finished);
    if (!watcher.isFinished() && !done.wait(12000))
        return QDBusMessage::createError(QDBusError::Timeout, QStringLiteral("no answer"));
    return watcher.reply();
}

QVariant StatusNotifierWatcher::property(const QString& name) {
    const QDBusMessage reply = callItem(kItemPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                        QStringLiteral("Get"), {kItemInterface, name});
    // An error reply gives an invalid QVariant, which the callers turn into a null image, an empty
    // list or an empty path.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return unwrap(reply.arguments().first());
}

QImage StatusNotifierWatcher::iconPixmap() {
    const QVariant v = property(QStringLiteral("IconPixmap"));
    if (!v.canConvert<QDBusArgument>())
        return {};
    return largestImage(qvariant_cast<QDBusArgument>(v));
}

QStringList StatusNotifierWatcher::toolTip() {
    const QVariant v = property(QStringLiteral("ToolTip"));
    if (!v.canConvert<QDBusArgument>())
        return {};
    const QDBusArgument arg = qvariant_cast<QDBusArgument>(v);
    QString iconName;
    QString title;
    QString text;
    arg.beginStructure();
    arg >> iconName;
    // The result is dropped: the call only moves the cursor past the icon images that stand
    // between the icon name and the title.
    largestImage(arg);
    arg >> title >> text;
    arg.endStructure();
    return {title, text};
}

QString StatusNotifierWatcher::menuPath() {
    const QVariant v = property(QStringLiteral("Menu"));
    return v.value<QDBusObjectPath>().path();
}

QList<StatusNotifierWatcher::MenuEntry> StatusNotifierWatcher::menu() {
    const QString path = menuPath();
    if (path.isEmpty())
        return {};
    // A panel tells the menu it is about to show it, then reads it.
    callItem(path, kMenuInterface, QStringLiteral("AboutToShow"), {0});
    // Asks for the tree below entry 0, the root, to its full depth (-1) and with all properties
    // (empty list). The answer holds a revision number and then the layout, hence at(1) below.
    const QDBusMessage reply =
        callItem(path, kMenuInterface, QStringLiteral("GetLayout"), {0, -1, QStringList()});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2)
        return {};
    MenuEntry root;
    QList<MenuEntry> entries;
    // The root is only the container of the menu; its direct children are the entries a user sees.
    readEntry(qvariant_cast<QDBusArgument>(reply.arguments().at(1)), &root, &entries);
    return entries;
}

StatusNotifierWatcher::MenuEntry StatusNotifierWatcher::menuEntry(const QString& label) {
    // The menu is fetched anew on each call, so enabled and toggle states are current. The first
    // entry with the label wins, and a default MenuEntry stands for none.
    for (const MenuEntry& e : menu())
        if (e.label == label)
            return e;
    return {};
}

bool StatusNotifierWatcher::clickMenu(int id) {
    // The id is one that menu() or menuEntry() returned. True means that the item answered without
    // an error, not that the action has had its effect.
    const QDBusMessage reply = callItem(menuPath(), kMenuInterface, QStringLiteral("Event"),
                                        {id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)),
                                         uint(QDateTime::currentSecsSinceEpoch())});
    return reply.type() == QDBusMessage::ReplyMessage;
}

bool StatusNotifierWatcher::activate() {
    // The two zeros are the screen position of the click, which a real panel would fill in.
    const QDBusMessage reply = callItem(kItemPath, kItemInterface, QStringLiteral("Activate"), {0, 0});
    return reply.type() == QDBusMessage::ReplyMessage;
}

#include "StatusNotifierWatcher.moc"
