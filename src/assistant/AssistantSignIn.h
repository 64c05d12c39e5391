#pragma once

#include "account/AccountSettings.h"
#include "signin/AuthorizationFlow.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <functional>

// The assistant's browser sign-in: the provider's page in the browser, and
// the refresh token held here until the account is saved, then kept where
// the checks look for it (never in account.dat). Cancel keeps nothing.
class AssistantSignIn : public QObject {
    Q_OBJECT
public:
    explicit AssistantSignIn(QObject* parent = nullptr);
    ~AssistantSignIn() override;

    // settings: the lines the account will hold after the third (client_id= ...).
    // finished() follows unless cancel() comes first.
    void start(const QByteArray& server, const QByteArray& login, const AccountSettings& settings);
    // Stops a sign-in under way and forgets a token held.
    void cancel();
    bool isRunning() const { return m_flow.isRunning(); }
    // While the browser has it: the sign-in page, whether a browser came up,
    // and whose page it is.
    QUrl address() const { return m_flow.address(); }
    bool browserStarted() const { return m_flow.browserStarted(); }
    const QString& providerName() const { return m_providerName; }

    // A sign-in succeeded and its token waits for keep().
    bool hasToken() const { return !m_refreshToken.isEmpty(); }
    // Stores the token for the server and login signed in for; done gets the
    // problem, empty when it is kept.
    void keep(std::function<void(const QString& problem)> done);

signals:
    // problem is empty when the sign-in succeeded.
    void finished(const QString& problem);

private:
    void forget();

    QNetworkAccessManager m_network;
    AuthorizationFlow m_flow;
    QString m_providerName;
    QByteArray m_server;
    QByteArray m_login;
    QByteArray m_refreshToken;
};
