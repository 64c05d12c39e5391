#include "TrayIcon.h"

#include "AppIcon.h"
#include "NameOwner.h"
#include "TrayBadge.h"
#include "check/CheckWording.h"
#include "check/Checker.h"

#include <QAction>
#include <QActionGroup>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

namespace {

const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");

bool onX11() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

} // namespace

TrayIcon::TrayIcon(QWidget* window, Checker* checker, int graceMs)
    : QObject(window), m_window(window), m_checker(checker), m_baseIcon(appIcon()), m_menu(new QMenu) {
    m_showHide = m_menu->addAction(QStringLiteral("Show"), this, [this] {
        if (m_window && m_window->isVisible())
            m_window->hide();
        else
            showWindow();
    });
    m_menu->addSeparator();
    m_modes = new QActionGroup(this);
    const char* const captions[] = {"Check once", "Continous Check", "Stop checking"};
    const Checker::Mode modes[] = {Checker::Mode::Once, Checker::Mode::Continuous, Checker::Mode::Stopped};
    QAction* items[3] = {};
    for (int i = 0; i < 3; ++i) {
        QAction* a = m_menu->addAction(QString::fromLatin1(captions[i]));
        a->setCheckable(true);
        a->setChecked(modes[i] == checker->mode());
        m_modes->addAction(a);
        items[i] = a;
        const Checker::Mode mode = modes[i];
        connect(a, &QAction::triggered, checker, [checker, mode] { checker->select(mode); });
    }
    // The mark follows the mode, whatever selected it.
    connect(checker, &Checker::modeChanged, this,
            [items](Checker::Mode mode) { items[int(mode)]->setChecked(true); });
    connect(checker, &Checker::checkEnded, this, [this](const CheckReport& report) {
        if (report.started && report.outcome != CheckReport::Outcome::Abandoned)
            setLastCheck(checkLine(m_checker->schedule()->now(), report.newMessages,
                                   CheckWording::failureLine(report), report.baseline));
    });
    m_menu->addSeparator();
    m_menu->addAction(QStringLiteral("Exit"), this, &TrayIcon::exitChosen);
    window->installEventFilter(this);

    QDBusConnection bus = QDBusConnection::sessionBus();
    m_grace = new QTimer(this);
    m_grace->setSingleShot(true);
    connect(m_grace, &QTimer::timeout, this, [this] {
        if (!m_icon && onX11())
            make();
        decide();
    });
    if (!bus.isConnected()) {
        // No bus, no watcher: the XEmbed tray of X11 or none.
        if (onX11())
            make();
        QTimer::singleShot(0, this, &TrayIcon::decide);
        return;
    }
    m_watcher = new QDBusServiceWatcher(kWatcher, bus, QDBusServiceWatcher::WatchForRegistration, this);
    // A panel started later, or started again: the icon is made (again) for it.
    connect(m_watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] {
        delete m_icon;
        m_icon = nullptr;
        make();
        decide();
    });
    askNameHasOwner(bus, kWatcher, this, [this, graceMs](bool owned) {
        if (m_icon)
            return;
        if (owned) {
            make();
            decide();
        } else {
            // Elsewhere than X11 only a watcher gives a tray: none now, so the
            // window is to be shown; the icon still comes with a watcher.
            if (!onX11())
                decide();
            m_grace->start(graceMs);
        }
    });
}

TrayIcon::~TrayIcon() {
    delete m_icon;
    delete m_menu;
}

bool TrayIcon::isShown() const {
    return m_icon && m_icon->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayIcon::make() {
    m_grace->stop();
    m_icon = new QSystemTrayIcon(this);
    m_icon->setContextMenu(m_menu);
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            toggleWindow();
    });
    refresh();
    m_icon->show();
}

void TrayIcon::decide() {
    if (m_decided)
        return;
    m_decided = true;
    emit decided(isShown());
}

void TrayIcon::addNew(int count) {
    if (count <= 0)
        return;
    m_count += count;
    refresh();
}

void TrayIcon::setLastCheck(const QString& line) {
    m_lastCheck = line;
    refresh();
}

QString TrayIcon::checkLine(const QTime& when, int newMessages, const QString& failure, bool baseline) {
    const QString time = when.toString(QStringLiteral("HH:mm"));
    if (!failure.isEmpty())
        return QStringLiteral("Last check %1 failed: %2").arg(time, failure.section(u'\n', 0, 0));
    if (baseline)
        return QStringLiteral("Last check %1: first check of this mailbox; what it holds counts as seen")
            .arg(time);
    return QStringLiteral("Last check %1: %2")
        .arg(time, newMessages == 1 ? QStringLiteral("1 new message")
                                    : QStringLiteral("%1 new messages").arg(newMessages));
}

QString TrayIcon::toolTip() const {
    QStringList lines{QStringLiteral("Quillmere")};
    if (m_count > 0)
        lines << (m_count == 1 ? QStringLiteral("1 new message")
                               : QStringLiteral("%1 new messages").arg(m_count));
    if (!m_lastCheck.isEmpty())
        lines << m_lastCheck;
    return lines.join(u'\n');
}

void TrayIcon::refresh() {
    const bool shown = m_window && m_window->isVisible();
    m_showHide->setText(shown ? QStringLiteral("Hide") : QStringLiteral("Show"));
    if (!m_icon)
        return;
    m_icon->setIcon(badgedIcon(m_baseIcon, m_count));
    m_icon->setToolTip(toolTip());
}

bool TrayIcon::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window && (event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
        // Shown: the user sees the list, so the count starts again.
        if (event->type() == QEvent::Show)
            m_count = 0;
        refresh();
    }
    return QObject::eventFilter(watched, event);
}

void TrayIcon::toggleWindow() {
    if (!m_window)
        return;
    if (m_window->isVisible() && m_window->isActiveWindow())
        m_window->hide();
    else
        showWindow();
}

void TrayIcon::showWindow() {
    if (m_window)
        bringForward(m_window);
}

void TrayIcon::bringForward(QWidget* w) {
    w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    w->show();
    w->raise();
    w->activateWindow();
}
