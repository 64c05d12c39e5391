#pragma once

#include "account/AccountFile.h"
#include "mail/CheckSchedule.h"
#include "mail/MessageIntake.h"
#include "message/CMessages.h"

#include <QMainWindow>
#include <QSslCertificate>
#include <QTime>
#include <array>
#include <functional>

class QAction;
class QGroupBox;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSslSocket;
class QModelIndex;
class QTreeView;
class MessageListView;
class NewMailNotifier;
class Pop3Session;

// The main window: the message list, the reading pane, the three checking
// modes and the menus; owner of the socket, the schedule and the messages.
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

    // True once the account values (password included) are in memory.
    bool isAccountLoaded() const { return m_accountLoaded; }

    // Starts a check and returns at once.
    void CheckMessageBoard();

    // Selects an option button from code and runs its action, as a click does.
    void selectCheckMode(int index);

    int SessionState() const;
    const CMessages& messages() const { return Messages; }

signals:
    void accountLoaded();
    // The program is to end with this exit code.
    void programEnd(int code);

private:
    void buildControls();
    void buildMenus();
    void optCheckToggled(int index, bool on);
    void optCheckAction(int index);
    void stopAction();
    void onAccountLoaded(const AccountValues& values, const QString& passwordError);
    void endWithMissingFile();
    void FillMessageList();
    void ShowMessageBody(const QModelIndex& item);
    void mnuFileExit_Click();
    void mnuAccount_Click();
    void mnuHelpAbout_Click();

    QString m_folder;
    quint16 m_port;

    // Account values, read once at load.
    QByteArray Server;
    QByteArray Login;
    QByteArray Password;
    bool m_accountLoaded = false;
    bool m_checkPending = false;
    bool m_checkBySchedule = false; // the check under way (or pending) was asked for by the schedule

    CMessages Messages;
    MessageIntake m_intake{Messages};

    QGroupBox* Frame1 = nullptr;
    QTreeView* ListView1 = nullptr;
    QPlainTextEdit* txtMsg = nullptr;
    MessageListView* m_messageList = nullptr;
    std::array<QPushButton*, 3> optCheck{};
    int m_selected = 2;
    CheckSchedule* m_schedule = nullptr;
    QSslSocket* ws = nullptr;
    Pop3Session* m_session = nullptr;
    NewMailNotifier* m_notifier = nullptr;
};
