/*
 * Keeps a tray icon for the window, with a menu, a count of new messages, a failure mark and a
 * tooltip about the last check. The constructor builds the menu, then looks for a tray over D-Bus
 * and X11. The answers arrive through callbacks in no fixed order, so m_icon stays null until one
 * of them leads to make(), and decide() reports the outcome once. Checker's signals feed m_last,
 * addNew() feeds m_count, and refresh() puts both into the icon and tooltip.
 */
#include "TrayIcon.h"

#include "AppIcon.h"
#include "NameOwner.h"
#include "TrayBadge.h"
#include "XEmbedTray.h"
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
    m_showHide = m_menu->addAction(QStringLiteral("S&how"), this, [this] {
        if (m_window && m_window->isVisible())
            m_window->hide();
        else
            showWindow();
    });
    m_menu->addSeparator();
    m_modes = new QActionGroup(this);
    // captions and modes run in parallel, and the modeChanged handler indexes items with
    // int(mode), so Checker::Mode must number Once, Continuous and Stopped as 0, 1 and 2.
    const char* const captions[] = {"&Check once", "Co&ntinous Check", "&Stop checking"};
    const Checker::Mode modes[] = {Checker::Mode::Once, Checker::Mode::Continuous, Checker::Mode::Stopped};
    QAction* items[3] = {};
    for (int i = 0; i < 3; ++i) {
        QAction* a = m_menu->addAction(QString::fromLatin1(captions[i]));
        a->setCheckable(true);
        a->setChecked(modes[i] == checker->mode());
        m_modes->addAction(a);
        items[i] = a;
        const Checker::Mode mode = modes[i];
        // triggered() follows a user's choice, not setChecked(), so moving the mark on modeChanged
        // does not call select() again.
        connect(a, &QAction::triggered, checker, [checker, mode] { checker->select(mode); });
    }
    // The mark follows the mode, whatever selected it.
    connect(checker, &Checker::modeChanged, this, [this, items](Checker::Mode mode) {
        items[int(mode)]->setChecked(true);
        // Checking again: no longer stopped, though the last check failed.
        if (mode != Checker::Mode::Stopped && m_last.kind == LastCheck::Kind::Stopped)
            m_last.kind = LastCheck::Kind::Failed;
        refresh();
    });
    // Also a check that failed before it reached the server (a refused token refresh).
    connect(checker, &Checker::checkEnded, this, [this](const CheckReport& report) {
        // An abandoned check, or one that neither started nor failed, leaves the previous result
        // standing.
        if ((report.started || report.failed()) && report.outcome != CheckReport::Outcome::Abandoned)
            setLastCheck(report);
    });
    m_menu->addSeparator();
    m_menu->addAction(QStringLiteral("E&xit"), this, &TrayIcon::exitChosen);
    window->installEventFilter(this);

    QDBusConnection bus = QDBusConnection::sessionBus();
    // Created before the bus is tested, because make() stops this timer on every path.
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
        // Put off to the event loop, so whoever creates this object can still connect to
        // decided().
        QTimer::singleShot(0, this, &TrayIcon::decide);
        return;
    }
    m_watcher = new QDBusServiceWatcher(kWatcher, bus, QDBusServiceWatcher::WatchForRegistration, this);
    // A panel started later, or started again: the icon is made (again) for it.
    connect(m_watcher, &QDBusServiceWatcher::serviceRegistered, this, [this, bus] {
        askWatcherAnswers(bus, this, [this](bool answers) {
            if (!answers)
                return;
            // make() overwrites m_icon without freeing it, so the old icon has to go first.
            delete m_icon;
            m_icon = nullptr;
            make();
            decide();
        });
    });
    // A tray of X11 already there needs no wait: its icon is made at once.
    if (onX11())
        askXEmbedTray(this, [this](bool present) {
            if (!present || m_icon)
                return;
            make();
            decide();
        });
    askNameHasOwner(bus, kWatcher, this, [this, bus, graceMs](bool owned) {
        // The XEmbed answer may have come first; a second make() would leave two icons.
        if (m_icon)
            return;
        if (owned) {
            // Made only for a watcher that answers: one that does not is as none.
            askWatcherAnswers(bus, this, [this](bool answers) {
                if (m_icon)
                    return;
                // Qt would take the watcher for the tray even on X11.
                if (answers)
                    make();
                decide();
            });
        } else {
            // Elsewhere than X11 only a watcher gives a tray: none now, so the
            // window is to be shown; the icon still comes with a watcher.
            if (!onX11())
                decide();
            // On X11 decided() waits for this timer unless a tray turns up sooner. Elsewhere it
            // has already been sent, and the timer's decide() does nothing.
            m_grace->start(graceMs);
        }
    });
}

TrayIcon::~TrayIcon() {
    // The menu has no parent and QSystemTrayIcon does not own its context menu, so it is deleted
    // here, after the icon that points to it.
    delete m_icon;
    delete m_menu;
}

bool TrayIcon::isShown() const {
    return m_icon && m_icon->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

// Callers must have m_icon null. refresh() runs before show(), so the icon appears with its
// picture and tooltip in place.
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

// Only the first call counts: an icon that comes later is not announced by a second decided().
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

void TrayIcon::clearNew() {
    m_count = 0;
    refresh();
}

void TrayIcon::setLastCheck(const CheckReport& report) {
    using Kind = LastCheck::Kind;
    // Starting from a fresh record keeps the failure text and next time of an earlier check from
    // lingering after a success.
    m_last = LastCheck();
    m_last.when = m_checker->schedule()->now();
    m_last.newMessages = report.newMessages;
    m_last.baseline = report.baseline;
    if (report.failed()) {
        // goesOn is tested first, so it wins if stoppedChecking is set too.
        m_last.kind = report.goesOn ? Kind::GoesOn : (report.stoppedChecking ? Kind::Stopped : Kind::Failed);
        m_last.next = report.nextCheck;
        m_last.failure = CheckWording::failureLines(report);
    } else {
        m_last.kind = Kind::Ok;
    }
    refresh();
}

bool TrayIcon::isMarked() const {
    return m_last.kind == LastCheck::Kind::Failed || m_last.kind == LastCheck::Kind::GoesOn ||
           m_last.kind == LastCheck::Kind::Stopped;
}

QString TrayIcon::lastCheckLine() const {
    using Kind = LastCheck::Kind;
    const auto hhmm = [](const QTime& t) { return t.toString(QStringLiteral("HH:mm")); };
    const bool continuous =
        m_checker->mode() == Checker::Mode::Continuous && m_checker->schedule()->isEnabled();
    const QTime next = CheckSchedule::nextQuarter(m_checker->schedule()->now());
    switch (m_last.kind) {
    case Kind::None:
        return continuous && next.isValid() ? QStringLiteral("Next check %1").arg(hhmm(next)) : QString();
    case Kind::Stopped:
        return QStringLiteral("Checking stopped: ") + m_last.failure;
    case Kind::Failed:
        return QStringLiteral("Last check %1 failed: %2").arg(hhmm(m_last.when), m_last.failure);
    case Kind::GoesOn:
        // Stopped by the user since: no next check to name.
        if (!continuous)
            return QStringLiteral("Last check %1 failed: %2").arg(hhmm(m_last.when), m_last.failure);
        // The arg() overload with several strings substitutes in one pass, so a "%1" inside the
        // failure text stays as it is.
        return QStringLiteral("Last check %1 failed, next %2: %3")
            .arg(hhmm(m_last.when), hhmm(m_last.next.isValid() ? m_last.next : next), m_last.failure);
    case Kind::Ok:
        break;
    }
    const QString head = continuous && next.isValid()
                             ? QStringLiteral("Last check %1, next %2").arg(hhmm(m_last.when), hhmm(next))
                             : QStringLiteral("Last check %1").arg(hhmm(m_last.when));
    // Tested before the count, so a first check is not reported as "no new mail".
    if (m_last.baseline)
        return head + QStringLiteral(": first check of this mailbox; what it holds counts as seen");
    if (m_last.newMessages == 0)
        return head + QStringLiteral(": no new mail");
    return head + (m_last.newMessages == 1 ? QStringLiteral(": 1 new message")
                                           : QStringLiteral(": %1 new messages").arg(m_last.newMessages));
}

// With 3 counted and a last check that found 3, only the check's line gives the number. If the
// next check finds none, "3 new messages" gets its own line above "no new mail".
QString TrayIcon::toolTip() const {
    QStringList lines{QStringLiteral("Quillmere")};
    // The count since the window was shown, unless the last check's line says the same.
    const bool saidBelow =
        m_last.kind == LastCheck::Kind::Ok && !m_last.baseline && m_last.newMessages == m_count;
    if (m_count > 0 && !saidBelow)
        lines << (m_count == 1 ? QStringLiteral("1 new message")
                               : QStringLiteral("%1 new messages").arg(m_count));
    if (const QString last = lastCheckLine(); !last.isEmpty())
        lines << last;
    return lines.join(u'\n');
}

void TrayIcon::refresh() {
    const bool shown = m_window && m_window->isVisible();
    m_showHide->setText(shown ? QStringLiteral("&Hide") : QStringLiteral("S&how"));
    if (!m_icon)
        return;
    // The mark is painted first and the count over it; a count of 0 adds nothing.
    m_icon->setIcon(badgedIcon(isMarked() ? markedIcon(m_baseIcon) : m_baseIcon, m_count));
    m_icon->setToolTip(toolTip());
}

bool TrayIcon::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window && (event->type() == QEvent::Show || event->type() == QEvent::Hide))
        refresh();
    return QObject::eventFilter(watched, event);
}

void TrayIcon::toggleWindow() {
    if (!m_window)
        return;
    // A window that is visible but not active is brought forward, not hidden. The menu's entry
    // goes by visibility alone.
    if (m_window->isVisible() && m_window->isActiveWindow())
        m_window->hide();
    else
        showWindow();
}

void TrayIcon::showWindow() {
    if (!m_window)
        return;
    bringForward(m_window);
    emit windowBroughtUp();
}

void TrayIcon::bringForward(QWidget* w) {
    // Clears only the minimized bit, so a maximized window comes back maximized.
    w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    w->show();
    w->raise();
    w->activateWindow();
}
