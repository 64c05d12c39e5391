#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

// The authorization server of tests/support/oauth2_server.py on 127.0.0.1:
// authorization code with PKCE S256, refresh tokens, ES256 JWT access tokens
// whose public key lies in keyFolder() as Dovecot's local validation wants it.
// Its consent is automatic: GET authorizeUrl() answers 302 to the redirect.
// Beside it the Google-like and Microsoft-like stand-ins, their POP3 servers
// and hostile token endpoints (see oauth2_server.py).
class OAuth2Server {
public:
    OAuth2Server();
    ~OAuth2Server();
    OAuth2Server(const OAuth2Server&) = delete;
    OAuth2Server& operator=(const OAuth2Server&) = delete;

    // Waits (up to 15 s) until it listens; false with errorString() if not.
    bool start();
    QString errorString() const { return m_error; }
    // Readable by Dovecot's auth process (root) and searchable by others.
    QString keyFolder() const;
    QUrl authorizeUrl() const;
    QUrl tokenUrl() const;
    // Where path is e.g. "/o/oauth2/v2/auth" or "/common/oauth2/v2.0/token".
    QUrl url(const QString& path) const;
    quint16 microsoftPop() const { return m_microsoftPop; }
    quint16 gmailPop() const { return m_gmailPop; }
    static constexpr char GoogleClient[] = "1234-quillmere.apps.googleusercontent.com";
    static constexpr char GoogleSecret[] = "GOCSPX-test-secret";
    static constexpr char MicrosoftClient[] = "9e5f94bc-e8a4-4e73-b8be-63364c29d753";
    static constexpr char MicrosoftTenantId[] = "72f988bf-86f1-41af-91ab-2d7cd011db47";
    // Lists the command answers as JSON: "pop-log", "authorize-log".
    QStringList list(const QByteArray& listCommand);

    // The server's stdin commands; each returns its one-line answer.
    QByteArray command(const QByteArray& line);
    void setLifetime(int seconds) { command("lifetime " + QByteArray::number(seconds)); }
    void revokeRefreshTokens() { command("revoke"); }
    void sendWrongStateOnce() { command("wrong-state"); }
    void bindWrongVerifierOnce() { command("wrong-verifier"); }
    // The grant types asked at the token endpoint so far, in order.
    QStringList grants();
    // Every refresh token, and every access token, issued so far.
    QList<QByteArray> refreshTokens() { return tokens("refresh-tokens"); }
    QList<QByteArray> accessTokens() { return tokens("access-tokens"); }

private:
    QList<QByteArray> tokens(const QByteArray& listCommand);

    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    quint16 m_microsoftPop = 0;
    quint16 m_gmailPop = 0;
    QString m_error;
};
