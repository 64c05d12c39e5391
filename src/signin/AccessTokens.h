#pragma once

#include "signin/OAuth2Provider.h"
#include "signin/TokenRequest.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QNetworkAccessManager>
#include <QObject>
#include <functional>

// The access tokens of this run, in memory only, by server and login. One is
// refreshed with the stored refresh token when it is within a minute of its
// expiry (or none is held), before a check uses it.
class AccessTokens : public QObject {
    Q_OBJECT
public:
    explicit AccessTokens(QObject* parent = nullptr);

    struct Result {
        enum class Kind {
            Ok,          // token holds a fresh access token
            SignInAgain, // no refresh token, or the provider refused it: checking must stop
            Failed,      // the provider could not be asked now
        };
        Kind kind = Kind::Failed;
        QByteArray token;
        QString problem; // for the user; never holds a token
    };

    // done runs later, never inside this call.
    void withToken(const QByteArray& server, const QByteArray& login, const OAuth2Provider& provider,
                   std::function<void(const Result&)> done);
    // Takes the tokens of a sign-in just made.
    void remember(const QByteArray& server, const QByteArray& login, const TokenAnswer& answer);
    void forget(const QByteArray& server, const QByteArray& login);

    // How close to its expiry a token is refreshed rather than used.
    static constexpr qint64 RefreshMarginSeconds = 60;

    QNetworkAccessManager& network() { return m_network; }

private:
    struct Held {
        QByteArray token;
        QDateTime expiresAt;
    };
    static QString keyOf(const QByteArray& server, const QByteArray& login);

    QNetworkAccessManager m_network;
    QHash<QString, Held> m_held;
};
