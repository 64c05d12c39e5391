#pragma once

#include "account/AccountStore.h"
#include "check/AccountSecrets.h"
#include "check/CheckReport.h"
#include "check/CheckSchedule.h"
#include "mail/Pop3Session.h"
#include "mail/TlsAdvice.h"
#include "message/CMessages.h"
#include "message/MessageIntake.h"

#include <QObject>
#include <QSet>
#include <QSslCertificate>
#include <memory>

class CheckHolds;
class QSslSocket;
class QTcpSocket;
class SeenMemory;

// The mail checker without a face: the socket and the session, the account
// and its secret, the schedule of the continuous mode with its holds, the
// collection of fetched messages, and what was seen before. The window, the
// tray and the fetch tool call its actions and listen to its reports.
class Checker : public QObject {
    Q_OBJECT
public:
    using Mode = CheckSchedule::Mode;

    struct Settings {
        QString accountFolder; // empty: setAccount() gives server, login and secret
        quint16 port = 110;    // where the server line names none
        CheckSchedule::Clock clock;
        CaCertificates caCertificates; // trusted besides the system's and the account's
        Pop3Timeouts timeouts;         // when a slow server is given up
        // A password may go to another machine without TLS (else only with cleartext=allow).
        bool allowCleartext = false;
        // False: each message is only passed on (messageReceived), none is kept.
        bool keepMessages = true;
        // The account file is judged before each check (the tool has no box at load).
        bool strictAccount = false;
        TlsAdvice::Trust trust = TlsAdvice::Trust::AccountFile;
        // Every check is a test of the connection: TLS, the login, STAT, QUIT.
        // Nothing is fetched or kept, the memory of what was seen is not
        // touched, and a plain server line must get STLS (the password never
        // goes in the clear); the mode stays as it is.
        bool connectionTest = false;
    };

    explicit Checker(Settings settings, QObject* parent = nullptr);
    ~Checker() override;

    // Reads account.dat (returns at once); accountLoaded follows.
    void loadAccount();
    bool isAccountLoaded() const { return m_loaded; }
    void setAccount(const ServerAddress& server, const QByteArray& login, const QByteArray& secret,
                    Pop3Dialogue::Secret kind = Pop3Dialogue::Secret::Password);
    // The sign-in in the browser stored a refresh token for this server and
    // login (the account file's, which may have been changed since the
    // start): the checks use that account from now on, as the token is its.
    void signedIn(const QByteArray& server, const QByteArray& login);
    AccessTokens& tokens() { return m_secrets.tokens(); }
    const QByteArray& serverLine() const { return m_secrets.serverLine(); }
    // The server the account names; false when its line is wrong.
    bool accountServer(ServerAddress* server) const { return m_secrets.server(server, nullptr); }

    // What the buttons and the tray's items do: Once checks now (again when
    // already selected), Continuous starts the schedule, Stopped ends it (a
    // check under way still runs to its end).
    void select(Mode mode);
    // Continuous without telling the user (a start at login has nobody to read it).
    void startContinuousQuietly();
    Mode mode() const { return m_mode; }

    // Starts a check and returns at once; one asked for before the account
    // is read follows as soon as it is.
    void check(bool bySchedule = false);
    // A check under way ends now, reported as abandoned; false when none was under way.
    bool abandonCheck();

    // From now on, what was seen is kept in this state file (empty: for this
    // run); not for a checker of connection tests.
    void rememberSeen(const QString& statePath);
    const SeenMemory* seen() const { return m_seen.get(); }
    CheckHolds* holds() const { return m_holds; }

    CheckSchedule* schedule() const { return m_schedule; }
    Pop3Session* session() const { return m_session; }
    const CMessages& messages() const { return m_messages; }
    int SessionState() const { return m_session->SessionState(); }

signals:
    void accountLoaded(const AccountStore::Loaded& loaded);
    // The account the checks use was loaded, given or signed in to.
    void accountChanged();
    // chosen: by select(), so the user is told (the continuous mode's box).
    void modeChanged(Checker::Mode mode, bool chosen);
    // A complete message (also when none is kept), as the session handed it over.
    void messageReceived(const QByteArray& text);
    // Once for every check that was started: how it ended.
    void checkEnded(const CheckReport& report);
    // session() is a new one (the account names CA certificates of its own).
    void sessionMade();

private:
    void makeSession(const CaCertificates& extraCaCertificates = {});
    void setMode(Mode mode, bool chosen);
    void start(const AccountSecrets::Secret& secret);
    void onMessage(const QByteArray& text, const QByteArray& uniqueId);
    void fail(CheckReport::Failure failure, const QString& problem = QString());
    void goOn();
    void end(CheckReport::Outcome outcome);

    Settings m_settings;
    AccountSecrets m_secrets;
    bool m_loaded = false;
    QString m_accountProblem; // strict: why no check can start
    bool m_pending = false;
    bool m_pendingBySchedule = false;
    Mode m_mode = Mode::Stopped;

    CMessages m_messages;
    MessageIntake m_intake{m_messages};
    // Messages (server, then unique-id or number) whose refused fetch was
    // already reported this run: a message that stays
    // unreadable is not reported at every check.
    QSet<QByteArray> m_skipsReported;
    // The failure that passes told last, while it lasts (FailurePolicy::key).
    QByteArray m_passingFailure;
    std::unique_ptr<SeenMemory> m_seen;
    CheckReport m_report;   // of the check under way
    ServerAddress m_server; // of the check under way
    bool m_running = false;
    bool m_noMessages = false;

    CheckSchedule* m_schedule = nullptr;
    CheckHolds* m_holds = nullptr;
    QTcpSocket* ws = nullptr;
    Pop3Session* m_session = nullptr;
    TlsAdvice* m_tlsAdvice = nullptr; // of the TLS socket the session made for this check
    QString m_caFile;                 // the account's cafile= line, for the advice
};
