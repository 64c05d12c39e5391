// The login phase of the dialogue: from the greeting through CAPA, STLS and
// UTF8 to USER and PASS, or to AUTH (RFC 5034) and its "+ " continuation lines.
#include "mail/Pop3Dialogue.h"

#include "mail/Pop3Sasl.h"

#include "mail/RefusalAdvice.h"
#include "platform/Wipe.h"
#include "text/SafeText.h"

namespace {

const QByteArray kCrLf = QByteArrayLiteral("\r\n");

} // namespace

// The answers to the greeting and to the login's one-line commands. Where
// only the first character decides, a "+" line of any kind is a yes.
Pop3Dialogue::Step Pop3Dialogue::greeted(Answer answer) {
    if (!Pop3Reader::positive(answer.reply))
        return fail(std::move(answer.text));
    return send(StateCapa, QByteArrayLiteral("CAPA\r\n"));
}

Pop3Dialogue::Step Pop3Dialogue::stlsAnswer(Answer answer) {
    if (!Pop3Reader::positive(answer.reply))
        return tlsMissing("The server offered STLS but refused it: " + SafeText::cut(answer.text.trimmed()));
    m_awaitingTls = true;
    Step step;
    step.outcome = Outcome::StartTls;
    return step;
}

// A server that refuses UTF8 still serves the mailbox.
Pop3Dialogue::Step Pop3Dialogue::utf8Answer(Answer) {
    return login();
}

Pop3Dialogue::Step Pop3Dialogue::userAnswer(Answer answer) {
    if (!Pop3Reader::positive(answer.reply))
        return fail(std::move(answer.text));
    Step step = send(StatePass, "PASS " + m_password + kCrLf);
    // Not needed again in this check; the caller wipes the command once sent.
    wipe(m_password);
    return step;
}

Pop3Dialogue::Step Pop3Dialogue::passAnswer(Answer answer) {
    if (!Pop3Reader::positive(answer.reply))
        return fail(std::move(answer.text));
    return send(StateStat, QByteArrayLiteral("STAT\r\n"));
}

Pop3Dialogue::Step Pop3Dialogue::tlsMissing(QByteArray reason) {
    m_over = true;
    Step step;
    step.outcome = Outcome::TlsMissing;
    step.text = std::move(reason);
    return step;
}

Pop3Dialogue::Step Pop3Dialogue::tlsStarted() {
    if (!m_awaitingTls || m_over)
        return {};
    m_awaitingTls = false;
    m_encrypted = true;
    m_can = {};
    m_reader.clear();
    return send(StateCapa, QByteArrayLiteral("CAPA\r\n"));
}

// The CAPA answer, line by line: "-ERR" (a server from before CAPA) lists
// nothing; "+OK" is followed by one capability a line up to ".".
Pop3Dialogue::Step Pop3Dialogue::capabilities(QByteArrayView data) {
    const Pop3Reader::Answer read = m_reader.readLines(&data, [this](QByteArrayView line) {
        const QByteArrayView trimmed = line.trimmed();
        const qsizetype space = trimmed.indexOf(' ');
        const QByteArray name = (space < 0 ? trimmed : trimmed.first(space)).toByteArray().toUpper();
        if (name == "STLS")
            m_can.stls = true;
        else if (name == "UTF8")
            m_can.utf8 = true;
        else if (name == "UIDL")
            m_can.uidl = true;
        else if (name == "TOP")
            m_can.top = true;
        else if (name == "PIPELINING")
            m_can.pipelining = true;
        else if (name == "USER")
            m_can.user = true;
        else if (name == "SASL" && space >= 0)
            m_can.sasl = Pop3Sasl::mechanismsOf(trimmed.sliced(space + 1));
    });
    if (read == Pop3Reader::Answer::Partial)
        return {};
    m_can.listed = read == Pop3Reader::Answer::Complete;
    return afterCapabilities();
}

Pop3Dialogue::Step Pop3Dialogue::afterCapabilities() {
    if (!m_encrypted) {
        if (m_can.stls) {
            m_stlsOffered = true;
            return send(StateStls, QByteArrayLiteral("STLS\r\n"));
        }
        if (m_tls == Tls::Required)
            return tlsMissing("The server offered STLS before but not now; the password was not sent.");
        if (!m_tlsOnlyServer.isEmpty()) {
            wipe(m_password);
            return tlsMissing("The server " + m_tlsOnlyServer + " offers no TLS; the password was not sent.");
        }
    }
    if (m_can.utf8)
        return send(StateUtf8, QByteArrayLiteral("UTF8\r\n"));
    return login();
}

// Where the way to log in is chosen. A password goes by USER and PASS when
// CAPA lists USER, lists no SASL either (many servers leave USER out), or
// there is no CAPA (as before CAPA existed); else by AUTH PLAIN; a token by OAUTHBEARER when listed, else by
// XOAUTH2 (which Microsoft's servers take without listing it first in every case).
Pop3Dialogue::Step Pop3Dialogue::login() {
    Step step;
    if (m_secret != Secret::Password) {
        m_mechanism = Pop3Sasl::tokenMechanism(m_can.sasl, m_secret == Secret::BearerTokenXoauth2);
    } else if (!m_can.listed || m_can.user || m_can.sasl.isEmpty()) {
        return send(StateUser, "USER " + m_login + kCrLf);
    } else if (m_can.sasl.contains("PLAIN")) {
        m_mechanism = "PLAIN";
    } else {
        wipe(m_password);
        step = fail("The server offers no way to log in with a password (neither USER nor AUTH PLAIN); "
                    "its SASL mechanisms are: " +
                    SafeText::cut(m_can.sasl.join(' ')));
        step.advice = RefusalAdvice::forAnswer("[AUTH]", {true, m_can.sasl});
        return step;
    }
    // The initial response goes on a line of its own after "+ ": RFC 5034
    // caps it at 255 octets on the AUTH line, and Microsoft wants it apart.
    return send(StateAuth, "AUTH " + m_mechanism + kCrLf);
}

// The answers within AUTH: "+ " for the response, then "+OK", "-ERR" or a
// challenge. A challenge to a token is the failure report of RFC 7628 3.2.2
// (a JSON object): its status is kept and 0x01 sent, so the server ends with
// its "-ERR". PLAIN has no challenge: one is cancelled with "*".
Pop3Dialogue::Step Pop3Dialogue::saslAnswer(Answer reply) {
    Step step;
    QByteArray answer = std::move(reply.text);
    if (m_state == StateAuthCancel) {
        step = fail(std::move(answer));
        if (!m_saslStatus.isEmpty())
            step.note = QStringLiteral("(the token was refused: %1)").arg(QString::fromUtf8(m_saslStatus));
        return step;
    }
    if (!Pop3Reader::positive(reply.reply))
        return fail(std::move(answer));
    const bool positive = reply.reply == Pop3Reader::Reply::Ok;
    if (m_state == StateAuth && !positive) {
        setState(StateAuthResponse);
        if (m_mechanism == "PLAIN")
            step.command = Pop3Sasl::plain(m_login, m_password) + kCrLf;
        else if (m_mechanism == "OAUTHBEARER")
            step.command = Pop3Sasl::oauthBearer(m_login, m_password, m_peerHost, m_peerPort) + kCrLf;
        else
            step.command = Pop3Sasl::xoauth2(m_login, m_password) + kCrLf;
        wipe(m_password);
        return step;
    }
    if (m_state == StateAuthResponse && positive)
        return send(StateStat, QByteArrayLiteral("STAT\r\n"));
    // A challenge where none belongs, or "+OK" to AUTH before any response.
    m_saslStatus = m_mechanism == "PLAIN" ? QByteArray() : Pop3Sasl::challengeStatus(answer);
    setState(StateAuthCancel);
    step.command = m_mechanism == "PLAIN" ? QByteArrayLiteral("*\r\n") : Pop3Sasl::failureAnswer(m_mechanism);
    return step;
}
