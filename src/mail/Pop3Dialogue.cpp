#include "mail/Pop3Dialogue.h"

#include "platform/Wipe.h"
#include "text/SafeText.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

const QByteArray kCrLf = QByteArrayLiteral("\r\n");

// The count of a STAT answer: from just after "+OK " up to the first space (or
// the line end when there is none). Digits only, so "-1" or "two" is unreadable.
bool readCount(const QByteArray& answer, int* count) {
    if (answer.size() <= 4)
        return false;
    qsizetype end = 4;
    while (end < answer.size() && answer[end] != ' ' && answer[end] != '\r' && answer[end] != '\n')
        ++end;
    const QByteArray digits = answer.mid(4, end - 4);
    if (digits.isEmpty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    bool ok = false;
    const int value = digits.toInt(&ok);
    if (!ok)
        return false;
    *count = value;
    return true;
}

// The octets of a STAT answer, after the count and one space; -1 when there
// are none to read. Huge figures stop at a petabyte, so doubling cannot overflow.
qint64 readTotal(const QByteArray& answer) {
    qsizetype at = answer.indexOf(' ', 4);
    if (at < 0)
        return -1;
    ++at;
    qint64 total = 0;
    const qsizetype from = at;
    for (; at < answer.size() && answer[at] >= '0' && answer[at] <= '9'; ++at)
        total = std::min<qint64>(total * 10 + (answer[at] - '0'), qint64(1) << 50);
    return at > from ? total : -1;
}

// Of an answer past its bound, more is kept than a box shows, so that its cut
// falls where it would for the whole answer.
constexpr qsizetype kHeadBytes = 2 * SafeText::BoxBytes;

} // namespace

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

void Pop3Dialogue::setState(State next) {
    m_state = next;
}

void Pop3Dialogue::start(const QByteArray& login, const QByteArray& password, Tls tls,
                         QSet<QByteArray> taken) {
    setState(StateGreeting);
    m_tls = tls;
    m_encrypted = tls == Tls::Already;
    m_awaitingTls = false;
    m_stlsOffered = false;
    m_can = {};
    m_topRefused = false;
    m_taken = std::move(taken);
    m_listed.clear();
    m_listedAt = 0;
    m_listedUids.clear();
    m_uidlBroken = false;
    m_uidsUsed = false;
    m_nextNumber = 1;
    m_again.clear();
    m_inFlight.clear();
    m_answerable = 0;
    m_restDue = false;
    m_over = false;
    m_messageCount = 0;
    m_currentNumber = 0;
    m_login = login;
    wipe(m_password);
    m_password = password;
    m_line.clear();
    m_inStatusLine = true;
    m_body = QByteArray();
    m_scan = LineStart;
    m_statTotal = -1;
    m_expectedSize = -1;
    m_cutHead = QByteArray();
    m_cutNote.clear();
}

void Pop3Dialogue::setExpectedMessageSize(qsizetype octets) {
    m_expectedSize = octets;
}

void Pop3Dialogue::release() {
    m_over = true;
    wipe(m_password);
    m_listed = {};
    m_listedUids = {};
    m_again = {};
    m_inFlight = {};
    m_answerable = 0;
    m_restDue = false;
    m_line = QByteArray();
    m_body = QByteArray();
    m_cutHead = QByteArray();
    m_cutNote.clear();
}

bool Pop3Dialogue::awaitingMultiLine() const {
    return !m_over && !m_awaitingTls &&
           (m_state == StateRetrieve || m_state == StateCapa || m_state == StateUidl);
}

qsizetype Pop3Dialogue::messageBound() const {
    const qint64 announced = m_expectedSize >= 0 ? m_expectedSize : m_statTotal;
    return announced < 0 ? UnannouncedMessageBound : 2 * announced + MessageSlack;
}

// Keeps the head and frees the rest at once; feed hands the failure over.
void Pop3Dialogue::overflow(QByteArrayView head, QString note) {
    m_cutHead = head.first(std::min(head.size(), kHeadBytes)).toByteArray();
    m_cutNote = std::move(note);
    m_line = QByteArray();
    m_body = QByteArray();
}

bool Pop3Dialogue::gatherLine(QByteArrayView data, qsizetype* consumed) {
    const char* begin = data.data();
    // The line may take this much more, its LF included; no byte past it is looked at.
    const qsizetype room = MaxLineBytes - m_line.size();
    const qsizetype size = std::min(data.size(), room);
    qsizetype from = 0;
    while (from < size) {
        const void* hit = std::memchr(begin + from, '\n', size_t(size - from));
        if (!hit)
            break;
        const qsizetype lf = static_cast<const char*>(hit) - begin;
        const bool crBefore = lf > 0 ? begin[lf - 1] == '\r' : (!m_line.isEmpty() && m_line.back() == '\r');
        if (crBefore) {
            m_line.append(begin, lf + 1);
            *consumed = lf + 1;
            return true;
        }
        from = lf + 1;
    }
    if (data.size() >= room) {
        // At least one byte more is to come, so the line is past its bound.
        m_line.append(begin, std::min(size, kHeadBytes));
        overflow(m_line, QStringLiteral("(answer cut: longer than 64 KiB)"));
        *consumed = data.size();
        return false;
    }
    m_line.append(begin, size);
    *consumed = size;
    return false;
}

Pop3Dialogue::Step Pop3Dialogue::feed(QByteArrayView data) {
    // Plaintext after "+OK" to STLS is never used, whoever put it there.
    if (m_over || m_awaitingTls)
        return {};
    Step step = arrival(data);
    if (m_cutNote.isEmpty())
        return step;
    step = fail(std::exchange(m_cutHead, QByteArray()));
    step.note = std::exchange(m_cutNote, QString());
    return step;
}

Pop3Dialogue::Step Pop3Dialogue::arrival(QByteArrayView data) {
    const bool continuing = std::exchange(m_restDue, false);
    if (m_state == StateRetrieve)
        return retrieve(data, continuing);
    if (m_state == StateCapa)
        return capabilities(data);
    if (m_state == StateUidl)
        return uniqueIds(data);

    qsizetype consumed = 0;
    const bool complete = gatherLine(data, &consumed);
    if (!complete)
        return {};
    // The whole arrival is the answer, as the program has always taken it.
    m_line.append(data.data() + consumed, data.size() - consumed);
    QByteArray whole = std::move(m_line);
    m_line = QByteArray();
    return answer(std::move(whole));
}

Pop3Dialogue::Step Pop3Dialogue::fail(QByteArray answer) {
    m_over = true;
    m_line = QByteArray();
    m_body = QByteArray();
    Step step;
    step.outcome = Outcome::Error;
    step.text = std::move(answer);
    return step;
}

Pop3Dialogue::Step Pop3Dialogue::answer(QByteArray answer) {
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
        m_messageCount = 0;
        m_currentNumber = 0;
        setState(StateCapa);
        m_inStatusLine = true;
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
    case StateStat: {
        int count = 0;
        if (!readCount(answer, &count))
            return fail(std::move(answer));
        m_messageCount = count;
        m_statTotal = readTotal(answer);
        if (m_messageCount > 0 && (m_can.uidl || !m_can.listed)) {
            // A server without CAPA may still know UIDL: its "-ERR" costs one line.
            setState(StateUidl);
            m_inStatusLine = true;
            step.command = QByteArrayLiteral("UIDL\r\n");
        } else if (m_messageCount > 0) {
            return startFetching(false);
        } else {
            setState(StateQuit);
            step.command = QByteArrayLiteral("QUIT\r\n");
            step.outcome = Outcome::NoMessages;
        }
        break;
    }
    case StateQuit:
        m_over = true;
        step.outcome = Outcome::Finished;
        break;
    case StateRetrieve:
    case StateCapa:
    case StateUtf8:
    case StateUidl:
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
    m_line.clear();
    m_inStatusLine = true;
    setState(StateCapa);
    step.command = QByteArrayLiteral("CAPA\r\n");
    return step;
}

// The CAPA answer, line by line: "-ERR" (a server from before CAPA) lists
// nothing; "+OK" is followed by one capability a line up to ".".
Pop3Dialogue::Step Pop3Dialogue::capabilities(QByteArrayView data) {
    while (!data.isEmpty()) {
        qsizetype consumed = 0;
        if (!gatherLine(data, &consumed))
            return {};
        QByteArray line = std::move(m_line);
        m_line = QByteArray();
        data = data.sliced(consumed);
        if (m_inStatusLine) {
            m_inStatusLine = false;
            if (!line.startsWith('+'))
                return afterCapabilities();
            m_can.listed = true;
            continue;
        }
        if (line == ".\r\n")
            return afterCapabilities();
        const QByteArray trimmed = line.trimmed();
        const qsizetype space = trimmed.indexOf(' ');
        const QByteArray name = (space < 0 ? trimmed : trimmed.left(space)).toUpper();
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
    }
    return {};
}

Pop3Dialogue::Step Pop3Dialogue::afterCapabilities() {
    m_inStatusLine = true;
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

Pop3Dialogue::Step Pop3Dialogue::login() {
    setState(StateUser);
    Step step;
    step.command = "USER " + m_login + kCrLf;
    return step;
}

// The UIDL answer, line by line as CAPA. A line that cannot be read is noted
// and the rest still read up to ".", so that the next answer starts clean.
Pop3Dialogue::Step Pop3Dialogue::uniqueIds(QByteArrayView data) {
    QByteArray gathered;
    while (!data.isEmpty()) {
        QByteArrayView line;
        const char* lf = m_line.isEmpty()
                             ? static_cast<const char*>(std::memchr(data.data(), '\n', size_t(data.size())))
                             : nullptr;
        if (lf && lf > data.data() && lf[-1] == '\r' && lf - data.data() < MaxLineBytes) {
            // A whole line in the arrival (the usual case): read in place;
            // a longer one goes through gatherLine, which ends the check.
            line = data.first(lf - data.data() + 1);
            data = data.sliced(line.size());
        } else {
            qsizetype consumed = 0;
            if (!gatherLine(data, &consumed))
                return {};
            gathered = std::move(m_line);
            m_line = QByteArray();
            line = gathered;
            data = data.sliced(consumed);
        }
        if (m_inStatusLine) {
            m_inStatusLine = false;
            if (!line.startsWith('+'))
                return startFetching(false); // no unique-ids: everything, as always
            continue;
        }
        if (line == ".\r\n")
            return startFetching(!m_uidlBroken);
        if (!m_uidlBroken && !takeUniqueId(QByteArrayView(line).chopped(2)))
            m_uidlBroken = true;
    }
    return {};
}

// "n uid": n within the STAT count and listed once, the unique-id 1 to 70
// printable characters and given to no other number.
bool Pop3Dialogue::takeUniqueId(QByteArrayView line) {
    const qsizetype space = line.indexOf(' ');
    if (space <= 0 || space > 10)
        return false;
    int number = 0;
    for (char c : line.first(space)) {
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + (c - '0');
        if (number > m_messageCount)
            return false;
    }
    const QByteArrayView uid = line.sliced(space + 1);
    // Servers list in order; one that does not is not trusted.
    if (number < 1 || uid.isEmpty() || uid.size() > 70 ||
        (!m_listed.isEmpty() && number <= m_listed.last().first))
        return false;
    if (!std::all_of(uid.begin(), uid.end(), [](char c) { return c > ' ' && c < 127; }))
        return false;
    const QByteArray id = uid.toByteArray();
    if (m_listedUids.contains(id))
        return false;
    m_listedUids.insert(id);
    m_listed.append({number, id});
    return true;
}

// With skipTaken the unique-ids are trusted: held messages are left on the
// server unfetched; a number UIDL did not list is fetched all the same.
Pop3Dialogue::Step Pop3Dialogue::startFetching(bool skipTaken) {
    m_uidsUsed = skipTaken;
    if (!skipTaken)
        m_listed.clear();
    m_listedAt = 0;
    m_listedUids.clear();
    m_nextNumber = 1;
    m_again.clear();
    m_inFlight.clear();
    m_inStatusLine = true;
    m_scan = LineStart;
    return fetchMore({});
}

// The next message to ask for, in the mailbox's order; false when none is left.
bool Pop3Dialogue::nextFetch(Fetch* fetch) {
    if (!m_again.isEmpty()) {
        *fetch = m_again.takeFirst();
        return true;
    }
    while (m_nextNumber <= m_messageCount) {
        const int number = m_nextNumber++;
        QByteArray uid;
        if (m_listedAt < m_listed.size() && m_listed[m_listedAt].first == number)
            uid = std::move(m_listed[m_listedAt++].second);
        if (!uid.isEmpty() && m_taken.contains(uid))
            continue;
        *fetch = Fetch();
        fetch->number = number;
        fetch->uniqueId = uid;
        return true;
    }
    return false;
}

// Keeps the window full; QUIT once every answer is in.
Pop3Dialogue::Step Pop3Dialogue::fetchMore(Step step) {
    const size_t window = m_can.pipelining ? size_t(PipelineWindow) : 1;
    Fetch fetch;
    while (m_inFlight.size() < window && nextFetch(&fetch)) {
        fetch.top = m_can.top && !m_topRefused;
        const QByteArray number = QByteArray::number(fetch.number);
        // TOP leaves the message unread on servers that mark what RETR fetched.
        step.command += fetch.top ? "TOP " + number + ' ' + QByteArray::number(TopLineCount) + kCrLf
                                  : "RETR " + number + kCrLf;
        m_currentNumber = fetch.number;
        m_inFlight.push_back(std::move(fetch));
    }
    if (m_inFlight.empty()) {
        setState(StateQuit);
        step.command += QByteArrayLiteral("QUIT\r\n");
    } else {
        setState(StateRetrieve);
    }
    return step;
}

// "-ERR" to TOP: that message and every one asked for after it are asked again
// with RETR, in the same order; the answers already under way are dropped.
Pop3Dialogue::Step Pop3Dialogue::retrieveFailed(QByteArray line) {
    Fetch& head = m_inFlight.front();
    if (head.discard) {
        m_inFlight.pop_front();
        return {};
    }
    if (!head.top || m_topRefused)
        return fail(std::move(line));
    m_topRefused = true;
    QList<Fetch> again;
    for (Fetch& fetch : m_inFlight) {
        if (fetch.discard)
            continue;
        Fetch retry = fetch;
        retry.top = false;
        again.append(std::move(retry));
        fetch.discard = true;
    }
    m_inFlight.pop_front();
    m_again = again + m_again;
    return {};
}

Pop3Dialogue::Step Pop3Dialogue::retrieve(QByteArrayView data, bool continuing) {
    // A new arrival can answer only what was asked before it came.
    if (!continuing)
        m_answerable = m_inFlight.size();
    Step step;
    while (m_answerable > 0) {
        if (m_inStatusLine) {
            qsizetype consumed = 0;
            if (!gatherLine(data, &consumed))
                return step;
            data = data.sliced(consumed);
            QByteArray line = std::move(m_line);
            m_line = QByteArray();
            if (line.startsWith('-')) {
                --m_answerable;
                Step failed = retrieveFailed(std::move(line));
                if (failed.outcome == Outcome::Error)
                    return failed;
                step = fetchMore(std::move(step));
                if (m_state == StateQuit)
                    return step;
                continue;
            }
            m_inStatusLine = false;
            // The status line's CR LF starts the first line, so an empty message ends at once.
            m_scan = LineStart;
        }
        qsizetype consumed = 0;
        if (!scanBody(data, &consumed))
            return step;
        data = data.sliced(consumed);
        m_inStatusLine = true;
        m_scan = LineStart;
        --m_answerable;
        if (!m_inFlight.front().discard)
            return nextMessage(std::move(step), data.size());
        m_inFlight.pop_front();
        m_expectedSize = -1;
        m_body = QByteArray();
    }
    return step;
}

Pop3Dialogue::Step Pop3Dialogue::nextMessage(Step step, qsizetype left) {
    step.outcome = Outcome::Message;
    step.text = std::move(m_body);
    // The buffer grew by doubling; a tight one lets the parser share it
    // instead of copying a large message once more.
    step.text.squeeze();
    m_body = QByteArray();
    step.uniqueId = std::move(m_inFlight.front().uniqueId);
    m_inFlight.pop_front();
    m_expectedSize = -1;
    // Bytes after the answer are the next one's only when it was asked for
    // before them; otherwise nobody's.
    step.rest = m_answerable > 0 ? left : 0;
    m_restDue = step.rest > 0;
    return fetchMore(std::move(step));
}

// One pass over the new bytes: copies them to the body, undoing dot-stuffing,
// and stops at CR LF "." CR LF. Whole line runs are copied at once; only the
// bytes around a line end go through the matcher one by one.
bool Pop3Dialogue::scanBody(QByteArrayView data, qsizetype* consumed) {
    const char* p = data.data();
    const char* const e = p + data.size();
    const qsizetype held = m_body.size();
    // At most the two held-back bytes ".\r" come out on top of the input.
    m_body.resize(held + data.size() + 2);
    char* const outBegin = m_body.data() + held;
    char* o = outBegin;
    bool done = false;
    while (p < e && !done) {
        switch (m_scan) {
        case MidLine: {
            const void* cr = std::memchr(p, '\r', size_t(e - p));
            if (!cr) {
                std::memcpy(o, p, size_t(e - p));
                o += e - p;
                p = e;
                break;
            }
            const size_t n = size_t(static_cast<const char*>(cr) - p) + 1;
            std::memcpy(o, p, n);
            o += n;
            p += n;
            m_scan = SawCR;
            break;
        }
        case SawCR:
            if (*p == '\n') {
                *o++ = *p++;
                m_scan = LineStart;
            } else if (*p == '\r') {
                *o++ = *p++;
            } else {
                m_scan = MidLine;
            }
            break;
        case LineStart:
            if (*p == '.') {
                ++p;
                m_scan = SawDot;
            } else {
                m_scan = MidLine;
            }
            break;
        case SawDot:
            if (*p == '\r') {
                ++p;
                m_scan = SawDotCR;
            } else {
                // ".." loses its first dot; a lone leading dot is kept as it came.
                *o++ = '.';
                if (*p == '.')
                    ++p;
                m_scan = MidLine;
            }
            break;
        case SawDotCR:
            if (*p == '\n') {
                ++p;
                done = true;
            } else {
                *o++ = '.';
                *o++ = '\r';
                m_scan = SawCR;
            }
            break;
        }
    }
    m_body.resize(held + (o - outBegin));
    if (consumed)
        *consumed = p - data.data();
    // Checked on the text as it grows, so the cut does not depend on how it came.
    if (const qsizetype bound = messageBound(); m_body.size() > bound) {
        overflow(m_body, QStringLiteral("(answer cut: message %1 grew past %2 bytes, %3)")
                             .arg(m_inFlight.empty() ? m_currentNumber : m_inFlight.front().number)
                             .arg(bound)
                             .arg(m_expectedSize >= 0 || m_statTotal >= 0
                                      ? QStringLiteral("twice what the server announced and 1 MiB")
                                      : QStringLiteral("the bound when the server announces no size")));
        return false;
    }
    return done;
}
