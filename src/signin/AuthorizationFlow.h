#pragma once

#include "signin/OAuth2Provider.h"
#include "signin/TokenRequest.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

class QNetworkAccessManager;
class QOAuthHttpServerReplyHandler;
class QTimer;

// The authorization code grant in the system browser (RFC 6749 4.1, RFC 8252):
// a one-time listener on 127.0.0.1 receives the redirect, whose state must be
// the one sent; the code is exchanged with the PKCE verifier (RFC 7636, S256).
class AuthorizationFlow : public QObject {
    Q_OBJECT
public:
    explicit AuthorizationFlow(QNetworkAccessManager& network, QObject* parent = nullptr);
    ~AuthorizationFlow() override;

    // Opens the provider's sign-in page for login; finished follows once
    // (unless cancel() comes first).
    void start(const OAuth2Provider& provider, const QByteArray& login);
    // Stops at once: the listener closes and finished does not follow.
    void cancel();
    bool isRunning() const;
    // The page the browser was sent to, while running.
    QUrl address() const { return m_address; }

    // How long the browser may take before the sign-in is given up.
    static constexpr int TimeLimitMs = 5 * 60 * 1000;

signals:
    void finished(const TokenAnswer& answer);

private:
    void onRedirect(const QVariantMap& values);
    void finish(TokenAnswer answer);

    QNetworkAccessManager& m_network;
    QPointer<QOAuthHttpServerReplyHandler> m_listener;
    QTimer* m_limit = nullptr;
    OAuth2Provider m_provider;
    QByteArray m_state;
    QByteArray m_verifier;
    QByteArray m_redirectUri;
    QUrl m_address;
    bool m_exchanging = false;
};
