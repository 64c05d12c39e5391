#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTime>

class Checker;
struct CheckReport;
class QAction;
class QActionGroup;
class QDBusServiceWatcher;
class QMenu;
class QSystemTrayIcon;
class QTimer;
class QWidget;

// The program in the desktop's tray: the icon with the count of new mail, a
// tooltip with the last check, a click that shows or hides the window, and a
// menu whose checking modes are the checker's own actions (as the window's
// buttons are, so both do exactly the same). Qt picks the tray protocol once,
// when the first icon is made: a StatusNotifierWatcher on the session bus
// gives a D-Bus item, none gives an XEmbed icon on X11. So the icon is made
// when a watcher is there, on X11 at once where an XEmbed tray is there, or
// on X11 once `graceMs` passed without either (a panel still starting would
// otherwise be missed for the whole run).
class TrayIcon : public QObject {
    Q_OBJECT
public:
    TrayIcon(QWidget* window, Checker* checker, int graceMs = 10000);
    ~TrayIcon() override;

    // Whether an icon is in a tray now.
    bool isShown() const;
    // Whether it is settled that there is an icon or that there is none yet.
    bool isDecided() const { return m_decided; }

    // The count on the badge: mail announced since the user last came to look.
    int newCount() const { return m_count; }
    void addNew(int count);
    // The user has seen the new mail (in the window, or in the mail program).
    void clearNew();

    // The latest check's time and result, for the tooltip and the mark.
    void setLastCheck(const CheckReport& report);
    QString toolTip() const;
    // Marked: checks fail, or a failure stopped checking.
    bool isMarked() const;

    QSystemTrayIcon* icon() const { return m_icon; }
    QMenu* menu() const { return m_menu; }

    // Shows, raises and activates a window, minimised or hidden as it may be.
    static void bringForward(QWidget* window);

signals:
    // Once: whether the program can be reached from a tray (false: show the window).
    void decided(bool shown);
    // The menu's Exit: the program is to end as its own Exit ends it.
    void exitChosen();
    // A click on the icon or the menu's Show brought the window up.
    void windowBroughtUp();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void make();
    void decide();
    void refresh();
    void toggleWindow();
    void showWindow();

    QPointer<QWidget> m_window;
    Checker* m_checker;
    QIcon m_baseIcon;
    QSystemTrayIcon* m_icon = nullptr;
    QMenu* m_menu = nullptr;
    QAction* m_showHide = nullptr;
    QActionGroup* m_modes = nullptr;
    QDBusServiceWatcher* m_watcher = nullptr;
    QTimer* m_grace = nullptr;
    bool m_decided = false;
    int m_count = 0;
    // The latest check that ended (not given up): when, and what came of it.
    struct LastCheck {
        enum class Kind { None, Ok, Failed, GoesOn, Stopped };
        Kind kind = Kind::None;
        QTime when;
        QTime next; // GoesOn: the next check's time
        int newMessages = 0;
        bool baseline = false;
        QString failure; // the box's first line and its second where it has one
    };
    LastCheck m_last;
    QString lastCheckLine() const;
};
