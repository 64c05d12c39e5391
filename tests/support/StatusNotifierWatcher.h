#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QImage>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <QVariant>

class WatcherEndpoint;

// A tray panel for tests: owns org.kde.StatusNotifierWatcher on the session
// bus through a connection of its own, records the items that register, and
// reads an item's properties and its com.canonical.dbusmenu menu, as a panel
// does. Run the test on a private bus (with-session-bus.sh). The watcher
// answers from a thread of its own, since Qt asks it with a blocking call
// whether a host is there; every call to the item is asynchronous, so an item
// of the test's own process can answer.
class StatusNotifierWatcher : public QObject {
    Q_OBJECT
public:
    StatusNotifierWatcher();
    ~StatusNotifierWatcher() override;

    bool start();
    void stop();
    QString errorString() const { return m_error; }

    // The bus name of the latest item, empty for none.
    QString item() const { return items.isEmpty() ? QString() : items.last(); }

    // A property of the item's org.kde.StatusNotifierItem interface; invalid on error.
    QVariant property(const QString& name);
    // The largest image of IconPixmap (ARGB32), null when there is none.
    QImage iconPixmap();
    // ToolTip's title and text.
    QStringList toolTip();

    struct MenuEntry {
        int id = 0;
        QString label;
        bool enabled = true;
        QString toggleType;  // "", "checkmark" or "radio"
        int toggleState = 0; // 1 when checked
        bool separator = false;
    };
    // The top level of the item's menu; empty on error.
    QList<MenuEntry> menu();
    // The entry whose label (access-key marks removed) is label.
    MenuEntry menuEntry(const QString& label);
    // Clicks a menu entry as the panel does; true once the item has taken the call.
    bool clickMenu(int id);
    // A left click on the icon; true once the item has taken the call.
    bool activate();

    // The bus names that registered, oldest first.
    QStringList items;

signals:
    void itemRegistered(const QString& service);

private:
    QDBusMessage callItem(const QString& path, const QString& interface, const QString& method,
                          const QVariantList& arguments);
    QString menuPath();

    QDBusConnection m_bus;
    QThread m_thread;
    WatcherEndpoint* m_endpoint = nullptr;
    QString m_error;
    bool m_registered = false;
};
