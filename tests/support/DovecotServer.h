#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <memory>

// A private Dovecot POP3 server on 127.0.0.1 and a free port, for one test.
// It runs scripts/dovecot-mailbox.sh, so tests, benchmarks and the demo
// mailbox share one configuration. The server is stopped by stop() or the
// destructor; a Dovecot this object did not start is never touched.
//
// Messages are stored with CR LF line ends and a final CR LF; a message given
// in that form is fetched back byte for byte (after unstuffing).
class DovecotServer {
public:
    struct Mailbox {
        QByteArray login;
        QByteArray password;
        QList<QByteArray> messages; // in POP3 numbering order
    };

    // With TLS the server offers STLS on port() and TLS from the first byte on
    // tlsPort(), refuses a plaintext login on an unencrypted connection, and
    // listens on 127.0.0.1 and 127.0.0.2 (connect to the latter: Dovecot takes
    // a client of its own address as secure). Its certificate is for
    // IP:127.0.0.2, issued by a throwaway CA in caFile(), except as named.
    enum class Tls { None, Good, WrongName, Expired, SelfSigned };
    // Password: USER/PASS and SASL PLAIN. OAuth2: SASL PLAIN OAUTHBEARER
    // XOAUTH2, tokens being JWTs checked against the public keys in the folder
    // of setOAuth2Keys(). OAuth2Only: SASL OAUTHBEARER XOAUTH2, every password
    // refused (USER is still listed, as by Microsoft's servers). XOAuth2Only:
    // SASL XOAUTH2 alone.
    enum class Auth { Password, OAuth2, OAuth2Only, XOAuth2Only };

    DovecotServer();
    ~DovecotServer();
    DovecotServer(const DovecotServer&) = delete;
    DovecotServer& operator=(const DovecotServer&) = delete;

    // Starts the server with the given mailboxes and waits (up to some 15 s)
    // until a login has been answered. On failure returns false and
    // errorString() says why.
    bool start(const QList<Mailbox>& users);
    bool start(const QByteArray& login, const QByteArray& password, const QList<QByteArray>& messages);
    void stop();
    // For the next start().
    void setTls(Tls tls) { m_tls = tls; }
    void setAuth(Auth auth, const QString& keyFolder = QString()) {
        m_auth = auth;
        m_keyFolder = keyFolder;
    }

    bool isRunning() const { return m_running; }
    quint16 port() const { return m_port; }
    quint16 tlsPort() const { return m_tlsPort; }
    // The CA that issued the server's certificate (PEM); empty without TLS.
    QString caFile() const;
    // The server's own certificate (PEM); empty without TLS.
    QString certificateFile() const;
    QString errorString() const { return m_error; }
    // The server's folder (config, log, homes); empty before start.
    QString folder() const;
    // A login's Maildir (new/, cur/, tmp/); empty before start.
    QString maildir(const QByteArray& login) const;
    // Delivers a message as a mail server would: a new file of that name in
    // the login's new/, belonging to the mail user (nobody).
    bool deliver(const QByteArray& login, const QByteArray& text, const QString& name) const;
    // Dovecot's own log, for failure messages.
    QByteArray log() const;
    // Master pid from the server's pid file, 0 if none.
    qint64 pid() const;

    static QString scriptPath();
    // Whether pid names a live process (a zombie awaiting its reaper is not).
    static bool isProcessAlive(qint64 pid);

private:
    bool runScript(const QStringList& arguments, QString* output);

    std::unique_ptr<QTemporaryDir> m_dir;
    quint16 m_port = 0;
    quint16 m_tlsPort = 0;
    Tls m_tls = Tls::None;
    Auth m_auth = Auth::Password;
    QString m_keyFolder;
    bool m_running = false;
    QString m_error;
};
