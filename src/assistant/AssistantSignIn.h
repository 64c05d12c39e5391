#pragma once

#include "account/AccountSettings.h"
#include "signin/AuthorizationFlow.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>

// The assistant's browser sign-in: the provider's page in the browser, and
// the refresh token kept where the program looks for it (never in account.dat).
class AssistantSignIn : public QObject {
    Q_OBJECT
public:
    explicit AssistantSignIn(QObject* parent = nullptr);

    // settings: the lines the account will hold after the third (client_id= ...).
    // finished() follows unless cancel() comes first.
    void start(const QByteArray& server, const QByteArray& login, const AccountSettings& settings);
    void cancel() { m_flow.cancel(); }
    bool isRunning() const { return m_flow.isRunning() || m_storing; }
    // The sign-in page, while the browser has it.
    QUrl address() const { return m_flow.address(); }

signals:
    // problem is empty when the sign-in succeeded and its token is kept.
    void finished(const QString& problem);

private:
    QNetworkAccessManager m_network;
    AuthorizationFlow m_flow;
    QByteArray m_server;
    QByteArray m_login;
    bool m_storing = false;
};
