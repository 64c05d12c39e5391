#include "mail/Pop3Session.h"

#include "mail/TlsTrust.h"

#include <QSslSocket>
#include <QTcpSocket>

#include <unistd.h>

namespace {

bool holdsLineBreak(const QByteArray& text) {
    return text.contains('\r') || text.contains('\n');
}

} // namespace

Pop3Session::Pop3Session(QTcpSocket* socket, std::chrono::milliseconds stallTimeout,
                         const CaCertificates& extraCaCertificates, QObject* parent)
    : Pop3Session(socket, Timeouts{stallTimeout}, extraCaCertificates, parent) {}

Pop3Session::Pop3Session(QTcpSocket* socket, const Timeouts& timeouts,
                         const CaCertificates& extraCaCertificates, QObject* parent)
    : QObject(parent), ws(socket), m_given(socket), m_extraCaCertificates(extraCaCertificates),
      m_watch(timeouts, [this](const QString& description) { giveUp(description); }) {
    if (socket)
        watch(socket);
}

// Each socket's signals count only while it is the one in use.
void Pop3Session::watch(QTcpSocket* socket) {
    const auto current = [this, socket] { return socket == ws; };
    connect(socket, &QTcpSocket::readyRead, this, [this, current] {
        if (current())
            onReadyRead();
    });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, current](QAbstractSocket::SocketError error) {
        if (current())
            onSocketError(error);
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, current] {
        if (current())
            onDisconnected();
    });
    // Nobody stands between this machine and itself: the address connected
    // to decides, not the name, which may say anything.
    connect(socket, &QTcpSocket::connected, this, [this, current] {
        if (current() && m_running && ws->peerAddress().isLoopback())
            m_dialogue.refuseCleartextLogin(QString());
    });
    if (auto* tlsSocket = qobject_cast<QSslSocket*>(socket)) {
        connect(tlsSocket, &QSslSocket::encrypted, this, [this, current] {
            if (current())
                onEncrypted();
        });
        connect(tlsSocket, &QSslSocket::sslErrors, this, [this, current](const QList<QSslError>& errors) {
            if (current())
                onSslErrors(errors);
        });
    }
}

QSslSocket* Pop3Session::tls() const {
    return qobject_cast<QSslSocket*>(ws.data());
}

QSslSocket* Pop3Session::madeTlsSocket() {
    if (auto* given = qobject_cast<QSslSocket*>(m_given.data()))
        return given;
    if (!m_ownTls) {
        m_ownTls = new QSslSocket(this);
        m_ownTls->setObjectName(QStringLiteral("tls"));
        watch(m_ownTls);
        emit tlsSocketMade(m_ownTls);
    }
    return m_ownTls;
}

// The descriptor is duplicated before the plain socket lets go of it; what
// the plain socket still buffers (nothing, after "+OK" to STLS, from a sound
// server) is dropped with it.
bool Pop3Session::handOverToTls() {
    QSslSocket* tlsSocket = madeTlsSocket();
    if (ws == tlsSocket)
        return true;
    const int fd = ::dup(int(ws->socketDescriptor()));
    if (fd < 0)
        return false;
    QTcpSocket* plain = ws;
    ws = tlsSocket;
    plain->abort();
    if (!tlsSocket->setSocketDescriptor(fd, QAbstractSocket::ConnectedState, QIODevice::ReadWrite)) {
        ::close(fd);
        return false;
    }
    tlsSocket->setSslConfiguration(checkConfiguration({}));
    tlsSocket->setPeerVerifyName(m_host);
    tlsSocket->setReadBufferSize(ReadBufferSize);
    return true;
}

// The extra anchors go into the handshake alone: Qt 6.4 stops looking the
// system's up on demand once any are set, and parsing the system's whole
// bundle instead costs tens of milliseconds before every first byte. A chain
// they do not vouch for is then checked against the system's (onSslErrors).
// The extra certificates are read here, when a handshake first needs them.
bool Pop3Session::trustAnchorsForHandshake() {
    QSslSocket* tlsSocket = tls();
    if (m_extraCaCertificates.isEmpty() || !tlsSocket)
        return true;
    QString problem;
    const QList<QSslCertificate> anchors = m_extraCaCertificates.certificates(&problem);
    if (!problem.isEmpty()) {
        failTls(problem);
        return false;
    }
    QSslConfiguration configuration = tlsSocket->sslConfiguration();
    configuration.setCaCertificates(anchors);
    tlsSocket->setSslConfiguration(configuration);
    return true;
}

Pop3Session::~Pop3Session() {
    if (m_running && ws)
        ws->abort();
}

bool Pop3Session::CheckMessageBoard(const QString& server, quint16 port, const QByteArray& login,
                                    const QByteArray& password) {
    ServerAddress address;
    address.host = server;
    address.port = port;
    return CheckMessageBoard(address, login, password);
}

bool Pop3Session::CheckMessageBoard(const ServerAddress& server, const QByteArray& login,
                                    const QByteArray& password, Pop3Dialogue::Secret secret) {
    if (holdsLineBreak(login) || holdsLineBreak(password))
        return false;
    abort();
    m_listing.reset();
    m_skippedMessages.clear();
    const bool implicitTls = server.security == ServerAddress::Security::ImplicitTls;
    m_serverKey = server.key();
    m_takenKey = m_serverKey + u'\n' + QString::fromLatin1(login.toHex());
    m_commandsSent = 0;
    m_bytesReceived = 0;
    m_host = server.host;
    m_tlsReason.clear();
    m_dialogue.start(login, password,
                     implicitTls                           ? Pop3Dialogue::Tls::Already
                     : m_stlsServers.contains(m_serverKey) ? Pop3Dialogue::Tls::Required
                                                           : Pop3Dialogue::Tls::IfOffered,
                     m_takenIds.value(m_takenKey), secret);
    m_dialogue.setTopAllowed(!m_topInexact.contains(m_takenKey));
    m_dialogue.setPeer(server.host.toUtf8(), server.port);
    // Lifted once connected, when the peer turns out to be this machine.
    if (!implicitTls && !m_cleartextAllowed)
        m_dialogue.refuseCleartextLogin(server.host);
    if (!m_given)
        return false;
    // A TLS socket serves one connection: Qt's cannot start a second handshake.
    if (m_ownTls) {
        m_ownTls->abort();
        m_ownTls->deleteLater();
        m_ownTls = nullptr;
    }
    ws = implicitTls ? madeTlsSocket() : m_given.data();
    if (QSslSocket* tlsSocket = tls()) {
        tlsSocket->setSslConfiguration(checkConfiguration({}));
        tlsSocket->setPeerVerifyName(server.host);
    }
    ws->setReadBufferSize(ReadBufferSize);
    m_running = true;
    // No bind: the system picks the local port.
    if (implicitTls) {
        if (trustAnchorsForHandshake())
            tls()->connectToHostEncrypted(server.host, server.port, server.host);
    } else
        ws->connectToHost(server.host, server.port);
    if (m_running) {
        m_watch.alive();
        awaitAnswer();
    }
    return true;
}

void Pop3Session::abort() {
    ++m_generation;
    m_closedWhileFeeding = false;
    endCheck();
}

int Pop3Session::SessionState() const {
    return m_dialogue.state();
}

bool Pop3Session::isRunning() const {
    return m_running;
}

void Pop3Session::keepListing() {
    if (m_dialogue.uniqueIdsUsed())
        m_listing = m_dialogue.listedUniqueIds();
    else
        m_listing.reset();
}

// The messages the check handed over whole are held from now on (none after
// a protocol error), and a TOP that proved inexact is not used again.
void Pop3Session::keepWhatTheCheckLearned() {
    // A message given up is held as well, though never handed over.
    // Usually every listed message is held now: then one block serves both.
    if (m_dialogue.holdsEveryListed()) {
        m_takenIds[m_takenKey] = m_dialogue.listedUniqueIds();
    } else if (m_dialogue.heldCount() > 0 || !m_dialogue.givenUpIds().isEmpty()) {
        UniqueIdSet& held = m_takenIds[m_takenKey];
        held.insert(m_dialogue.heldIds());
        held.insert(m_dialogue.givenUpIds());
    }
    if (m_dialogue.topFoundInexact())
        m_topInexact.insert(m_takenKey);
}

void Pop3Session::finishCheck() {
    m_skippedMessages = m_dialogue.skippedMessages();
    if (const int skipped = m_dialogue.skippedCount(); skipped > 0)
        post([this, answer = m_dialogue.skippedAnswer(), skipped]() {
            emit messagesSkipped(answer, skipped);
        });
    endCheck();
    post([this]() { emit finished(); });
}

void Pop3Session::endCheck() {
    if (m_running) {
        keepWhatTheCheckLearned();
        keepListing();
    }
    m_running = false;
    m_watch.stop();
    m_dialogue.release();
    if (ws)
        ws->abort();
}

// Signals leave through the event queue: a slot that opens a modal box then
// runs outside the socket's own notification, and the order stays as posted.
void Pop3Session::post(std::function<void()> emitter) {
    const quint64 generation = m_generation;
    QMetaObject::invokeMethod(
        this,
        [this, generation, emitter = std::move(emitter)]() {
            if (generation == m_generation)
                emitter();
        },
        Qt::QueuedConnection);
}
