#pragma once

#include "account/AccountFile.h"
#include "check/CheckReport.h"
#include "mail/Pop3Dialogue.h"
#include "mail/ServerAddress.h"
#include "signin/AccessTokens.h"

#include <QByteArray>
#include <QString>
#include <functional>

// From an account to a check that can start: the server line parsed, and
// the password, or for an OAuth2 account a fresh access token. The one place
// this is done, for the window and the fetch tool alike. The settings lines
// are read again before each check, so that lines added while the program
// runs (a sign-in's endpoints) are seen.
class AccountSecrets {
public:
    // folder: where account.dat is (empty: the values come from setDirect()).
    AccountSecrets(QString folder, quint16 defaultPort);
    ~AccountSecrets();
    AccountSecrets(const AccountSecrets&) = delete;
    AccountSecrets& operator=(const AccountSecrets&) = delete;

    // The account's values as loaded (the password plain); strict: an empty
    // login or password is an account error before anything is sent.
    void setValues(const AccountValues& values, const AccountSettings& settings, bool strict);
    // A server, login and secret given as they are (the fetch tool's options).
    void setDirect(const ServerAddress& server, const QByteArray& login, const QByteArray& secret,
                   Pop3Dialogue::Secret kind);

    struct Secret {
        ServerAddress server;
        QByteArray login;
        QByteArray secret;
        Pop3Dialogue::Secret kind = Pop3Dialogue::Secret::Password;
        CheckReport::Failure failure = CheckReport::Failure::None;
        QString problem; // never holds a secret
    };

    // The server as the account names it (without the secret); false with why when the line is wrong.
    bool server(ServerAddress* server, QString* why) const;
    // done runs inside the call for a password, later for a token.
    void get(std::function<void(const Secret&)> done);

    const QByteArray& serverLine() const { return m_values.Server; }
    const QByteArray& login() const { return m_values.Login; }
    // The settings lines as last read.
    const AccountSettings& settings() const { return m_settings; }
    bool usesToken() const;
    // A token the server refused is not offered again; the next check refreshes.
    void forgetToken();
    // The browser sign-in stored a refresh token for this server and login:
    // they are the account's now, and line 3 is the marker.
    void signedIn(const QByteArray& server, const QByteArray& login);
    AccessTokens& tokens() { return m_tokens; }

private:
    QString m_folder;
    quint16 m_port;
    AccountValues m_values;
    AccountSettings m_settings;
    bool m_strict = false;
    bool m_direct = false;
    ServerAddress m_directServer;
    Pop3Dialogue::Secret m_directKind = Pop3Dialogue::Secret::Password;
    AccessTokens m_tokens;
};
