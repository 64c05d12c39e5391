/*
 * Connects the checker and its window to the tray icon, the marks on announced mail, the login
 * item and the desktop's sleep and network signals. The constructor builds all of these and shows
 * the window last, unless it is to start hidden. From then on eventFilter() follows the window:
 * showing it is passed to the marks, and closing it ends the program through a queued check, since
 * Qt no longer quits with the last window.
 */
#include "Background.h"

#include "AnnouncedMarks.h"
#include "check/CheckHolds.h"
#include "check/Checker.h"
#include "common/MessageBox.h"
#include "desktop/Autostart.h"
#include "desktop/NetworkWatch.h"
#include "desktop/NewMailNotifier.h"
#include "desktop/SleepWatch.h"
#include "desktop/TrayIcon.h"
#include "frmMain.h"
#include "mail/SeenStore.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMenu>

Background::Background(frmMain* window, const StartOptions& options, int trayGraceMs)
    : QObject(window), m_window(window) {
    // A box closed while the window sits in the tray must not end the program;
    // closing the window still does.
    QApplication::setQuitOnLastWindowClosed(false);
    window->installEventFilter(this);
    // Remembers that the end has begun, so that the queued check after a close does not call
    // exitProgram() again.
    connect(window, &frmMain::programEnd, this, [this] { m_ending = true; });
    Checker* checker = window->checker();
    if (options.continuous)
        checker->startContinuousQuietly();
    QString noState;
    const QString statePath = SeenStore::defaultPath(&noState);
    // Without a path the start goes on: the reason is logged and the checker is given the empty
    // path.
    if (statePath.isEmpty())
        qWarning("Quillmere: %s What was announced is not kept for the next start.", qPrintable(noState));
    checker->rememberSeen(statePath);
    m_marks = new AnnouncedMarks(checker, window->messageList(), this);
    m_tray = new TrayIcon(window, checker, trayGraceMs);
    connect(m_tray, &TrayIcon::exitChosen, window, &frmMain::exitProgram);
    connect(window->notifier(), &NewMailNotifier::announced, m_tray, &TrayIcon::addNew);
    addStartAtLogin();
    watchSleepAndNetwork(options.continuous);
    // Must stay behind the creation of m_marks: the Show event reaches eventFilter(), which uses
    // it.
    if (!options.hidden) {
        window->show();
    } else {
        // Hidden only where the tray brings it back.
        connect(m_tray, &TrayIcon::decided, window, [window](bool shown) {
            // With no tray icon the user would have no way to bring the hidden window back.
            if (!shown)
                window->show();
        });
    }
}

void Background::addStartAtLogin() {
    QMenu* settings = m_window->settingsMenu();
    QAction* item = settings->addAction(QStringLiteral("Start at login"));
    item->setObjectName(QStringLiteral("mnuStartAtLogin"));
    item->setCheckable(true);
    item->setChecked(Autostart::isEnabled());
    // The file may have been removed or made by hand since.
    connect(settings, &QMenu::aboutToShow, item, [item] { item->setChecked(Autostart::isEnabled()); });
    // triggered follows a user's click and not setChecked(), so refreshing the tick does not
    // enable or disable anything.
    connect(item, &QAction::triggered, this, [this, item](bool on) {
        const QString problem =
            on ? Autostart::enable(QApplication::applicationFilePath()) : Autostart::disable();
        // Read back rather than taken from the click: if enabling failed, the tick the click had
        // set goes away again before the box opens.
        item->setChecked(Autostart::isEnabled());
        if (!problem.isEmpty())
            MessageBox::show(m_window, problem, MessageBox::Icon::Exclamation);
    });
}

bool Background::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window && event->type() == QEvent::Show)
        m_marks->windowShown();
    // The filter sees the event before the window does, so it cannot know yet whether the close
    // will be accepted. The queued call looks afterwards: a window that refused to close is still
    // visible, and the program goes on.
    if (watched == m_window && event->type() == QEvent::Close)
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Exit ends the program by itself.
                if (!m_ending && !m_window->isVisible())
                    m_window->exitProgram();
            },
            Qt::QueuedConnection);
    // The events are only observed; the base class returns false, so the window still gets them.
    return QObject::eventFilter(watched, event);
}

// checkAtStart is captured by value because ready can arrive after this call has returned; whether
// the network is reachable is read only at that moment.
void Background::watchSleepAndNetwork(bool checkAtStart) {
    CheckHolds* holds = m_window->checker()->holds();
    m_sleep = new SleepWatch(this);
    connect(m_sleep, &SleepWatch::sleeping, holds, &CheckHolds::sleeping);
    connect(m_sleep, &SleepWatch::woke, holds, &CheckHolds::woke);
    m_network = new NetworkWatch(this);
    connect(m_network, &NetworkWatch::reachableChanged, holds, &CheckHolds::networkChanged);
    // The first check of a start at login comes as soon as the network is known.
    connect(m_network, &NetworkWatch::ready, holds,
            [this, holds, checkAtStart] { holds->networkKnown(m_network->isReachable(), checkAtStart); });
}
