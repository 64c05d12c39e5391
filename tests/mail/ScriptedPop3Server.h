#pragma once

// A POP3 server on loopback (or an address given) whose answers a test writes: by default it serves
// `mailbox` (dot-stuffing it) with RETR, TOP, LIST (whole or of one) and UIDL (when `uids` is
// set), answers CAPA with `capabilities` (a bare "-ERR" when empty), and
// `script` may take over any command; `holdBack` keeps one command's answer
// until the test calls release().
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

    // address: loopback, or an address of the test's own network namespace.
    explicit ScriptedPop3Server(const QHostAddress& address = QHostAddress(QHostAddress::LocalHost)) {
        server.listen(address, 0);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this] {
            while (QTcpSocket* next = server.nextPendingConnection()) {
                ++connections;
                client = next;
                QObject::connect(next, &QTcpSocket::readyRead, next, [this, next] { onReadyRead(next); });
                QObject::connect(next, &QTcpSocket::disconnected, next, &QObject::deleteLater);
                // A long run of connections keeps nothing of the ended ones. Tied
                // to the server, which lets go of it before the sockets go.
                QObject::connect(next, &QTcpSocket::disconnected, &server,
                                 [this, next] { m_pending.remove(next); });
                if (!greeting.isEmpty())
                    next->write(greeting);
            }
        });
    }

    quint16 port() const { return server.serverPort(); }

    // A script that answers one command with reply, and then hangs up when
    // hangUp is set; every other command is the server's own.
    static Script replyTo(const QByteArray& command, const QByteArray& reply, bool hangUp = false) {
        return [command, reply, hangUp](QTcpSocket* client, const QByteArray& received) {
            if (received != command)
                return false;
            client->write(reply);
            if (hangUp)
                client->disconnectFromHost();
            return true;
        };
    }

    // A server that offers STLS and then refuses it.
    static Script stlsRefused() {
        return [](QTcpSocket* client, const QByteArray& command) {
            if (command == "CAPA")
                client->write("+OK\r\nSTLS\r\n.\r\n");
            else if (command == "STLS")
                client->write("-ERR TLS not available\r\n");
            else
                return false;
            return true;
        };
    }

    // The RETR and TOP commands received, in order.
    QByteArrayList fetchCommands() const {
        QByteArrayList out;
        for (const QByteArray& c : commands)
            if (c.startsWith("RETR ") || c.startsWith("TOP "))
                out << c;
        return out;
    }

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
    QByteArrayList uids;         // one per message of mailbox; empty: UIDL is refused
    QByteArrayList capabilities; // CAPA lines; empty: CAPA is refused
    bool inPieces = false;       // a RETR or TOP answer in three writes, as some servers do
    Script script;
    QByteArray holdBack;     // a command (CR LF cut) answered only at release(); empty: none
    QByteArrayList commands; // every command line received, CR LF cut
    int connections = 0;
    QPointer<QTcpSocket> client;

    // Whether a command is held back now.
    bool holding() const { return !m_held.isNull(); }
    // Sends the held command's answer, as it would have gone at once.
    void release() {
        if (QTcpSocket* socket = m_held)
            answer(socket, m_heldCommand);
        m_held = nullptr;
    }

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
            if (!holdBack.isEmpty() && command == holdBack) {
                m_held = socket;
                m_heldCommand = command;
                continue;
            }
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
        } else if (command.startsWith("RETR ") || command.startsWith("TOP ")) {
            const QByteArrayList words = command.split(' ');
            const int n = words.value(1).toInt();
            if (n < 1 || n > mailbox.size() || (words[0] == "TOP" && words.size() != 3)) {
                socket->write("-ERR no such message\r\n");
                return;
            }
            QByteArray m = mailbox[n - 1];
            if (words[0] == "TOP")
                m = top(m, words[2].toLongLong());
            const QByteArray status = "+OK " + QByteArray::number(m.size()) + " octets\r\n";
            if (inPieces) {
                socket->write(status);
                socket->flush();
                socket->write(stuffed(m));
                socket->flush();
                socket->write(".\r\n");
            } else {
                socket->write(status + stuffed(m) + ".\r\n");
            }
        } else if (command == "CAPA" && !capabilities.isEmpty()) {
            socket->write("+OK\r\n" + capabilities.join("\r\n") + "\r\n.\r\n");
        } else if (command == "UIDL" && !uids.isEmpty()) {
            QByteArray out = "+OK\r\n";
            for (qsizetype i = 0; i < uids.size(); ++i)
                out += QByteArray::number(i + 1) + ' ' + uids[i] + "\r\n";
            socket->write(out + ".\r\n");
        } else if (command.startsWith("LIST ")) {
            const int n = command.mid(5).toInt();
            if (n < 1 || n > mailbox.size())
                socket->write("-ERR no such message\r\n");
            else
                socket->write("+OK " + QByteArray::number(n) + ' ' +
                              QByteArray::number(mailbox[n - 1].size()) + "\r\n");
        } else if (command == "LIST") {
            QByteArray out = "+OK\r\n";
            for (qsizetype i = 0; i < mailbox.size(); ++i)
                out += QByteArray::number(i + 1) + ' ' + QByteArray::number(mailbox[i].size()) + "\r\n";
            socket->write(out + ".\r\n");
        } else if (command == "QUIT") {
            socket->write("+OK bye\r\n");
            socket->disconnectFromHost();
        } else {
            socket->write("-ERR unknown command\r\n");
        }
    }

    // The header block and the first `lines` lines of the body.
    static QByteArray top(const QByteArray& m, qint64 lines) {
        qsizetype at = m.indexOf("\r\n\r\n");
        if (at < 0)
            return m;
        at += 4;
        for (; lines > 0 && at < m.size(); --lines) {
            const qsizetype end = m.indexOf("\r\n", at);
            at = end < 0 ? m.size() : end + 2;
        }
        return m.left(at);
    }

    QHash<QTcpSocket*, QByteArray> m_pending;
    QPointer<QTcpSocket> m_held;
    QByteArray m_heldCommand;
};
