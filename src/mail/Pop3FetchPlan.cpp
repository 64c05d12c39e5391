#include "mail/Pop3FetchPlan.h"

#include <algorithm>
#include <utility>

namespace {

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

} // namespace

void Pop3FetchPlan::start(QSet<QByteArray> taken) {
    m_messageCount = 0;
    m_currentNumber = 0;
    m_statTotal = -1;
    m_expectedSize = -1;
    m_window = 1;
    m_top = false;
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
}

void Pop3FetchPlan::release() {
    m_listed = {};
    m_listedUids = {};
    m_again = {};
    m_inFlight = {};
}

bool Pop3FetchPlan::takeStat(const QByteArray& answer) {
    int count = 0;
    if (!readCount(answer, &count))
        return false;
    m_messageCount = count;
    m_statTotal = readTotal(answer);
    return true;
}

qsizetype Pop3FetchPlan::messageBound() const {
    const qint64 announced = m_expectedSize >= 0 ? m_expectedSize : m_statTotal;
    return announced < 0 ? UnannouncedMessageBound : 2 * announced + MessageSlack;
}

void Pop3FetchPlan::takeUniqueIdLine(QByteArrayView line) {
    if (!m_uidlBroken && !takeUniqueId(line))
        m_uidlBroken = true;
}

// "n uid": n within the STAT count and listed once, the unique-id 1 to 70
// printable characters and given to no other number.
bool Pop3FetchPlan::takeUniqueId(QByteArrayView line) {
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

// Trusted unique-ids leave held messages on the server unfetched; a number
// UIDL did not list is fetched all the same.
void Pop3FetchPlan::begin(bool listComplete, bool pipelining, bool top) {
    const bool skipTaken = listComplete && !m_uidlBroken;
    m_uidsUsed = skipTaken;
    if (!skipTaken)
        m_listed.clear();
    m_listedAt = 0;
    m_listedUids.clear();
    m_nextNumber = 1;
    m_again.clear();
    m_inFlight.clear();
    m_window = pipelining ? size_t(PipelineWindow) : 1;
    m_top = top;
}

// The next message to ask for, in the mailbox's order; false when none is left.
bool Pop3FetchPlan::nextFetch(Fetch* fetch) {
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

QByteArray Pop3FetchPlan::askMore() {
    QByteArray commands;
    Fetch fetch;
    while (m_inFlight.size() < m_window && nextFetch(&fetch)) {
        fetch.top = m_top && !m_topRefused;
        const QByteArray number = QByteArray::number(fetch.number);
        // TOP leaves the message unread on servers that mark what RETR fetched.
        commands += fetch.top ? "TOP " + number + ' ' + QByteArray::number(TopLineCount) + "\r\n"
                              : "RETR " + number + "\r\n";
        m_currentNumber = fetch.number;
        m_inFlight.push_back(std::move(fetch));
    }
    return commands;
}

Pop3FetchPlan::Fetch Pop3FetchPlan::answered() {
    Fetch done = std::move(m_inFlight.front());
    m_inFlight.pop_front();
    m_expectedSize = -1;
    return done;
}

// The answers already under way behind a refused TOP are dropped, so that
// the messages still come in the mailbox's order.
bool Pop3FetchPlan::refused() {
    Fetch& head = m_inFlight.front();
    if (head.discard) {
        m_inFlight.pop_front();
        return true;
    }
    if (!head.top || m_topRefused)
        return false;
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
    return true;
}
