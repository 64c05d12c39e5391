#pragma once

#include "mail/AnswerWatch.h"
#include "mail/CaCertificates.h"
#include "mail/Pop3Dialogue.h"
#include "mail/ServerAddress.h"
#include "mail/SocketErrors.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSslCertificate>
#include <QSslError>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QSslSocket;
class QTcpSocket;

// One POP3 check over a TCP socket: CAPA (STLS, UTF8 when offered), USER,
// PASS, STAT, UIDL, RETR (or TOP) of what is new, QUIT; nothing is deleted.
// The unique-ids taken are remembered for the run, per server and login, so
// that a later check fetches only what came since. The dialogue logic lives in
// Pop3Dialogue; this is the socket glue. TLS is checked against the system's
// trust store (plus extraCaCertificates) and the host name as written.
class Pop3Session : public QObject {
    Q_OBJECT
    // The names the implementation uses for its helpers.
    using Timeouts = Pop3Timeouts;
    static int errorNumber(QAbstractSocket::SocketError error) { return socketErrorNumber(error); }
    static QString errorDescription(QAbstractSocket::SocketError error) {
        return socketErrorDescription(error);
    }

public:
    // ws is the socket for plain connections (owned by the caller). A
    // QSslSocket is used for TLS too; for a plain QTcpSocket the session makes
    // a TLS socket when a check needs one (pop3s://, or STLS, whose
    // connection is handed over), so that a checker that never uses TLS never
    // loads the TLS library. extraCaCertificates are trusted besides the
    // system's. timeouts: when a check is given up as too slow; each ends it
    // through socketError.
    Pop3Session(QTcpSocket* ws, const Pop3Timeouts& timeouts, const CaCertificates& extraCaCertificates = {},
                QObject* parent = nullptr);
    // The other time-outs at their defaults.
    explicit Pop3Session(QTcpSocket* ws, std::chrono::milliseconds stallTimeout = std::chrono::seconds(60),
                         const CaCertificates& extraCaCertificates = {}, QObject* parent = nullptr);
    ~Pop3Session() override;

    // Starts a check and returns at once; a check under way is abandoned
    // without QUIT. Returns false, starting nothing, when login or password
    // holds CR or LF (they would inject commands).
    // With secret BearerToken, password is an OAuth2 access token.
    bool CheckMessageBoard(const ServerAddress& server, const QByteArray& login, const QByteArray& password,
                           Pop3Dialogue::Secret secret = Pop3Dialogue::Secret::Password);
    // A plain address (STLS when offered).
    bool CheckMessageBoard(const QString& server, quint16 port, const QByteArray& login,
                           const QByteArray& password);

    // Closes the connection; no signal of the abandoned check follows.
    void abort();

    // The dialogue state number (0, 1, 2, 3, 4, 6; 7 to 14 for CAPA, STLS, UTF8, UIDL, AUTH and LIST).
    int SessionState() const;
    // Checks end with QUIT after STAT (Pop3Dialogue::setStopAfterStat); its count stays readable.
    void setStopAfterStat(bool stop) { m_dialogue.setStopAfterStat(stop); }
    int messageCount() const { return m_dialogue.messageCount(); }
    bool isRunning() const;
    // Bytes the dialogue's buffers hold; nothing once a check has ended.
    qsizetype bufferedBytes() const { return m_dialogue.bufferedBytes(); }

    // The servers known to offer STLS, as from an earlier run: a check of one
    // of them that is not offered STLS is refused.
    void setStlsServers(const QSet<QString>& serverKeys) { m_stlsServers = serverKeys; }
    // Whether a password or token may go in the clear to a server that is not
    // on this machine and offers no STLS (off: such a check ends with tlsError).
    void setCleartextAllowed(bool allowed) { m_cleartextAllowed = allowed; }
    // Of the last check that ended (finished or failed after its UIDL answer
    // came): every unique-id on the server, or null when its UIDL answer was
    // not used (then every message was fetched).
    const UniqueIdSet* listedUniqueIds() const { return m_listing ? &*m_listing : nullptr; }

    // Of the last check that finished: the messages skipped (as
    // Pop3Dialogue::skippedMessages()).
    const QList<QByteArray>& skippedMessages() const { return m_skippedMessages; }
    // host:port of the last check started.
    const QString& lastServerKey() const { return m_serverKey; }

    // Of the last check started: the commands sent and the bytes received.
    int commandsSent() const { return m_commandsSent; }
    qint64 bytesReceived() const { return m_bytesReceived; }

signals:
    // A complete message: status line and terminator cut, dot-stuffing undone.
    // uniqueId: its UIDL unique-id, empty when the server gave none.
    void messageReceived(const QByteArray& text, const QByteArray& uniqueId);
    // The server offered STLS on a plain connection, for the first time this
    // run (or since setStlsServers); serverKey as ServerAddress::key().
    void stlsOffered(const QString& serverKey);
    // An answer that did not begin with "+" (or "-" line to RETR), or one past
    // its bound: then answer is its head and note says so (else note is empty).
    // advice is a line for the user on what to do, or empty. The socket is closed.
    void pop3Error(const QByteArray& answer, const QString& note, const QString& advice);
    // Before finished(): count messages were answered "-ERR" and left out
    // (not held, so the next check asks for them again); answer is the
    // first such answer, line end cut.
    void messagesSkipped(const QByteArray& answer, int count);
    // STAT reported no message; QUIT has been sent.
    void noMessages();
    // The answer to QUIT arrived (or the server closed after QUIT); the socket is closed.
    void finished();
    // Socket failure, server close before the end, or stall; the socket is closed.
    void socketError(int number, const QString& description);
    // The handshake failed, the certificate was refused, or TLS was needed and
    // not offered; nothing secret was sent and the socket is closed.
    void tlsError(const QString& reason);
    // The session made a TLS socket (it owns it) for this check, before its handshake.
    void tlsSocketMade(QSslSocket* socket);

public:
    // Bytes the socket may hold before they are taken: large enough for few
    // wake-ups per megabyte, small enough to bound memory.
    static constexpr qint64 ReadBufferSize = 1 << 20;

private:
    void onReadyRead();
    void drain();
    void onSocketError(QAbstractSocket::SocketError error);
    void onDisconnected();
    void awaitAnswer();
    void giveUp(const QString& description);
    void onEncrypted();
    void onSslErrors(const QList<QSslError>& errors);
    void handle(Pop3Dialogue::Step step);
    // Sends the commands gathered from one arrival, then hands on its messages.
    void handOn(QByteArray* commands, std::vector<Pop3Dialogue::Step>* held);
    void failTls(const QString& reason);
    void keepListing();
    bool trustAnchorsForHandshake();
    void endCheck();
    void finishCheck();
    void keepWhatTheCheckLearned();
    void post(std::function<void()> emitter);
    // The socket in use as a TLS socket, or null while the connection is plain.
    QSslSocket* tls() const;
    // The session's own TLS socket for this check, made on first use.
    QSslSocket* madeTlsSocket();
    void watch(QTcpSocket* socket);
    // The plain connection, after STLS, moved to the TLS socket.
    bool handOverToTls();

    QPointer<QTcpSocket> ws; // in use
    QPointer<QTcpSocket> m_given;
    QPointer<QSslSocket> m_ownTls;
    QByteArray m_arrival; // what the last read took, kept for the next one
    // Trusted besides the system's store.
    CaCertificates m_extraCaCertificates;
    // host:port of every server that offered STLS during this run: a later
    // check of it without STLS is refused rather than sending the password.
    QSet<QString> m_stlsServers;
    bool m_cleartextAllowed = false;
    // The unique-ids of the messages handed over this run, by server and login.
    QHash<QString, UniqueIdSet> m_takenIds;
    std::optional<UniqueIdSet> m_listing;
    QList<QByteArray> m_skippedMessages;
    QString m_takenKey;
    // Server and login (as m_takenKey) whose TOP gave less or more than the message.
    QSet<QString> m_topInexact;
    int m_commandsSent = 0;
    qint64 m_bytesReceived = 0;
    QString m_serverKey;
    QString m_host;
    QString m_tlsReason;
    Pop3Dialogue m_dialogue;
    AnswerWatch m_watch;
    bool m_running = false;
    bool m_drainPosted = false;        // a TLS socket's arrivals are taken at the next turn
    bool m_feeding = false;            // inside onReadyRead
    bool m_closedWhileFeeding = false; // the close is judged once the bytes before it are in
    // Counts checks so that a signal queued by an abandoned check is dropped.
    quint64 m_generation = 0;
};
