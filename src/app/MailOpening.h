#pragma once

#include <QObject>

class MailLauncher;
class SeenMail;
class TrayIcon;
class frmMain;

// Where "Open mail" is offered: the notification's buttons, the tray menu and
// Settings > Mail program; and the notification's sound from the account.
// Opening the mail program counts as looking at the mail: the badge and the
// marks of the new rows go, as when the window is shown.
class MailOpening : public QObject {
    Q_OBJECT
public:
    MailOpening(frmMain* window, TrayIcon* tray, SeenMail* seen);

    MailLauncher* launcher() const { return m_launcher; }

private:
    void addSettingsItem();
    void readSound();

    frmMain* m_window;
    MailLauncher* m_launcher;
};
