#pragma once

#include "mail/Pop3Dialogue.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>

class QTcpSocket;
class QTimer;

// One POP3 check over a TCP socket: USER, PASS, STAT, RETR 1..n, QUIT; nothing
// is deleted. The dialogue logic lives in Pop3Dialogue; this is the socket glue.
class Pop3Session : public QObject {
    Q_OBJECT
public:
    // ws is the socket to use (owned by the caller). A check that receives no
    // byte for `stallTimeout` (connect included) ends through socketError.
    explicit Pop3Session(QTcpSocket* ws, std::chrono::milliseconds stallTimeout = std::chrono::seconds(60),
                         QObject* parent = nullptr);
    ~Pop3Session() override;

    // Starts a check and returns at once; a check under way is abandoned
    // without QUIT. Returns false, starting nothing, when login or password
    // holds CR or LF (they would inject commands).
    bool CheckMessageBoard(const QString& server, quint16 port, const QByteArray& login,
                           const QByteArray& password);

    // Closes the connection; no signal of the abandoned check follows.
    void abort();

    // The dialogue state number (0, 1, 2, 3, 4, 6).
    int SessionState() const;
    bool isRunning() const;

signals:
    // A complete message: status line and terminator cut, dot-stuffing undone.
    void messageReceived(const QByteArray& text);
    // An answer that did not begin with "+" (or "-" line to RETR); the socket is closed.
    void pop3Error(const QByteArray& answer);
    // STAT reported no message; QUIT has been sent.
    void noMessages();
    // The answer to QUIT arrived (or the server closed after QUIT); the socket is closed.
    void finished();
    // Socket failure, server close before the end, or stall; the socket is closed.
    void socketError(int number, const QString& description);

public:
    // The classic socket error number and an English description for a Qt socket error.
    static int errorNumber(QAbstractSocket::SocketError error);
    static QString errorDescription(QAbstractSocket::SocketError error);

    // Bytes the socket may hold before they are taken: large enough for few
    // wake-ups per megabyte, small enough to bound memory.
    static constexpr qint64 ReadBufferSize = 1 << 20;

private:
    void onReadyRead();
    void onSocketError(QAbstractSocket::SocketError error);
    void onDisconnected();
    void onStall();
    void endCheck();
    void post(std::function<void()> emitter);

    QPointer<QTcpSocket> ws;
    Pop3Dialogue m_dialogue;
    QTimer* m_stall = nullptr;
    std::chrono::milliseconds m_stallTimeout;
    bool m_running = false;
    // Counts checks so that a signal queued by an abandoned check is dropped.
    quint64 m_generation = 0;
};
