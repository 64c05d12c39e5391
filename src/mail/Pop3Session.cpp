#include "mail/Pop3Session.h"

#include "mail/TlsTrust.h"
#include "platform/QuickAck.h"
#include "platform/Wipe.h"

#include <QSslSocket>

namespace {

bool holdsLineBreak(const QByteArray& text) {
    return text.contains('\r') || text.contains('\n');
}

constexpr int kTimedOut = 10060;
constexpr int kConnectionReset = 10054;

} // namespace

Pop3Session::Pop3Session(QSslSocket* socket, std::chrono::milliseconds stallTimeout,
                         const QList<QSslCertificate>& extraCaCertificates, QObject* parent)
    : Pop3Session(socket, Timeouts{stallTimeout}, extraCaCertificates, parent) {}

Pop3Session::Pop3Session(QSslSocket* socket, const Timeouts& timeouts,
                         const QList<QSslCertificate>& extraCaCertificates, QObject* parent)
    : QObject(parent), ws(socket), m_extraCaCertificates(extraCaCertificates),
      m_watch(timeouts, [this](const QString& description) { giveUp(description); }) {
    connect(ws, &QSslSocket::readyRead, this, &Pop3Session::onReadyRead);
    connect(ws, &QSslSocket::errorOccurred, this, &Pop3Session::onSocketError);
    connect(ws, &QSslSocket::disconnected, this, &Pop3Session::onDisconnected);
    connect(ws, &QSslSocket::encrypted, this, &Pop3Session::onEncrypted);
    connect(ws, &QSslSocket::sslErrors, this, &Pop3Session::onSslErrors);
}

// The extra anchors go into the handshake alone: Qt 6.4 stops looking the
// system's up on demand once any are set, and parsing the system's whole
// bundle instead costs tens of milliseconds before every first byte. A chain
// they do not vouch for is then checked against the system's (onSslErrors).
void Pop3Session::trustAnchorsForHandshake() {
    if (m_extraCaCertificates.isEmpty())
        return;
    QSslConfiguration tls = ws->sslConfiguration();
    tls.setCaCertificates(m_extraCaCertificates);
    ws->setSslConfiguration(tls);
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
    m_listingUsed = false;
    m_listing.clear();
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
    if (!ws)
        return false;
    ws->setSslConfiguration(checkConfiguration({}));
    ws->setPeerVerifyName(server.host);
    ws->setReadBufferSize(ReadBufferSize);
    m_running = true;
    // No bind: the system picks the local port.
    if (implicitTls) {
        trustAnchorsForHandshake();
        ws->connectToHostEncrypted(server.host, server.port, server.host);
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
    if (m_running)
        keepWhatTheCheckLearned();
    m_running = false;
    m_closedWhileFeeding = false;
    m_watch.stop();
    m_dialogue.release();
    if (ws)
        ws->abort();
}

int Pop3Session::SessionState() const {
    return m_dialogue.state();
}

bool Pop3Session::isRunning() const {
    return m_running;
}

void Pop3Session::keepListing() {
    m_listingUsed = m_dialogue.uniqueIdsUsed();
    m_listing = m_listingUsed ? m_dialogue.listedUniqueIds() : QSet<QByteArray>();
}

// The messages the check handed over whole are held from now on (none after
// a protocol error), and a TOP that proved inexact is not used again.
void Pop3Session::keepWhatTheCheckLearned() {
    if (!m_dialogue.heldIds().isEmpty()) {
        QSet<QByteArray>& held = m_takenIds[m_takenKey];
        for (const QByteArray& id : m_dialogue.heldIds())
            held.insert(id);
    }
    if (m_dialogue.topFoundInexact())
        m_topInexact.insert(m_takenKey);
}

void Pop3Session::finishCheck() {
    keepListing();
    if (const int skipped = m_dialogue.skippedCount(); skipped > 0)
        post([this, answer = m_dialogue.skippedAnswer(), skipped]() {
            emit messagesSkipped(answer, skipped);
        });
    endCheck();
    post([this]() { emit finished(); });
}

void Pop3Session::endCheck() {
    keepWhatTheCheckLearned();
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

void Pop3Session::onReadyRead() {
    if (!ws)
        return;
    if (!m_running) {
        ws->readAll();
        return;
    }
    // A TLS socket decrypts what has come while it sends, and says so from
    // inside the write: those bytes are taken after the rest of this arrival.
    if (m_feeding)
        return;
    m_feeding = true;
    const quint64 generation = m_generation;
    while (m_running && generation == m_generation && ws && ws->bytesAvailable() > 0) {
        m_watch.alive();
        // Into one buffer kept for the check: the reader copies what it keeps,
        // and a fresh megabyte for every read would cost its pages each time.
        const qint64 available = ws->bytesAvailable();
        if (m_arrival.size() < available)
            m_arrival.resize(available);
        const qint64 got = ws->read(m_arrival.data(), available);
        if (got <= 0)
            break;
        const QByteArrayView data(m_arrival.constData(), got);
        QuickAck::acknowledgeNow(ws->socketDescriptor());
        m_bytesReceived += data.size();
        m_watch.tookBytes(data.size());
        // One arrival may hold several pipelined answers.
        QByteArrayView rest(data);
        for (;;) {
            Pop3Dialogue::Step step = m_dialogue.feed(rest);
            const qsizetype left = step.rest;
            const bool timedAfresh = !step.command.isEmpty();
            handle(std::move(step));
            if (left == 0 || !m_running || generation != m_generation)
                break;
            // The next answer's clock started with its command: what of it is
            // already here counts towards its pace.
            if (timedAfresh)
                m_watch.tookBytes(left);
            rest = rest.last(left);
        }
    }
    m_feeding = false;
    if (!m_running)
        m_arrival = QByteArray();
    if (m_closedWhileFeeding) {
        m_closedWhileFeeding = false;
        onDisconnected();
    }
}

void Pop3Session::handle(Pop3Dialogue::Step step) {
    if (m_dialogue.stlsOffered() && !m_stlsServers.contains(m_serverKey)) {
        m_stlsServers.insert(m_serverKey);
        emit stlsOffered(m_serverKey);
    }
    // A server that closed mid-pipeline still has its last answers read
    // here; the commands they bring go nowhere.
    if (!step.command.isEmpty() && ws->state() == QAbstractSocket::ConnectedState) {
        m_commandsSent += int(step.command.count('\n'));
        ws->write(step.command);
        // Out now, not at the next turn of the event loop: the server can
        // send the next message while this one is handled.
        ws->flush();
    }
    if (!step.command.isEmpty()) {
        if (step.command.startsWith("PASS ") || m_dialogue.state() == Pop3Dialogue::StateAuthResponse)
            wipe(step.command);
        awaitAnswer();
    }

    switch (step.outcome) {
    case Pop3Dialogue::Outcome::None:
        break;
    case Pop3Dialogue::Outcome::Message:
        // Emitted at once, after the next command went out: the server sends
        // the next message while this one is handled, and it is freed after.
        emit messageReceived(step.text, step.uniqueId);
        break;
    case Pop3Dialogue::Outcome::Error:
        endCheck();
        post([this, answer = std::move(step.text), note = std::move(step.note),
              advice = std::move(step.advice)]() { emit pop3Error(answer, note, advice); });
        break;
    case Pop3Dialogue::Outcome::NoMessages:
        post([this]() { emit noMessages(); });
        break;
    case Pop3Dialogue::Outcome::Finished:
        finishCheck();
        break;
    case Pop3Dialogue::Outcome::StartTls:
        // Whatever came in the clear after "+OK" is dropped, not kept for later.
        ws->readAll();
        trustAnchorsForHandshake();
        ws->startClientEncryption();
        // The handshake is held to the time of a one-line answer.
        awaitAnswer();
        break;
    case Pop3Dialogue::Outcome::TlsMissing:
        failTls(QString::fromLatin1(step.text));
        break;
    }
}

void Pop3Session::onEncrypted() {
    if (!m_running)
        return;
    if (!namesAddress(ws->peerCertificate(), m_host)) {
        failTls(QStringLiteral("The certificate does not list the address %1 among its IP addresses.")
                    .arg(m_host));
        return;
    }
    m_watch.alive();
    // Implicit TLS: the greeting comes next as usual.
    handle(m_dialogue.tlsStarted());
}

void Pop3Session::onSslErrors(const QList<QSslError>& errors) {
    // Trusted by the system when not by the extra anchors: Qt's own check of
    // the chain and the name against the system's store, looked up on demand.
    if (!m_extraCaCertificates.isEmpty() && ws &&
        QSslCertificate::verify(ws->peerCertificateChain(), m_host).isEmpty()) {
        ws->ignoreSslErrors(errors);
        return;
    }
    QStringList reasons;
    for (const QSslError& e : errors)
        reasons << e.errorString();
    m_tlsReason = reasons.join(QStringLiteral("; "));
}

void Pop3Session::failTls(const QString& reason) {
    endCheck();
    post([this, reason]() { emit tlsError(reason); });
}

void Pop3Session::onSocketError(QAbstractSocket::SocketError error) {
    if (!m_running)
        return;
    if (error == QAbstractSocket::SslHandshakeFailedError || error == QAbstractSocket::SslInternalError ||
        error == QAbstractSocket::SslInvalidUserDataError) {
        failTls(m_tlsReason.isEmpty() && ws ? ws->errorString() : m_tlsReason);
        return;
    }
    if (error == QAbstractSocket::RemoteHostClosedError) {
        onDisconnected();
        return;
    }
    const int number = errorNumber(error);
    const QString description = errorDescription(error);
    endCheck();
    post([this, number, description]() { emit socketError(number, description); });
}

void Pop3Session::onDisconnected() {
    if (!m_running)
        return;
    if (m_feeding) {
        m_closedWhileFeeding = true;
        return;
    }
    // Bytes that came with the close are taken before judging it.
    if (ws && ws->bytesAvailable() > 0)
        onReadyRead();
    if (!m_running)
        return;
    if (ws && ws->mode() != QSslSocket::UnencryptedMode && !ws->isEncrypted()) {
        failTls(QStringLiteral("The server closed the connection during the TLS handshake."));
        return;
    }
    if (m_dialogue.state() == Pop3Dialogue::StateQuit) {
        // The server hung up instead of answering QUIT: the check is done all the same.
        finishCheck();
        return;
    }
    endCheck();
    post([this]() {
        emit socketError(kConnectionReset, errorDescription(QAbstractSocket::RemoteHostClosedError));
    });
}

void Pop3Session::giveUp(const QString& description) {
    if (!m_running)
        return;
    endCheck();
    post([this, description]() { emit socketError(kTimedOut, description); });
}

void Pop3Session::awaitAnswer() {
    m_watch.awaitAnswer(m_dialogue.awaitingMultiLine());
}
