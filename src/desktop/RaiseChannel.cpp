/*
 * Carries a one-word request between two copies of the program over a local socket whose path both
 * derive from the lock file's folder. The running copy calls listen() and emits raiseRequested()
 * when the exact word arrives. The other calls askToRaise(), which connects, writes the word and
 * reports through done; no reply is sent back.
 */
#include "RaiseChannel.h"

#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

namespace {

const QByteArray kRaise = "raise\n";

} // namespace

RaiseChannel::RaiseChannel(QObject* parent) : QObject(parent) {}

QString RaiseChannel::socketPath(const QString& lockPath) {
    return QFileInfo(lockPath).absolutePath() + QStringLiteral("/quillmere.raise");
}

QString RaiseChannel::listen(const QString& lockPath) {
    const QString path = socketPath(lockPath);
    // Only the copy holding the lock gets here, so an old socket is a dead copy's.
    QLocalServer::removeServer(path);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(path))
        return QStringLiteral("A second start cannot bring this window forward: %1")
            .arg(m_server->errorString());
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* client = m_server->nextPendingConnection()) {
            connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            // Reading one byte beyond the word's six exposes a longer message: "raise\nx" yields
            // seven bytes and fails the comparison.
            connect(client, &QLocalSocket::readyRead, this, [this, client] {
                // One short word; anything else, or more, is not listened to.
                const QByteArray said = client->read(kRaise.size() + 1);
                client->disconnectFromServer();
                if (said == kRaise)
                    emit raiseRequested();
            });
        }
    });
    return QString();
}

void RaiseChannel::askToRaise(const QString& lockPath, QObject* context, std::function<void(bool)> done) {
    auto* socket = new QLocalSocket(context);
    // Connection, error and timeout all end here, and the property lets only the first through.
    // The socket belongs to context, so if context is destroyed earlier, done is not called.
    auto finish = [socket, done](bool asked) {
        if (socket->property("done").toBool())
            return;
        socket->setProperty("done", true);
        socket->deleteLater();
        done(asked);
    };
    QObject::connect(socket, &QLocalSocket::connected, socket, [socket, finish] {
        socket->write(kRaise);
        socket->flush();
        finish(true);
    });
    QObject::connect(socket, &QLocalSocket::errorOccurred, socket, [finish] { finish(false); });
    // A copy that hangs is not waited for long.
    QTimer::singleShot(2000, socket, [finish] { finish(false); });
    socket->connectToServer(socketPath(lockPath));
}
