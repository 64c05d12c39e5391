#pragma once

#include "StartOptions.h"

#include <QObject>
#include <QTime>

class NetworkWatch;
class SeenMail;
class QAction;
class SleepWatch;
class TrayIcon;
class frmMain;

// What keeps the checker going beside its window: the tray icon, the
// "Start at login" item of the Settings menu, the start options, and the
// schedule's holds while the machine sleeps or the network is gone.
class Background : public QObject {
    Q_OBJECT
public:
    // The window is loading its account; it is shown here unless hidden.
    Background(frmMain* window, const StartOptions& options, int trayGraceMs = 10000);

    TrayIcon* tray() const { return m_tray; }
    NetworkWatch* network() const { return m_network; }
    SeenMail* seen() const { return m_seen; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void addStartAtLogin();
    void watchSleepAndNetwork(bool checkAtStart);
    void updateHold();
    bool serverIsLoopback() const;

    frmMain* m_window;
    TrayIcon* m_tray = nullptr;
    bool m_ending = false;
    SeenMail* m_seen = nullptr;
    SleepWatch* m_sleep = nullptr;
    NetworkWatch* m_network = nullptr;
    qint64 m_sleptAt = 0; // ms since the epoch
    QTime m_sleptAtTime;  // by the schedule's clock
};
