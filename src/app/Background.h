#pragma once

#include "StartOptions.h"

#include <QObject>

class QAction;
class TrayIcon;
class frmMain;

// What keeps the checker going beside its window: the tray icon, the
// "Start at login" item of the Settings menu, and the start options.
class Background : public QObject {
    Q_OBJECT
public:
    // The window is loading its account; it is shown here unless hidden.
    Background(frmMain* window, const StartOptions& options, int trayGraceMs = 10000);

    TrayIcon* tray() const { return m_tray; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void addStartAtLogin();

    frmMain* m_window;
    TrayIcon* m_tray = nullptr;
    bool m_ending = false;
};
