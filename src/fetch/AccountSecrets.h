#pragma once

#include "mail/Pop3Dialogue.h"
#include "mail/ServerAddress.h"
#include "signin/AccessTokens.h"

#include <QByteArray>
#include <QString>
#include <functional>

// The server, login and secret of an account.dat, for the fetch tool's
// --account: its password (opened as the program opens it), or for an
// OAuth2 account a fresh access token.
class AccountSecrets {
public:
    AccountSecrets(QString folder, quint16 defaultPort);

    struct Secret {
        ServerAddress server;
        QByteArray login;
        QByteArray secret;
        Pop3Dialogue::Secret kind = Pop3Dialogue::Secret::Password;
        QString problem;          // when there is no secret; never holds one
        bool signInAgain = false; // the provider refused the refresh token
    };

    // done runs later, in context's thread.
    void get(QObject* context, std::function<void(const Secret&)> done);

private:
    QString m_folder;
    quint16 m_port;
    AccessTokens m_tokens;
};
