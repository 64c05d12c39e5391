/*
 * Runs a browser sign-in through m_flow and holds the refresh token until keep() hands it to the
 * store. start() notes the server and login that keep() later saves under. Starting anew,
 * cancelling and destruction each forget a token still held.
 */
#include "assistant/AssistantSignIn.h"

#include "platform/Wipe.h"
#include "signin/RefreshTokenStore.h"

#include <utility>

AssistantSignIn::AssistantSignIn(QObject* parent) : QObject(parent), m_flow(m_network) {
    connect(&m_flow, &AuthorizationFlow::finished, this, [this](const TokenAnswer& answer) {
        if (answer.kind != TokenAnswer::Kind::Ok) {
            emit finished(answer.error);
            return;
        }
        m_refreshToken = answer.refreshToken;
        emit finished(QString());
    });
}

AssistantSignIn::~AssistantSignIn() {
    forget();
}

void AssistantSignIn::start(const QByteArray& server, const QByteArray& login,
                            const AccountSettings& settings) {
    if (isRunning())
        return;
    // Otherwise hasToken() would still report the token of an earlier sign-in.
    forget();
    QString problem;
    const auto provider = OAuth2Provider::forAccount(server, settings, &problem);
    if (!provider) {
        // Queued, so finished() arrives after start() has returned.
        QMetaObject::invokeMethod(
            this, [this, problem] { emit finished(problem); }, Qt::QueuedConnection);
        return;
    }
    m_providerName = provider->name;
    m_server = server;
    m_login = login;
    m_flow.start(*provider, login);
}

void AssistantSignIn::cancel() {
    m_flow.cancel();
    forget();
}

void AssistantSignIn::forget() {
    // Must precede clear(), which lets go of the bytes without overwriting them.
    wipe(m_refreshToken);
    m_refreshToken.clear();
}

void AssistantSignIn::keep(std::function<void(const QString& problem)> done) {
    // The store holds its own copy from here on.
    const QByteArray token = std::exchange(m_refreshToken, QByteArray());
    // The member is empty already, so hasToken() is false even if saving fails.
    RefreshTokenStore::save(
        m_server, m_login, token, this, [done = std::move(done)](const RefreshTokenStore::Result& stored) {
            done(stored.ok ? QString() : QStringLiteral("The sign-in could not be kept: ") + stored.problem);
        });
}
