// The login phase of the dialogue: from the greeting through CAPA, STLS and
// UTF8 to USER and PASS. Another way to log in (an AUTH command and its "+ "
// continuation lines) is one more group of states here, chosen in login().
#include "mail/Pop3Dialogue.h"

#include "platform/Wipe.h"
#include "text/SafeText.h"

namespace {

const QByteArray kCrLf = QByteArrayLiteral("\r\n");

} // namespace

// The answer to the greeting and to the login's one-line commands.
Pop3Dialogue::Step Pop3Dialogue::loginAnswer(QByteArray answer) {
    if (m_state == StateUtf8)
        return login(); // a server that refuses UTF8 still serves the mailbox
    if (m_state == StateStls && !answer.startsWith('+')) {
        m_over = true;
        Step step;
        step.outcome = Outcome::TlsMissing;
        step.text = "The server offered STLS but refused it: " + SafeText::cut(answer.trimmed());
        return step;
    }
    if (!answer.startsWith('+'))
        return fail(std::move(answer));

    Step step;
    switch (m_state) {
    case StateGreeting:
        setState(StateCapa);
        step.command = QByteArrayLiteral("CAPA\r\n");
        break;
    case StateStls:
        m_awaitingTls = true;
        step.outcome = Outcome::StartTls;
        break;
    case StateUser:
        setState(StatePass);
        step.command = "PASS " + m_password + kCrLf;
        // Not needed again in this check; the caller wipes the command once sent.
        wipe(m_password);
        break;
    case StatePass:
        setState(StateStat);
        step.command = QByteArrayLiteral("STAT\r\n");
        break;
    default:
        break;
    }
    return step;
}

Pop3Dialogue::Step Pop3Dialogue::tlsStarted() {
    Step step;
    if (!m_awaitingTls || m_over)
        return step;
    m_awaitingTls = false;
    m_encrypted = true;
    m_can = {};
    m_reader.clear();
    setState(StateCapa);
    step.command = QByteArrayLiteral("CAPA\r\n");
    return step;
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
            setState(StateStls);
            Step step;
            step.command = QByteArrayLiteral("STLS\r\n");
            return step;
        }
        if (m_tls == Tls::Required) {
            m_over = true;
            Step step;
            step.outcome = Outcome::TlsMissing;
            step.text = "The server offered STLS before but not now; the password was not sent.";
            return step;
        }
    }
    if (m_can.utf8) {
        setState(StateUtf8);
        Step step;
        step.command = QByteArrayLiteral("UTF8\r\n");
        return step;
    }
    return login();
}

// Where the way to log in is chosen; USER and PASS are the one there is.
Pop3Dialogue::Step Pop3Dialogue::login() {
    setState(StateUser);
    Step step;
    step.command = "USER " + m_login + kCrLf;
    return step;
}
