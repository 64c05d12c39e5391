/*
 * Waits on the loopback interface for a browser's HTTP request, checks the request line and hands
 * the query to the request signal, whose receiver answers through reply. Control runs from listen
 * to accept for a new connection, then to onData as bytes arrive, which either answers 404 itself
 * or emits request. An unfinished request is kept in a dynamic property of its own socket, so
 * connections do not mix. Sockets are held as guarded pointers because they delete themselves when
 * they disconnect or fail.
 */
#include "signin/LoopbackListener.h"

#include "signin/SignInLimits.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace {

// Has three states: unset before any bytes are kept, a non-null array while the head is
// incomplete, and a null one once the request is taken, which makes onData ignore later bytes.
const char* const BufferProperty = "quillmereRequest";

QByteArray htmlEscaped(const QString& text) {
    return text.toHtmlEscaped().toUtf8();
}

} // namespace

LoopbackListener::LoopbackListener(QObject* parent) : QObject(parent) {}

LoopbackListener::~LoopbackListener() {
    close();
}

// Closes any earlier round, then asks for port 0 so that the system picks one for IPv4, and tries
// the same number on ::1. If that number is in use there, both servers are dropped and the next
// round gets a fresh port, up to eight rounds. Another IPv6 failure leaves IPv4 serving alone,
// which still counts as success.
bool LoopbackListener::listen(bool alsoIpv6) {
    close();
    // The system's port for 127.0.0.1 may be taken on ::1: a few tries.
    for (int attempt = 0; attempt < 8; ++attempt) {
        auto* v4 = new QTcpServer(this);
        if (!v4->listen(QHostAddress::LocalHost, 0)) {
            delete v4;
            return false;
        }
        m_port = v4->serverPort();
        m_servers = {v4};
        if (alsoIpv6) {
            auto* v6 = new QTcpServer(this);
            if (v6->listen(QHostAddress::LocalHostIPv6, m_port)) {
                m_servers << v6;
            } else {
                const auto error = v6->serverError();
                delete v6;
                // A system without IPv6 loopback: the browser can only take 127.0.0.1.
                if (error == QAbstractSocket::AddressInUseError) {
                    delete v4;
                    m_servers.clear();
                    continue;
                }
            }
        }
        for (QTcpServer* server : m_servers) {
            server->setMaxPendingConnections(8);
            connect(server, &QTcpServer::newConnection, this, [this, server] { accept(server); });
        }
        return true;
    }
    return false;
}

bool LoopbackListener::isListening() const {
    return !m_servers.isEmpty();
}

void LoopbackListener::stopListening() {
    for (QTcpServer* server : m_servers) {
        server->close();
        server->deleteLater();
    }
    m_servers.clear();
}

void LoopbackListener::close() {
    stopListening();
    for (const QPointer<QTcpSocket>& connection : m_connections) {
        if (connection) {
            connection->disconnect(this);
            connection->abort();
            connection->deleteLater();
        }
    }
    m_connections.clear();
}

void LoopbackListener::accept(QTcpServer* server) {
    while (QTcpSocket* connection = server->nextPendingConnection()) {
        // A pending socket is a child of its server and would be deleted with it; the new parent
        // lets an answer outlive stopListening.
        connection->setParent(this);
        connection->setReadBufferSize(SignInLimits::MaxRequestBytes + 1);
        m_connections.removeAll(nullptr);
        m_connections << connection;
        // A connection that says nothing, or too slowly, is not waited for.
        auto* limit = new QTimer(connection);
        limit->setSingleShot(true);
        connect(limit, &QTimer::timeout, connection, &QTcpSocket::abort);
        limit->start(SignInLimits::times().requestMs);
        connect(connection, &QTcpSocket::readyRead, this, [this, connection] { onData(connection); });
        connect(connection, &QTcpSocket::disconnected, connection, &QObject::deleteLater);
        connect(connection, &QTcpSocket::errorOccurred, connection, &QObject::deleteLater);
    }
}

void LoopbackListener::onData(QTcpSocket* connection) {
    QByteArray head = connection->property(BufferProperty).toByteArray();
    if (head.isNull() && connection->property(BufferProperty).isValid())
        return; // answered already; the rest of it is not read
    // Takes at most 8193 bytes in total, one over the limit: with 8000 kept, 193 more. A head of
    // exactly 8192 bytes may still wait for its end, while 8193 without a blank line is too long.
    head += connection->read(SignInLimits::MaxRequestBytes + 1 - head.size());
    qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0)
        end = head.indexOf("\n\n");
    if (end < 0) {
        if (head.size() > SignInLimits::MaxRequestBytes) {
            connection->disconnect(this);
            connection->abort();
            connection->deleteLater();
        } else {
            connection->setProperty(BufferProperty, head);
        }
        return;
    }
    connection->setProperty(BufferProperty, QByteArray()); // taken
    // The time limit covers only the request's arrival; left running, it would abort the socket
    // while its answer is being made.
    for (QTimer* limit : connection->findChildren<QTimer*>())
        limit->stop();
    // "GET /?code=abc HTTP/1.1" gives three words, and trimming takes off the carriage return.
    // Another count leaves the URL empty, and its path is then not "/", so it ends in the 404
    // below.
    const QList<QByteArray> words = head.left(head.indexOf('\n')).trimmed().split(' ');
    const QUrl target = words.size() == 3 ? QUrl::fromEncoded(words[1], QUrl::StrictMode) : QUrl();
    if (words.value(0) != "GET" || target.path() != QLatin1String("/")) {
        reply(connection, 404, QStringLiteral("Not found"), QStringLiteral("Quillmere serves nothing here."));
        return;
    }
    emit request(connection, QUrlQuery(target));
}

void LoopbackListener::reply(QTcpSocket* connection, int status, const QString& title, const QString& text) {
    if (!connection)
        return;
    const QByteArray page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" +
                            htmlEscaped(title) + "</title></head><body><h1>" + htmlEscaped(title) +
                            "</h1><p>" + htmlEscaped(text) + "</p></body></html>\n";
    const QByteArray reason = status == 200 ? "OK" : status == 400 ? "Bad Request" : "Not Found";
    connection->write(
        "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
        "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + QByteArray::number(page.size()) +
        "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + page);
    // Closes once the page is out; until then it stays.
    connection->disconnectFromHost();
}
