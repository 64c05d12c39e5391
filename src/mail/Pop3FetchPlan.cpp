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

} // namespace

void Pop3FetchPlan::start(UniqueIdSet taken) {
    m_messageCount = 0;
    m_statBytes = -1;
    m_toFetch = 0;
    m_currentNumber = 0;
    m_uidlBytes = 0;
    m_window = 1;
    m_top = false;
    m_topRefused = false;
    m_taken = std::move(taken);
    forgetUids();
    m_uidlBroken = false;
    m_uidsUsed = false;
    m_nextNumber = 1;
    m_again.clear();
    m_inFlight.clear();
    m_tooLarge.clear();
    m_listRefused = false;
    forgetSizes();
}

void Pop3FetchPlan::forgetUids() {
    m_uidText = QByteArray();
    m_uidEnds = {};
    m_uidNumbers = {};
    m_listing.clear();
    m_listedAt = 0;
    m_takenListed = 0;
}

QByteArrayView Pop3FetchPlan::listedUid(size_t at) const {
    return m_listing.at(qsizetype(at));
}

void Pop3FetchPlan::release() {
    forgetUids();
    forgetSizes();
    m_again = {};
    m_inFlight = {};
}

bool Pop3FetchPlan::takeStat(const QByteArray& answer) {
    int count = 0;
    if (!readCount(answer, &count))
        return false;
    m_messageCount = count;
    // The octets after the count, for the cost of the size question only.
    const qsizetype space = answer.indexOf(' ', 4);
    QByteArrayView rest = space < 0 ? QByteArrayView() : QByteArrayView(answer).sliced(space + 1);
    m_statBytes = readNumber(&rest);
    return true;
}

void Pop3FetchPlan::takeUniqueIdLine(QByteArrayView line) {
    m_uidlBytes += line.size() + 2;
    const qsizetype bound =
        std::min<qint64>(qint64(m_messageCount) * UniqueIdBytesPerMessage, MaxUniqueIdBytes);
    if (!m_uidlBroken && (m_uidlBytes > bound || !takeUniqueId(line))) {
        m_uidlBroken = true;
        // Not used now: freed at once rather than at the end of the answer.
        forgetUids();
    }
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
        (!m_uidNumbers.empty() && number <= m_uidNumbers.back()))
        return false;
    if (!std::all_of(uid.begin(), uid.end(), [](char c) { return c > ' ' && c < 127; }))
        return false;
    if (m_uidEnds.empty()) {
        m_uidEnds.reserve(size_t(std::min(m_messageCount, ReservedLines)));
        m_uidNumbers.reserve(m_uidEnds.capacity());
        // Ids of one server are of much the same length.
        m_uidText.reserve(
            qsizetype(std::min<qint64>(qint64(m_uidEnds.capacity()) * (uid.size() + 1), MaxUniqueIdBytes)));
    }
    m_uidText.append(uid);
    m_uidEnds.push_back(quint32(m_uidText.size()));
    m_uidNumbers.push_back(number);
    return true;
}

// Trusted unique-ids leave held messages on the server unfetched; a number
// UIDL did not list is fetched all the same.
void Pop3FetchPlan::begin(bool listComplete, bool pipelining, bool top) {
    // The list becomes the set it is (no copy); the same unique-id for two
    // messages means the list says nothing for sure.
    bool skipTaken = false;
    if (listComplete && !m_uidlBroken) {
        if (auto listing =
                UniqueIdSet::withoutRepeats(std::exchange(m_uidText, {}), std::exchange(m_uidEnds, {}))) {
            m_listing = std::move(*listing);
            skipTaken = true;
        }
    }
    m_uidsUsed = skipTaken;
    // The unique-ids stay until release(): what the server holds, for the caller.
    if (!skipTaken)
        forgetUids();
    m_listedAt = 0;
    m_nextNumber = 1;
    m_again.clear();
    m_inFlight.clear();
    m_window = pipelining ? size_t(PipelineWindow) : 1;
    m_top = top;
    m_toFetch = m_messageCount;
    m_takenListed = 0;
    if (skipTaken)
        for (qsizetype at = 0; at < m_listing.size(); ++at)
            if (m_taken.contains(m_listing.at(at)))
                ++m_takenListed;
    m_toFetch -= int(m_takenListed);
}

bool Pop3FetchPlan::everyListedHeld(size_t heldNow) const {
    return m_uidsUsed && m_takenListed == size_t(m_taken.size()) &&
           m_takenListed + heldNow == size_t(m_listing.size());
}

// The next message to ask for, in the mailbox's order; false when none is left.
bool Pop3FetchPlan::nextFetch(Fetch* fetch) {
    while (!m_again.isEmpty()) {
        *fetch = m_again.takeFirst();
        // Once by TOP and once by RETR at most, whatever the server answers.
        if (fetch->asks < 2)
            return true;
    }
    while (m_nextNumber <= m_messageCount) {
        const int number = m_nextNumber++;
        QByteArray uid;
        int listedAt = -1;
        if (m_listedAt < m_uidNumbers.size() && m_uidNumbers[m_listedAt] == number) {
            const QByteArrayView listed = listedUid(m_listedAt++);
            if (m_taken.contains(listed))
                continue;
            uid = listed.toByteArray();
            listedAt = int(m_listedAt - 1);
        }
        *fetch = Fetch();
        fetch->number = number;
        fetch->uniqueId = uid;
        fetch->listedAt = listedAt;
        fetch->top = m_top && !m_topRefused && !m_listRefused;
        if (m_listPending)
            fetch->listed = fetch->sizeDue = true;
        else if (m_wholeList)
            sizeFromList(fetch);
        else if (m_listRefused)
            fetch->listed = true; // a server that refused LIST is not asked for sizes again
        if (fetch->listed && !fetch->sizeDue)
            sized(fetch);
        if (fetch->tooLarge) {
            m_tooLarge.append(number);
            continue;
        }
        return true;
    }
    return false;
}

size_t Pop3FetchPlan::answersDue() const {
    size_t due = 0;
    for (const Fetch& fetch : m_inFlight)
        due += (fetch.listed ? 0 : 1) + (fetch.sent ? 1 : 0);
    return due;
}

QByteArray Pop3FetchPlan::answeringCommand() const {
    if (m_inFlight.empty())
        return {};
    const Fetch& head = m_inFlight.front();
    return (!head.listed ? "LIST " : head.top ? "TOP " : "RETR ") + QByteArray::number(head.number);
}

// "LIST n" first, for the size that bounds the answer and tells whether TOP
// gave the whole message; the fetch with it when pipelining, else once its
// answer is in.
QByteArray Pop3FetchPlan::askMore() {
    QByteArray commands;
    const bool pipelining = m_window > 1;
    const auto fetchCommand = [&commands](Fetch& fetch) {
        const QByteArray number = QByteArray::number(fetch.number);
        // TOP leaves the message unread on servers that mark what RETR fetched.
        commands += fetch.top ? "TOP " + number + ' ' + QByteArray::number(TopLineCount) + "\r\n"
                              : "RETR " + number + "\r\n";
        fetch.sent = true;
        ++fetch.asks;
    };
    for (Fetch& fetch : m_inFlight)
        if (fetch.listed && !fetch.sent && !fetch.discard)
            fetchCommand(fetch);
    Fetch fetch;
    while (m_inFlight.size() < m_window && nextFetch(&fetch)) {
        if (!fetch.listed)
            commands += "LIST " + QByteArray::number(fetch.number) + "\r\n";
        if (fetch.listed || pipelining)
            fetchCommand(fetch);
        m_currentNumber = fetch.number;
        m_inFlight.push_back(std::move(fetch));
    }
    return commands;
}

Pop3FetchPlan::Fetch Pop3FetchPlan::answered() {
    Fetch done = std::move(m_inFlight.front());
    m_inFlight.pop_front();
    return done;
}

// Everything in flight is dropped and asked again behind head, so that the
// messages still come in the mailbox's order.
void Pop3FetchPlan::requeue(Fetch head) {
    QList<Fetch> again{std::move(head)};
    for (Fetch& fetch : m_inFlight) {
        if (fetch.discard)
            continue;
        again.append(fetch);
        fetch.discard = true;
    }
    // Asked again by RETR, so that none is asked a third time.
    for (Fetch& retry : again) {
        retry.top = false;
        retry.discard = false;
        retry.sent = false;
        if (m_listRefused && !retry.listed)
            retry.listed = true;
    }
    m_again = again + m_again;
}

void Pop3FetchPlan::askAgainWithRetr(const Fetch& done, bool topOff) {
    m_topRefused = m_topRefused || topOff;
    requeue(done);
}

Pop3FetchPlan::Refusal Pop3FetchPlan::refused() {
    Fetch head = answered();
    if (head.discard)
        return Refusal::Dropped;
    if (!head.top || m_topRefused)
        return Refusal::Skipped;
    m_topRefused = true;
    requeue(std::move(head));
    return Refusal::Retried;
}
