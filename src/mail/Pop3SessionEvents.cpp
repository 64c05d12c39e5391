#include "mail/Pop3Session.h"

#include "mail/TlsTrust.h"
#include "platform/QuickAck.h"
#include "platform/Wipe.h"

#include <QSslSocket>

// What the socket reports during a check: arrivals fed to the dialogue, the
// handshake, errors and the close.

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
    // A TLS socket also says so for every 4 KiB it decrypts, while it is
    // still decrypting what one read from the network brought: all of that
    // is taken at once, when it is done, rather than in thousands of turns
    // (each with its own acknowledgement, clock reading and dialogue step).
    if (tls() && tls()->isEncrypted() && !m_drainPosted) {
        m_drainPosted = true;
        const quint64 generation = m_generation;
        QMetaObject::invokeMethod(
            this,
            [this, generation] {
                m_drainPosted = false;
                if (generation == m_generation)
                    drain();
            },
            Qt::QueuedConnection);
        return;
    }
    if (m_drainPosted)
        return;
    drain();
}

void Pop3Session::drain() {
    if (!ws)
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
        // One arrival may hold several pipelined answers. The fetches they
        // bring go out in one write, before any of the messages is handed
        // on: one wake-up of the server and of the socket's notifier, not one
        // for each message.
        QByteArrayView rest(data);
        QByteArray commands;
        std::vector<Pop3Dialogue::Step> held;
        for (;;) {
            Pop3Dialogue::Step step = m_dialogue.feed(rest);
            const qsizetype left = step.rest;
            const bool timedAfresh = !step.command.isEmpty();
            const bool fetching = m_dialogue.state() == Pop3Dialogue::StateRetrieve;
            if (fetching && (step.outcome == Pop3Dialogue::Outcome::Message ||
                             step.outcome == Pop3Dialogue::Outcome::None)) {
                if (timedAfresh)
                    awaitAnswer();
                commands += std::exchange(step.command, {});
                if (step.outcome == Pop3Dialogue::Outcome::Message)
                    held.push_back(std::move(step));
            } else {
                handOn(&commands, &held);
                if (m_running && generation == m_generation)
                    handle(std::move(step));
            }
            if (left == 0 || !m_running || generation != m_generation)
                break;
            // The next answer's clock started with its command: what of it is
            // already here counts towards its pace.
            if (timedAfresh)
                m_watch.tookBytes(left);
            rest = rest.last(left);
        }
        handOn(&commands, &held);
    }
    m_feeding = false;
    if (!m_running)
        m_arrival = QByteArray();
    if (m_closedWhileFeeding) {
        m_closedWhileFeeding = false;
        onDisconnected();
    }
}

void Pop3Session::handOn(QByteArray* commands, std::vector<Pop3Dialogue::Step>* held) {
    const quint64 generation = m_generation;
    if (!commands->isEmpty() && m_running && ws->state() == QAbstractSocket::ConnectedState) {
        m_commandsSent += int(commands->count('\n'));
        ws->write(*commands);
        ws->flush();
    }
    commands->clear();
    for (Pop3Dialogue::Step& step : *held) {
        if (!m_running || generation != m_generation)
            break;
        handle(std::move(step));
    }
    held->clear();
}

void Pop3Session::handle(Pop3Dialogue::Step step) {
    if (m_dialogue.stlsOffered() && !m_stlsServers.contains(m_serverKey)) {
        m_stlsServers.insert(m_serverKey);
        emit stlsOffered(m_serverKey);
    }
    // A server that closed mid-pipeline still has its last answers read
    // here; the commands they bring go nowhere.
    if (!step.command.isEmpty()) {
        if (ws->state() == QAbstractSocket::ConnectedState) {
            m_commandsSent += int(step.command.count('\n'));
            ws->write(step.command);
            // Out now, not at the next turn of the event loop: the server can
            // send the next message while this one is handled.
            ws->flush();
        }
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
        if (!handOverToTls()) {
            failTls(QStringLiteral("The connection could not be handed over to TLS."));
            break;
        }
        if (!trustAnchorsForHandshake())
            break;
        tls()->startClientEncryption();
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
    if (!namesAddress(tls()->peerCertificate(), m_host)) {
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
    if (!m_extraCaCertificates.isEmpty() && tls() &&
        QSslCertificate::verify(tls()->peerCertificateChain(), m_host).isEmpty()) {
        tls()->ignoreSslErrors(errors);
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
        drain();
    if (!m_running)
        return;
    if (tls() && tls()->mode() != QSslSocket::UnencryptedMode && !tls()->isEncrypted()) {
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
        emit socketError(errorNumber(QAbstractSocket::RemoteHostClosedError),
                         errorDescription(QAbstractSocket::RemoteHostClosedError));
    });
}

void Pop3Session::giveUp(const QString& description) {
    if (!m_running)
        return;
    endCheck();
    post([this, description]() {
        emit socketError(errorNumber(QAbstractSocket::SocketTimeoutError), description);
    });
}

void Pop3Session::awaitAnswer() {
    m_watch.awaitAnswer(m_dialogue.awaitingMultiLine());
}
