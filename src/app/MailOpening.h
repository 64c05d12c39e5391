#pragma once

#include <QObject>

class AnnouncedMarks;
class MailLauncher;
class TrayIcon;
class frmMain;

// Where "Open mail" is offered: the notification's buttons, the tray menu and
// Settings > Mail program; and the notification's sound from the account.
// The account's lines are read when the mail is opened, so a line changed
// since the start is used at once. Opening the mail program counts as
// looking at the mail: the badge and the marks of the new rows go.
class MailOpening : public QObject {
    Q_OBJECT
public:
    MailOpening(frmMain* window, TrayIcon* tray, AnnouncedMarks* marks);

    MailLauncher* launcher() const { return m_launcher; }
    void open();

private:
    void addSettingsItem();
    void readSound();

    frmMain* m_window;
    MailLauncher* m_launcher;
};
