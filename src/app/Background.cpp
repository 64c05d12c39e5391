#include "Background.h"

#include "Autostart.h"
#include "MailOpening.h"
#include "NetworkWatch.h"
#include "NewMailNotifier.h"
#include "SeenMail.h"
#include "SleepWatch.h"
#include "TrayIcon.h"
#include "common/MessageBox.h"
#include "frmMain.h"
#include "mail/CheckSchedule.h"
#include "mail/ServerAddress.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QEvent>
#include <QMenu>
#include <QTime>

Background::Background(frmMain* window, const StartOptions& options, int trayGraceMs)
    : QObject(window), m_window(window) {
    // A box closed while the window sits in the tray must not end the program;
    // closing the window still does.
    QApplication::setQuitOnLastWindowClosed(false);
    window->installEventFilter(this);
    connect(window, &frmMain::programEnd, this, [this] { m_ending = true; });
    if (options.continuous)
        window->startContinuousQuietly();
    QString noState;
    const QString statePath = SeenStore::defaultPath(&noState);
    if (statePath.isEmpty())
        qWarning("Quillmere: %s What was announced is not kept for the next start.", qPrintable(noState));
    // Before the tray's handlers: they show what it counted.
    m_seen = new SeenMail(window, statePath);
    m_tray = new TrayIcon(window, trayGraceMs);
    connect(window->notifier(), &NewMailNotifier::announced, m_tray, &TrayIcon::addNew);
    connect(window, &frmMain::checkEnded, m_tray, [this](int /*addedRows*/, const QString& failure) {
        m_tray->setLastCheck(TrayIcon::checkLine(m_window->schedule()->now(), m_seen->lastNew(), failure,
                                                 m_seen->lastWasBaseline()));
    });
    addStartAtLogin();
    new MailOpening(window, m_tray, m_seen);
    watchSleepAndNetwork(options.continuous);
    if (!options.hidden) {
        window->show();
    } else {
        // Hidden only where the tray brings it back.
        connect(m_tray, &TrayIcon::decided, window, [window](bool shown) {
            if (!shown)
                window->show();
        });
    }
}

void Background::addStartAtLogin() {
    auto* settings = m_window->findChild<QMenu*>(QStringLiteral("mnuSettings"));
    if (!settings)
        return;
    QAction* item = settings->addAction(QStringLiteral("&Start at login"));
    item->setObjectName(QStringLiteral("mnuStartAtLogin"));
    item->setCheckable(true);
    item->setChecked(Autostart::isEnabled());
    // The file may have been removed or made by hand since.
    connect(settings, &QMenu::aboutToShow, item, [item] { item->setChecked(Autostart::isEnabled()); });
    connect(item, &QAction::triggered, this, [this, item](bool on) {
        const QString problem =
            on ? Autostart::enable(QApplication::applicationFilePath()) : Autostart::disable();
        item->setChecked(Autostart::isEnabled());
        if (!problem.isEmpty())
            MessageBox::show(m_window, problem, MessageBox::Icon::Exclamation);
    });
}

bool Background::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window && event->type() == QEvent::Show)
        m_seen->windowShown();
    if (watched == m_window && event->type() == QEvent::Close)
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Exit ends the program by itself.
                if (!m_ending && !m_window->isVisible())
                    emit m_window->programEnd(0);
            },
            Qt::QueuedConnection);
    return QObject::eventFilter(watched, event);
}

void Background::watchSleepAndNetwork(bool checkAtStart) {
    CheckSchedule* schedule = m_window->schedule();
    m_sleep = new SleepWatch(this);
    connect(m_sleep, &SleepWatch::sleeping, this, [this, schedule] {
        m_sleptAt = QDateTime::currentMSecsSinceEpoch();
        m_sleptAtTime = schedule->now();
        // Quietly: the connection would fail as the machine goes down.
        m_window->abandonCheck();
        updateHold();
    });
    connect(m_sleep, &SleepWatch::woke, this, [this, schedule] {
        // A quarter hour began during the sleep: by the time of day, or a
        // sleep long enough to come back to the same quarter of another day.
        constexpr int quarterMs = 15 * 60 * 1000;
        const QTime now = schedule->now();
        if (QDateTime::currentMSecsSinceEpoch() - m_sleptAt >= quarterMs || !now.isValid() ||
            !m_sleptAtTime.isValid() ||
            now.msecsSinceStartOfDay() / quarterMs != m_sleptAtTime.msecsSinceStartOfDay() / quarterMs)
            schedule->requestCheck(); // held until the network is back
        updateHold();
    });
    m_network = new NetworkWatch(this);
    connect(m_network, &NetworkWatch::reachableChanged, this, [this, schedule](bool reachable) {
        // Gone under a running scheduled check: it is run again once the network is back.
        if (!reachable && !serverIsLoopback() && schedule->isEnabled() && m_window->abandonCheck())
            schedule->requestCheck();
        updateHold();
    });
    // The first check of a start at login comes as soon as the network is known.
    connect(m_network, &NetworkWatch::ready, this, [this, schedule, checkAtStart] {
        updateHold();
        if (checkAtStart)
            schedule->requestCheck();
    });
}

void Background::updateHold() {
    const bool offline = !m_network->isReachable() && !serverIsLoopback();
    m_window->schedule()->setHeld(m_sleep->isSleeping() || offline);
}

bool Background::serverIsLoopback() const {
    ServerAddress server;
    return ServerAddress::parse(QString::fromLocal8Bit(m_window->serverLine()), &server, nullptr) &&
           NetworkWatch::isLoopbackHost(server.host);
}
