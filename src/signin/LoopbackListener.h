#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrlQuery>

class QTcpServer;
class QTcpSocket;

// The one-time HTTP listener that receives the browser's redirect (RFC 8252
// 7.3): on 127.0.0.1, and for "localhost" on ::1 too at the same port, since a
// browser may resolve it either way. Each connection may send a request line
// and headers of MaxRequestBytes within the request time limit, else it is
// dropped; nothing of a body is read. Only "GET /?..." is handed on; anything
// else gets "404" and is closed.
class LoopbackListener : public QObject {
    Q_OBJECT
public:
    explicit LoopbackListener(QObject* parent = nullptr);
    ~LoopbackListener() override;

    // Listens on a port the system picks; false when not even 127.0.0.1 took it.
    bool listen(bool alsoIpv6);
    quint16 port() const { return m_port; }
    bool isListening() const;
    // Takes no more connections; those that are answering finish writing.
    void stopListening();
    // Closes everything at once, answers under way included.
    void close();

    // Writes an HTML page with status and closes the connection once it is
    // out; the connection is the one `request` named.
    void reply(QTcpSocket* connection, int status, const QString& title, const QString& text);

signals:
    void request(QTcpSocket* connection, const QUrlQuery& query);

private:
    void accept(QTcpServer* server);
    void onData(QTcpSocket* connection);

    QList<QTcpServer*> m_servers;
    QList<QPointer<QTcpSocket>> m_connections;
    quint16 m_port = 0;
};
