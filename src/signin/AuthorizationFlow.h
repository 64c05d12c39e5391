#pragma once

#include "signin/OAuth2Provider.h"
#include "signin/TokenRequest.h"

#include <QObject>
#include <QUrl>

class QNetworkAccessManager;
class QTcpSocket;
class QTimer;
class QUrlQuery;
class LoopbackListener;

// The authorization code grant in the system browser (RFC 6749 4.1, RFC 8252):
// a one-time listener on the loopback receives the redirect, whose state must
// be the one sent; the code is exchanged with the PKCE verifier (RFC 7636,
// S256). A request with another state (any local program, or a web page
// probing loopback ports, can send one) gets an error page and the listener
// waits on for the real one.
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
    // Whether a browser could be started with it.
    bool browserStarted() const { return m_browserStarted; }

    // How long the browser may take before the sign-in is given up (by default).
    static constexpr int TimeLimitMs = 5 * 60 * 1000;

signals:
    void finished(const TokenAnswer& answer);

private:
    void onRequest(QTcpSocket* connection, const QUrlQuery& query);
    void exchange(const QByteArray& code);
    void finish(TokenAnswer answer);
    void stop(bool atOnce);

    QNetworkAccessManager& m_network;
    LoopbackListener* m_listener = nullptr;
    QTimer* m_limit = nullptr;
    OAuth2Provider m_provider;
    QByteArray m_state;
    QByteArray m_verifier;
    QByteArray m_redirectUri;
    QUrl m_address;
    bool m_waiting = false;
    bool m_exchanging = false;
    bool m_browserStarted = false;
    quint64 m_run = 0;
};
