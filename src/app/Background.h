#pragma once

#include "StartOptions.h"

#include <QObject>

class AnnouncedMarks;
class NetworkWatch;
class SleepWatch;
class TrayIcon;
class frmMain;

// What keeps the checker going beside its window: the tray icon, the
// "Start at login" item of the Settings menu, the start options, the memory
// of what was seen, and the desktop's word on sleep and network for the
// checker's holds.
class Background : public QObject {
    Q_OBJECT
public:
    // The window is loading its account; it is shown here unless hidden.
    Background(frmMain* window, const StartOptions& options, int trayGraceMs = 10000);

    TrayIcon* tray() const { return m_tray; }
    NetworkWatch* network() const { return m_network; }
    AnnouncedMarks* marks() const { return m_marks; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void addStartAtLogin();
    void watchSleepAndNetwork(bool checkAtStart);

    frmMain* m_window;
    TrayIcon* m_tray = nullptr;
    bool m_ending = false;
    AnnouncedMarks* m_marks = nullptr;
    SleepWatch* m_sleep = nullptr;
    NetworkWatch* m_network = nullptr;
};
