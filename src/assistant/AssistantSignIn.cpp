#include "assistant/AssistantSignIn.h"

#include "signin/RefreshTokenStore.h"

AssistantSignIn::AssistantSignIn(QObject* parent) : QObject(parent), m_flow(m_network) {
    connect(&m_flow, &AuthorizationFlow::finished, this, [this](const TokenAnswer& answer) {
        if (answer.kind != TokenAnswer::Kind::Ok) {
            emit finished(answer.error);
            return;
        }
        m_storing = true;
        RefreshTokenStore::save(
            m_server, m_login, answer.refreshToken, this, [this](const RefreshTokenStore::Result& stored) {
                m_storing = false;
                emit finished(stored.ok ? QString()
                                        : QStringLiteral("The sign-in could not be kept: ") + stored.problem);
            });
    });
}

void AssistantSignIn::start(const QByteArray& server, const QByteArray& login,
                            const AccountSettings& settings) {
    if (isRunning())
        return;
    QString problem;
    const auto provider = OAuth2Provider::forAccount(server, settings, &problem);
    if (!provider) {
        QMetaObject::invokeMethod(
            this, [this, problem] { emit finished(problem); }, Qt::QueuedConnection);
        return;
    }
    m_server = server;
    m_login = login;
    m_flow.start(*provider, login);
}
