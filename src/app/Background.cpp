#include "Background.h"

#include "Autostart.h"
#include "NewMailNotifier.h"
#include "TrayIcon.h"
#include "common/MessageBox.h"
#include "frmMain.h"

#include <QAction>
#include <QApplication>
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
    m_tray = new TrayIcon(window, trayGraceMs);
    connect(window->notifier(), &NewMailNotifier::announced, m_tray, &TrayIcon::addNew);
    connect(window, &frmMain::checkEnded, m_tray, [this](int added, const QString& failure) {
        m_tray->setLastCheck(TrayIcon::checkLine(QTime::currentTime(), added, failure));
    });
    addStartAtLogin();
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
    QAction* item = settings->addAction(QStringLiteral("Start at login"));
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
