#pragma once

#include "check/CheckReport.h"

#include <QMainWindow>
#include <QSslCertificate>
#include <QTime>
#include <array>
#include <functional>

class Checker;
class MessageListPresenter;
class NewMailNotifier;
class OAuth2Account;
class QGroupBox;
class QMenu;
class QModelIndex;
class QPlainTextEdit;
class QPushButton;
class QTableView;

// The main window: the message list, the reading pane, the three checking
// modes and the menus; a face of its Checker, whose actions its buttons and
// menus call and whose reports it shows.
class frmMain : public QMainWindow {
    Q_OBJECT
public:
    // caCertificates are trusted for TLS besides the system's (tests use a private CA).
    explicit frmMain(const QString& accountFolder, quint16 port = 110, std::function<QTime()> clock = {},
                     const QList<QSslCertificate>& caCertificates = {}, QWidget* parent = nullptr);
    ~frmMain() override;

    enum class LoadResult { Loading, Missing, Unreadable };
    // Reads account.dat. Missing or unreadable: shows the box and, once it is
    // dismissed, emits programEnd(1); the window is then not to be shown.
    LoadResult Load();

    Checker* checker() const { return m_checker; }
    // True once the account values (password included) are in memory.
    bool isAccountLoaded() const;
    // The folder that holds account.dat.
    const QString& accountFolder() const { return m_folder; }
    // Starts a check and returns at once.
    void CheckMessageBoard();
    // Selects an option button from code and runs its action, as a click does.
    void selectCheckMode(int index);
    int SessionState() const;

    NewMailNotifier* notifier() const { return m_notifier; }
    MessageListPresenter* messageList() const { return m_messageList; }
    // Settings, for the items of what runs beside the window.
    QMenu* settingsMenu() const { return m_mnuSettings; }

    // File > Exit: checking stops, a check under way ends, and the program with it.
    void exitProgram();

signals:
    void accountLoaded();
    // The program is to end with this exit code.
    void programEnd(int code);

private:
    void buildControls();
    void buildMenus();
    void optCheckToggled(int index, bool on);
    void showMode(int index);
    void showReport(const CheckReport& report);
    void ShowMessageBody(const QModelIndex& item);
    void mnuAccount_Click();
    void mnuHelpAbout_Click();

    QString m_folder;
    Checker* m_checker = nullptr;
    OAuth2Account* m_oauth2 = nullptr;
    NewMailNotifier* m_notifier = nullptr;

    QGroupBox* Frame1 = nullptr;
    QTableView* ListView1 = nullptr;
    QPlainTextEdit* txtMsg = nullptr;
    MessageListPresenter* m_messageList = nullptr;
    std::array<QPushButton*, 3> optCheck{};
    QMenu* m_mnuSettings = nullptr;
    int m_selected = 2;
};
