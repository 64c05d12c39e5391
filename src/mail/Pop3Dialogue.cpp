#include "mail/Pop3Dialogue.h"

#include "mail/RefusalAdvice.h"
#include "platform/Wipe.h"
#include "text/SafeText.h"

#include <algorithm>

#include <utility>

const char* Pop3Dialogue::stateName(State state) {
    switch (state) {
    case StateGreeting:
        return "StateGreeting";
    case StateUser:
        return "StateUser";
    case StatePass:
        return "StatePass";
    case StateStat:
        return "StateStat";
    case StateRetrieve:
        return "StateRetrieve";
    case StateQuit:
        return "StateQuit";
    case StateCapa:
        return "StateCapa";
    case StateStls:
        return "StateStls";
    case StateUtf8:
        return "StateUtf8";
    case StateUidl:
        return "StateUidl";
    case StateAuth:
        return "StateAuth";
    case StateAuthResponse:
        return "StateAuthResponse";
    case StateAuthCancel:
        return "StateAuthCancel";
    }
    return "StateUnknown";
}

const char* Pop3Dialogue::outcomeName(Outcome outcome) {
    switch (outcome) {
    case Outcome::None:
        return "None";
    case Outcome::Message:
        return "Message";
    case Outcome::Error:
        return "Error";
    case Outcome::NoMessages:
        return "NoMessages";
    case Outcome::Finished:
        return "Finished";
    case Outcome::StartTls:
        return "StartTls";
    case Outcome::TlsMissing:
        return "TlsMissing";
    }
    return "Unknown";
}

// Every state awaits the answer to a command just sent.
void Pop3Dialogue::setState(State next) {
    m_state = next;
    m_reader.startAnswer();
}

void Pop3Dialogue::start(const QByteArray& login, const QByteArray& password, Tls tls, QSet<QByteArray> taken,
                         Secret secret) {
    setState(StateGreeting);
    m_tls = tls;
    m_secret = secret;
    m_mechanism.clear();
    m_saslStatus.clear();
    m_encrypted = tls == Tls::Already;
    m_awaitingTls = false;
    m_stlsOffered = false;
    m_can = {};
    m_plan.start(std::move(taken));
    m_answerable = 0;
    m_restDue = false;
    m_strayDue = false;
    m_topAllowed = true;
    m_topInexact = false;
    m_heldIds.clear();
    m_skipped = 0;
    m_skipAnswer.clear();
    m_skippedMessages.clear();
    m_over = false;
    m_login = login;
    wipe(m_password);
    m_password = password;
    m_reader.clear();
}

void Pop3Dialogue::release() {
    m_over = true;
    wipe(m_password);
    m_plan.release();
    m_answerable = 0;
    m_restDue = false;
    m_strayDue = false;
    m_reader.clear();
}

bool Pop3Dialogue::awaitingMultiLine() const {
    return !m_over && !m_awaitingTls &&
           (m_state == StateRetrieve || m_state == StateCapa || m_state == StateUidl);
}

Pop3Dialogue::Step Pop3Dialogue::feed(QByteArrayView data) {
    // Plaintext after "+OK" to STLS is never used, whoever put it there.
    if (m_over || m_awaitingTls)
        return {};
    Step step = arrival(data);
    const Pop3Reader::Cut cut = m_reader.cut();
    if (cut == Pop3Reader::Cut::None)
        return step;
    QString note = cutNote(cut);
    step = fail(m_reader.takeCutHead());
    step.note = std::move(note);
    return step;
}

QString Pop3Dialogue::cutNote(Pop3Reader::Cut cut) const {
    if (cut == Pop3Reader::Cut::Line)
        return QStringLiteral("(answer cut: longer than 64 KiB)");
    return QStringLiteral("(answer cut: message %1 grew past %2 bytes, %3)")
        .arg(m_plan.inFlight() == 0 ? m_plan.currentNumber() : m_plan.answering().number)
        .arg(m_plan.messageBound())
        .arg(m_plan.sizeAnnounced() ? QStringLiteral("twice the size LIST gave and 1 MiB")
                                    : QStringLiteral("the bound when LIST gives no size"));
}

Pop3Dialogue::Step Pop3Dialogue::arrival(QByteArrayView data) {
    const bool continuing = std::exchange(m_restDue, false);
    if (std::exchange(m_strayDue, false) && continuing)
        return mismatch(data, QStringLiteral("(sent after the last answer due: the server answered "
                                             "commands that were not sent yet)"));
    if (m_state == StateRetrieve)
        return retrieve(data, continuing);
    if (m_state == StateCapa)
        return capabilities(data);
    if (m_state == StateUidl)
        return uniqueIds(data);

    QByteArrayView line;
    if (!m_reader.readLine(&data, &line))
        return {};
    // Nothing is due after QUIT's answer: more is a fetch answered late, so
    // an answer taken before may have been another message's.
    if (m_state == StateQuit && !data.isEmpty())
        return mismatch(data, QStringLiteral("(sent after the answer to QUIT: the server answered "
                                             "commands that were not sent or answered twice)"));
    // The whole arrival is the answer, as the program has always taken it.
    QByteArray whole = line.toByteArray();
    whole.append(data);
    return answer(std::move(whole));
}

Pop3Dialogue::Step Pop3Dialogue::send(State next, QByteArray command) {
    setState(next);
    Step step;
    step.command = std::move(command);
    return step;
}

Pop3Dialogue::Step Pop3Dialogue::mismatch(QByteArrayView bytes, QString note) {
    Step step = fail(bytes.first(std::min<qsizetype>(bytes.size(), 2 * SafeText::BoxBytes)).toByteArray());
    step.note = std::move(note);
    return step;
}

Pop3Dialogue::Step Pop3Dialogue::fail(QByteArray answer) {
    m_over = true;
    m_heldIds.clear();
    m_reader.clear();
    Step step;
    step.outcome = Outcome::Error;
    step.advice = RefusalAdvice::forAnswer(answer, {m_secret == Secret::Password, m_can.sasl});
    step.text = std::move(answer);
    return step;
}

Pop3Dialogue::Step Pop3Dialogue::answer(QByteArray answer) {
    if (m_state != StateStat && m_state != StateQuit)
        return loginAnswer(std::move(answer));
    if (!answer.startsWith('+'))
        return fail(std::move(answer));

    Step step;
    if (m_state == StateQuit) {
        m_over = true;
        step.outcome = Outcome::Finished;
        return step;
    }
    if (!m_plan.takeStat(answer))
        return fail(std::move(answer));
    if (m_plan.messageCount() == 0) {
        step = send(StateQuit, QByteArrayLiteral("QUIT\r\n"));
        step.outcome = Outcome::NoMessages;
        return step;
    }
    // A server without CAPA may still know UIDL: its "-ERR" costs one line.
    if (m_can.uidl || !m_can.listed)
        return send(StateUidl, QByteArrayLiteral("UIDL\r\n"));
    return startFetching(false);
}
