/*
 * Runs a POP3 check as a state machine: each arrival goes to the handler of the current state,
 * which returns a Step with the next command, a result or both. A check begins with start, goes
 * through login to STAT, then fetches what the plan asks for and ends with QUIT. The reader and
 * the plan are shared by the handlers, so a new state must be entered through setState, which also
 * readies the reader. Once the check is over, or while TLS is awaited, arrivals are dropped.
 */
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
    case StateList:
        return "StateList";
    }
    // The switch has no default, so a compiler can warn about an enumerator left out; a value
    // outside the enum, such as 5, ends here.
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

// Resets what a check gathers, so that one object can serve many checks. setTopAllowed and
// refuseCleartextLogin must be called after it, as their values are reset here; the peer and
// m_stopAfterStat are left alone.
void Pop3Dialogue::start(const QByteArray& login, const QByteArray& password, Tls tls, UniqueIdSet taken,
                         Secret secret) {
    setState(StateGreeting);
    m_tls = tls;
    m_tlsOnlyServer.clear();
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
    m_heldAt = {};
    m_heldCount = 0;
    m_givenUpIds.clear();
    m_skipped = 0;
    m_skipAnswer.clear();
    m_skippedMessages.clear();
    m_over = false;
    m_login = login;
    // Wiped first, because the assignment alone would just let go of the old bytes.
    wipe(m_password);
    m_password = password;
    m_reader.clear();
}

// The given-up ids and the skipped messages are not cleared, so they can still be asked for
// afterwards.
void Pop3Dialogue::release() {
    m_over = true;
    wipe(m_password);
    m_plan.release();
    m_heldAt = {};
    m_heldCount = 0;
    m_answerable = 0;
    m_restDue = false;
    m_strayDue = false;
    m_reader.clear();
}

bool Pop3Dialogue::awaitingMultiLine() const {
    return !m_over && !m_awaitingTls &&
           (m_state == StateRetrieve || m_state == StateCapa || m_state == StateUidl || m_state == StateList);
}

Pop3Dialogue::Step Pop3Dialogue::feed(QByteArrayView data) {
    // Plaintext after "+OK" to STLS is never used, whoever put it there.
    if (m_over || m_awaitingTls)
        return {};
    Step step = arrival(data);
    const Pop3Reader::Cut cut = m_reader.cut();
    if (cut == Pop3Reader::Cut::None)
        return step;
    // A message that outgrew its bound would block every later check: it is
    // left on the server, not asked for again.
    const bool givenUp =
        cut == Pop3Reader::Cut::Text && m_plan.inFlight() > 0 && !m_plan.answering().uniqueId.isEmpty();
    if (givenUp)
        m_givenUpIds.insert(m_plan.answering().uniqueId);
    QString note = cutNote(cut, givenUp);
    // This replaces the Step from arrival, so a command in it is not sent. takeCutHead has to run
    // before fail clears the reader; as its argument, it does.
    step = fail(m_reader.takeCutHead());
    step.note = std::move(note);
    return step;
}

QString Pop3Dialogue::cutNote(Pop3Reader::Cut cut, bool givenUp) const {
    if (cut == Pop3Reader::Cut::Line)
        return QStringLiteral("(answer cut: longer than 64 KiB)");
    const qsizetype bound = m_plan.messageBound();
    // With no fetch in flight there is no answering() entry to take the number from. The maximum
    // is tested before the announced size, so a bound that reached it is named as the limit even
    // when LIST gave a size.
    return QStringLiteral("(answer cut: message %1 grew past %2 bytes, %3%4)")
        .arg(m_plan.inFlight() == 0 ? m_plan.currentNumber() : m_plan.answering().number)
        .arg(bound)
        .arg(bound == Pop3FetchPlan::MaxMessageBytes ? QStringLiteral("the most Quillmere takes (256 MiB)")
             : m_plan.sizeAnnounced()                ? QStringLiteral("twice the size LIST gave and 1 MiB")
                                                     : QStringLiteral("the bound when LIST gives no size"),
             givenUp ? QStringLiteral("; it stays on the server and is not asked for again") : QString());
}

// The one place that goes by the state: multi-line answers are read by their
// state's reader; a one-line answer is framed and classified here, once,
// before its state's handler sees it.
Pop3Dialogue::Step Pop3Dialogue::arrival(QByteArrayView data) {
    // Both flags hold for one feed and are cleared together. A message followed by bytes that
    // answer nothing is handed over first; the mismatch comes with the feed of those bytes.
    const bool continuing = std::exchange(m_restDue, false);
    if (std::exchange(m_strayDue, false) && continuing)
        return mismatch(data, QStringLiteral("(sent after the last answer due: the server answered "
                                             "commands that were not sent yet)"));
    switch (m_state) {
    case StateRetrieve:
        return retrieve(data, continuing);
    case StateCapa:
        return capabilities(data);
    case StateUidl:
        return uniqueIds(data);
    case StateList:
        return sizes(data);
    case StateGreeting:
        return oneLine(data, &Pop3Dialogue::greeted);
    case StateStls:
        return oneLine(data, &Pop3Dialogue::stlsAnswer);
    case StateUtf8:
        return oneLine(data, &Pop3Dialogue::utf8Answer);
    case StateUser:
        return oneLine(data, &Pop3Dialogue::userAnswer);
    case StatePass:
        return oneLine(data, &Pop3Dialogue::passAnswer);
    case StateAuth:
    case StateAuthResponse:
    case StateAuthCancel:
        return oneLine(data, &Pop3Dialogue::saslAnswer);
    case StateStat:
        return oneLine(data, &Pop3Dialogue::statAnswer);
    case StateQuit:
        return oneLine(data, &Pop3Dialogue::quitAnswer);
    }
    return mismatch(data, QStringLiteral("(no answer was due)"));
}

Pop3Dialogue::Step Pop3Dialogue::oneLine(QByteArrayView data, Step (Pop3Dialogue::*handler)(Answer)) {
    QByteArrayView line;
    // Without a whole line the state stays and nothing is sent; the next arrival goes to the same
    // handler.
    if (!m_reader.readLine(&data, &line))
        return {};
    Answer answer;
    answer.reply = Pop3Reader::classify(line);
    answer.lineSize = line.size();
    // The whole arrival is the answer, as the program has always taken it.
    answer.text = line.toByteArray();
    // readLine has moved data past the line, so this adds only what followed it; lineSize keeps
    // the border between the two.
    answer.text.append(data);
    return (this->*handler)(std::move(answer));
}

Pop3Dialogue::Step Pop3Dialogue::send(State next, QByteArray command) {
    setState(next);
    Step step;
    step.command = std::move(command);
    return step;
}

Pop3Dialogue::Step Pop3Dialogue::mismatch(QByteArrayView bytes, QString note) {
    // The cap keeps a flood of stray bytes from being copied whole, and min is needed because
    // first() must not be asked for more than there is.
    Step step = fail(bytes.first(std::min<qsizetype>(bytes.size(), 2 * SafeText::BoxBytes)).toByteArray());
    step.note = std::move(note);
    return step;
}

// Ends the check. Dropping the held places makes heldIds empty, while ids already given up stay,
// which is why feed can record one before calling this.
Pop3Dialogue::Step Pop3Dialogue::fail(QByteArray answer) {
    m_over = true;
    m_heldAt = {};
    m_heldCount = 0;
    m_reader.clear();
    Step step;
    step.outcome = Outcome::Error;
    // The advice reads the answer, so it must be made before the move below.
    step.advice = RefusalAdvice::forAnswer(answer, {m_secret == Secret::Password, m_can.sasl});
    step.text = std::move(answer);
    return step;
}

Pop3Dialogue::Step Pop3Dialogue::statAnswer(Answer answer) {
    // takeStat runs only on a positive reply; a "+OK" whose counts it refuses ends the check too.
    if (!Pop3Reader::positive(answer.reply) || !m_plan.takeStat(answer.text))
        return fail(std::move(answer.text));
    // Tested before m_stopAfterStat, so an empty mailbox reports NoMessages even in a test of the
    // connection.
    if (m_plan.messageCount() == 0) {
        Step step = send(StateQuit, QByteArrayLiteral("QUIT\r\n"));
        step.outcome = Outcome::NoMessages;
        return step;
    }
    if (m_stopAfterStat)
        return send(StateQuit, QByteArrayLiteral("QUIT\r\n"));
    // A server without CAPA may still know UIDL: its "-ERR" costs one line.
    if (m_can.uidl || !m_can.listed)
        return send(StateUidl, QByteArrayLiteral("UIDL\r\n"));
    // Reached only when CAPA gave a list without UIDL; false tells the plan that there is no
    // listing of unique-ids.
    return startFetching(false);
}

// Nothing is due after QUIT's answer: more is a fetch answered late, so an
// answer taken before may have been another message's.
Pop3Dialogue::Step Pop3Dialogue::quitAnswer(Answer answer) {
    // Checked before the reply, so stray bytes make an Error even after "+OK". For "+OK
    // bye\r\n+OK\r\n", lineSize is 9 and the text has 14 bytes: the last 5 are reported, and no
    // message of this check counts as held.
    if (answer.text.size() > answer.lineSize)
        return mismatch(QByteArrayView(answer.text).sliced(answer.lineSize),
                        QStringLiteral("(sent after the answer to QUIT: the server answered "
                                       "commands that were not sent or answered twice)"));
    if (!Pop3Reader::positive(answer.reply))
        return fail(std::move(answer.text));
    m_over = true;
    Step step;
    step.outcome = Outcome::Finished;
    return step;
}
