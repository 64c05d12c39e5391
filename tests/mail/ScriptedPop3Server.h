#pragma once

// A POP3 server on loopback whose answers a test writes: by default it serves
// `mailbox` (dot-stuffing it), and `script` may take over any command.
#include <QByteArrayList>
#include <QHostAddress>
#include <QPointer>
#include <QSslSocket>
#include <QTcpServer>
#include <functional>

// Hands out QSslSocket, so that a script can start TLS on a connection.
class SslCapableServer : public QTcpServer {
protected:
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QSslSocket(this);
        if (socket->setSocketDescriptor(descriptor))
            addPendingConnection(socket);
        else
            delete socket;
    }
};

class ScriptedPop3Server {
public:
    // Returns true when it answered (or deliberately ignored) the command itself.
    using Script = std::function<bool(QTcpSocket* client, const QByteArray& command)>;

    ScriptedPop3Server() {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            while (QTcpSocket* next = server.nextPendingConnection()) {
                ++connections;
                client = next;
                QObject::connect(next, &QTcpSocket::readyRead, next, [this, next] { onReadyRead(next); });
                QObject::connect(next, &QTcpSocket::disconnected, next, &QObject::deleteLater);
                if (!greeting.isEmpty())
                    next->write(greeting);
            }
        });
    }

    quint16 port() const { return server.serverPort(); }

    static QByteArray stuffed(const QByteArray& text) {
        QByteArray out;
        qsizetype lineStart = 0;
        while (lineStart < text.size()) {
            qsizetype end = text.indexOf("\r\n", lineStart);
            end = end < 0 ? text.size() : end + 2;
            if (text[lineStart] == '.')
                out += '.';
            out += text.mid(lineStart, end - lineStart);
            lineStart = end;
        }
        return out;
    }

    SslCapableServer server;
    QByteArray greeting = "+OK scripted ready\r\n";
    QByteArrayList mailbox;
    Script script;
    QByteArrayList commands; // every command line received, CR LF cut
    int connections = 0;
    QPointer<QTcpSocket> client;

private:
    void onReadyRead(QTcpSocket* socket) {
        QByteArray& pending = m_pending[socket];
        pending += socket->readAll();
        qsizetype end;
        while ((end = pending.indexOf("\r\n")) >= 0) {
            const QByteArray command = pending.left(end);
            pending.remove(0, end + 2);
            commands << command;
            if (script && script(socket, command))
                continue;
            answer(socket, command);
        }
    }

    void answer(QTcpSocket* socket, const QByteArray& command) {
        if (command.startsWith("USER ") || command.startsWith("PASS ")) {
            socket->write("+OK\r\n");
        } else if (command == "STAT") {
            qsizetype total = 0;
            for (const QByteArray& m : mailbox)
                total += m.size();
            socket->write("+OK " + QByteArray::number(mailbox.size()) + ' ' + QByteArray::number(total) +
                          "\r\n");
        } else if (command.startsWith("RETR ")) {
            const int n = command.mid(5).toInt();
            if (n < 1 || n > mailbox.size()) {
                socket->write("-ERR no such message\r\n");
                return;
            }
            const QByteArray& m = mailbox[n - 1];
            socket->write("+OK " + QByteArray::number(m.size()) + " octets\r\n" + stuffed(m) + ".\r\n");
        } else if (command == "QUIT") {
            socket->write("+OK bye\r\n");
            socket->disconnectFromHost();
        } else {
            socket->write("-ERR unknown command\r\n");
        }
    }

    QHash<QTcpSocket*, QByteArray> m_pending;
};
