#pragma once

#include "account/AccountStore.h"
#include "mail/CheckSchedule.h"
#include "mail/MessageIntake.h"
#include "message/CMessages.h"

#include <QMainWindow>
#include <QSet>
#include <QSslCertificate>
#include <QTime>
#include <array>
#include <functional>

class QGroupBox;
class QPlainTextEdit;
class QPushButton;
class QSslSocket;
class QModelIndex;
class QTreeView;
class MessageListView;
class NewMailNotifier;
class OAuth2Account;
class Pop3Session;
class TlsAdvice;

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
    // The folder that holds account.dat.
    const QString& accountFolder() const { return m_folder; }

    // Starts a check and returns at once.
    void CheckMessageBoard();

    // Selects an option button from code and runs its action, as a click does.
    void selectCheckMode(int index);
    // Selects "Continous Check" without its box (a start at login has nobody to read it).
    void startContinuousQuietly();
    CheckSchedule* schedule() const { return m_schedule; }
    const QByteArray& serverLine() const { return Server; }
    // A check under way ends now, without a box; what it took in is listed.
    // False when none was under way.
    bool abandonCheck();

    int SessionState() const;
    const CMessages& messages() const { return Messages; }
    NewMailNotifier* notifier() const { return m_notifier; }
    Pop3Session* session() const { return m_session; }
    MessageListView* messageList() const { return m_messageList; }
    // Which messages a scheduled check announces; all it lists when unset.
    void setAnnounceFilter(std::function<bool(const CMessage&)> filter) { m_announce = std::move(filter); }

signals:
    void accountLoaded();
    // A check is being started of this server (ServerAddress::key()) and login.
    void checkStarted(const QString& serverKey, const QByteArray& login);
    // A check ended: the rows it added and, when it failed, its box's text.
    void checkEnded(int addedRows, const QString& failure);
    // The program is to end with this exit code.
    void programEnd(int code);
    // session() is a new one (the account read names CA certificates of its
    // own); the old one is gone with its connections.
    void sessionMade();

private:
    void buildControls();
    void buildMenus();
    void optCheckToggled(int index, bool on);
    void optCheckAction(int index);
    void stopAction();
    void makeSession(const QList<QSslCertificate>& extraCaCertificates = {});
    void onAccountLoaded(const AccountStore::Loaded& loaded);
    void endWithMissingFile();
    void FillMessageList();
    void ShowMessageBody(const QModelIndex& item);
    void mnuFileExit_Click();
    void mnuAccount_Click();
    void mnuHelpAbout_Click();

    QString m_folder;
    quint16 m_port;
    QList<QSslCertificate> m_caCertificates; // trusted besides the system's, and besides the account's

    // Account values, read once at load.
    QByteArray Server;
    QByteArray Login;
    QByteArray Password;
    AccountSettings m_settings;
    OAuth2Account* m_oauth2 = nullptr;
    bool m_accountLoaded = false;
    bool m_checkPending = false;
    bool m_checkBySchedule = false; // the check under way (or pending) was asked for by the schedule
    int m_rowsAtCheckStart = 0;
    std::function<bool(const CMessage&)> m_announce;

    CMessages Messages;
    MessageIntake m_intake{Messages};
    // Answers to a fetch already shown in a box this run: a message that stays
    // unreadable is not reported at every check.
    QSet<QByteArray> m_skipsShown;

    QGroupBox* Frame1 = nullptr;
    QTreeView* ListView1 = nullptr;
    QPlainTextEdit* txtMsg = nullptr;
    MessageListView* m_messageList = nullptr;
    std::array<QPushButton*, 3> optCheck{};
    int m_selected = 2;
    CheckSchedule* m_schedule = nullptr;
    QSslSocket* ws = nullptr;
    Pop3Session* m_session = nullptr;
    TlsAdvice* m_tlsAdvice = nullptr;
    NewMailNotifier* m_notifier = nullptr;
};
