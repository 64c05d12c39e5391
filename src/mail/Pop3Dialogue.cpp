#include "mail/Pop3Dialogue.h"

#include "platform/Wipe.h"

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

void Pop3Dialogue::start(const QByteArray& login, const QByteArray& password, Tls tls,
                         QSet<QByteArray> taken) {
    setState(StateGreeting);
    m_tls = tls;
    m_encrypted = tls == Tls::Already;
    m_awaitingTls = false;
    m_stlsOffered = false;
    m_can = {};
    m_plan.start(std::move(taken));
    m_answerable = 0;
    m_restDue = false;
    m_over = false;
    m_login = login;
    wipe(m_password);
    m_password = password;
    m_reader.clear();
}

void Pop3Dialogue::setExpectedMessageSize(qsizetype octets) {
    m_plan.setExpectedSize(octets);
}

void Pop3Dialogue::release() {
    m_over = true;
    wipe(m_password);
    m_plan.release();
    m_answerable = 0;
    m_restDue = false;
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
        .arg(m_plan.sizeAnnounced() ? QStringLiteral("twice what the server announced and 1 MiB")
                                    : QStringLiteral("the bound when the server announces no size"));
}

Pop3Dialogue::Step Pop3Dialogue::arrival(QByteArrayView data) {
    const bool continuing = std::exchange(m_restDue, false);
    if (m_state == StateRetrieve)
        return retrieve(data, continuing);
    if (m_state == StateCapa)
        return capabilities(data);
    if (m_state == StateUidl)
        return uniqueIds(data);

    QByteArrayView line;
    if (!m_reader.readLine(&data, &line))
        return {};
    // The whole arrival is the answer, as the program has always taken it.
    QByteArray whole = line.toByteArray();
    whole.append(data);
    return answer(std::move(whole));
}

Pop3Dialogue::Step Pop3Dialogue::fail(QByteArray answer) {
    m_over = true;
    m_reader.clear();
    Step step;
    step.outcome = Outcome::Error;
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
        setState(StateQuit);
        step.command = QByteArrayLiteral("QUIT\r\n");
        step.outcome = Outcome::NoMessages;
    } else if (m_can.uidl || !m_can.listed) {
        // A server without CAPA may still know UIDL: its "-ERR" costs one line.
        setState(StateUidl);
        step.command = QByteArrayLiteral("UIDL\r\n");
    } else {
        return startFetching(false);
    }
    return step;
}

// The UIDL answer, line by line. A line that cannot be read is noted and the
// rest still read up to ".", so that the next answer starts clean.
Pop3Dialogue::Step Pop3Dialogue::uniqueIds(QByteArrayView data) {
    const Pop3Reader::Answer read =
        m_reader.readLines(&data, [this](QByteArrayView line) { m_plan.takeUniqueIdLine(line); });
    if (read == Pop3Reader::Answer::Partial)
        return {};
    // "-ERR": no unique-ids, so everything, as always.
    return startFetching(read == Pop3Reader::Answer::Complete);
}

Pop3Dialogue::Step Pop3Dialogue::startFetching(bool listComplete) {
    m_plan.begin(listComplete, m_can.pipelining, m_can.top);
    return fetchMore({});
}

// Keeps the window full; QUIT once every answer is in.
Pop3Dialogue::Step Pop3Dialogue::fetchMore(Step step) {
    step.command += m_plan.askMore();
    if (m_plan.inFlight() == 0) {
        setState(StateQuit);
        step.command += QByteArrayLiteral("QUIT\r\n");
    } else {
        setState(StateRetrieve);
    }
    return step;
}

Pop3Dialogue::Step Pop3Dialogue::retrieve(QByteArrayView data, bool continuing) {
    // A new arrival can answer only what was asked before it came.
    if (!continuing)
        m_answerable = m_plan.inFlight();
    Step step;
    while (m_answerable > 0) {
        if (m_reader.atStatusLine()) {
            QByteArrayView line;
            if (!m_reader.readLine(&data, &line))
                return step;
            if (line.startsWith('-')) {
                --m_answerable;
                if (!m_plan.refused())
                    return fail(line.toByteArray());
                step = fetchMore(std::move(step));
                if (m_state == StateQuit)
                    return step;
                continue;
            }
        }
        if (!m_reader.readText(&data, m_plan.messageBound()))
            return step;
        --m_answerable;
        Pop3FetchPlan::Fetch done = m_plan.answered();
        if (!done.discard)
            return nextMessage(std::move(step), std::move(done.uniqueId), data.size());
        m_reader.dropText();
    }
    return step;
}

Pop3Dialogue::Step Pop3Dialogue::nextMessage(Step step, QByteArray uniqueId, qsizetype left) {
    step.outcome = Outcome::Message;
    step.text = m_reader.takeText();
    step.uniqueId = std::move(uniqueId);
    // Bytes after the answer are the next one's only when it was asked for
    // before them; otherwise nobody's.
    step.rest = m_answerable > 0 ? left : 0;
    m_restDue = step.rest > 0;
    return fetchMore(std::move(step));
}
