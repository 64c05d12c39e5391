/*
 * Supplies access tokens to callers, from memory while they last and otherwise by trading the
 * stored refresh token for a new one. A refresh runs in two asynchronous steps, reading the store
 * and then asking the provider, and whatever comes out reaches the caller's callback. A successful
 * answer is held for the next request, and a new refresh token in it is stored.
 */
#include "signin/AccessTokens.h"

#include "platform/Wipe.h"
#include "signin/RefreshTokenStore.h"

#include <QPointer>

AccessTokens::AccessTokens(QObject* parent) : QObject(parent) {}

QString AccessTokens::keyOf(const QByteArray& server, const QByteArray& login) {
    return QString::fromLocal8Bit(login + '@' + server);
}

// The old token goes even when the answer is not Ok, so a failed sign-in leaves nothing held for
// this account.
void AccessTokens::remember(const QByteArray& server, const QByteArray& login, const TokenAnswer& answer) {
    forget(server, login);
    if (answer.kind == TokenAnswer::Kind::Ok)
        m_held.insert(keyOf(server, login), Held{answer.accessToken, answer.expiresAt});
}

void AccessTokens::forget(const QByteArray& server, const QByteArray& login) {
    auto it = m_held.find(keyOf(server, login));
    if (it == m_held.end())
        return;
    // Wiped before the entry is erased, while the token can still be reached.
    wipe(it->token);
    m_held.erase(it);
}

void AccessTokens::withToken(const QByteArray& server, const QByteArray& login,
                             const OAuth2Provider& provider, std::function<void(const Result&)> done) {
    // The comparison is strict: with 61 seconds left the held token is handed out, with 60 it is
    // refreshed.
    const auto it = m_held.constFind(keyOf(server, login));
    // A token without a stated lifetime is used until the server refuses it.
    if (it != m_held.constEnd() && (!it->expiresAt.isValid() || QDateTime::currentDateTimeUtc().secsTo(
                                                                    it->expiresAt) > RefreshMarginSeconds)) {
        Result result{Result::Kind::Ok, it->token, {}};
        // Queued so that done does not run inside this call, even though the token is at hand. If
        // this object is destroyed first, Qt drops the call.
        QMetaObject::invokeMethod(
            this, [done = std::move(done), result] { done(result); }, Qt::QueuedConnection);
        return;
    }
    // The lambda copies server, login, provider and done, because the caller's references may be
    // gone by the time the store answers.
    RefreshTokenStore::load(server, login, this, [=, this](const RefreshTokenStore::Result& stored) {
        if (!stored.ok || stored.token.isEmpty()) {
            Result result;
            // A store that was read but holds no token needs a new sign-in; a store that could not
            // be read says nothing about the sign-in, so that is only Failed.
            result.kind = stored.ok ? Result::Kind::SignInAgain : Result::Kind::Failed;
            result.problem = stored.ok
                                 ? QStringLiteral("Quillmere holds no sign-in for %1 at %2.")
                                       .arg(QString::fromLocal8Bit(login), QString::fromLocal8Bit(server))
                                 : stored.problem;
            done(result);
            return;
        }
        FormFields fields{{"grant_type", "refresh_token"},
                          {"refresh_token", stored.token},
                          {"client_id", provider.clientId},
                          {"scope", provider.scope}};
        if (!provider.clientSecret.isEmpty())
            fields.append({"client_secret", provider.clientSecret});
        requestTokens(m_network, provider.token, fields, this, [=, this](const TokenAnswer& answer) {
            Result result;
            if (answer.kind != TokenAnswer::Kind::Ok) {
                forget(server, login);
                // Only a refusal by the provider asks the user to sign in again; other errors
                // leave room for a later try.
                result.kind = answer.kind == TokenAnswer::Kind::Refused ? Result::Kind::SignInAgain
                                                                        : Result::Kind::Failed;
                result.problem = answer.error;
                done(result);
                return;
            }
            // Held before done runs, so that a request made from inside the callback already finds
            // the new token.
            remember(server, login, answer);
            // A provider that turns refresh tokens over wants the new one kept.
            if (!answer.refreshToken.isEmpty())
                RefreshTokenStore::save(server, login, answer.refreshToken, this,
                                        [](const RefreshTokenStore::Result&) {});
            result.kind = Result::Kind::Ok;
            result.token = answer.accessToken;
            done(result);
        });
        // The refresh token and the secret are in the request now; these copies go.
        for (auto& [name, value] : fields)
            wipe(value);
    });
}
