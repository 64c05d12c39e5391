// The size question of the fetch plan: one LIST of the whole mailbox or a
// "LIST n" beside each fetch, and what a size (or its absence) means for how
// the message is asked for and bounded.
#include "mail/Pop3FetchPlan.h"

#include <algorithm>

namespace {

// Digits of a decimal number (1 for 0 and for an unknown figure).
int digits(qint64 value) {
    int n = 1;
    for (; value >= 10; value /= 10)
        ++n;
    return n;
}

} // namespace

qint64 Pop3FetchPlan::readNumber(QByteArrayView* text) {
    qsizetype at = 0;
    qint64 value = 0;
    for (; at < text->size() && (*text)[at] >= '0' && (*text)[at] <= '9'; ++at)
        value = std::min<qint64>(value * 10 + ((*text)[at] - '0'), qint64(1) << 50);
    const bool any = at > 0;
    *text = text->sliced(at);
    return any ? value : -1;
}

qsizetype Pop3FetchPlan::messageBound() const {
    if (m_inFlight.empty())
        return UnannouncedMessageBound;
    const Fetch& head = m_inFlight.front();
    if (head.size < 0)
        return UnannouncedMessageBound;
    return qsizetype(std::min<qint64>(2 * head.size + MessageSlack, MaxMessageBytes));
}

void Pop3FetchPlan::forgetSizes() {
    m_wholeList = false;
    m_listPending = false;
    m_listBroken = false;
    m_listBytes = 0;
    m_sizes = {};
    m_sizeAt = 0;
}

// The whole answer is an "n size" line for every message, fetched or not, and
// one wait for it before the first fetch; "LIST n" costs its command and its
// answer for each fetch.
bool Pop3FetchPlan::wholeListPays() const {
    if (m_toFetch <= 0 || m_listRefused)
        return false;
    const qint64 average = m_statBytes > 0 && m_messageCount > 0 ? m_statBytes / m_messageCount : 0;
    const int number = digits(m_messageCount);
    const int size = digits(average);
    const qint64 whole = qint64(m_messageCount) * (number + 1 + size + 2) + 16 + RoundTripBytes;
    const qint64 each = qint64(m_toFetch) * (2 * number + size + 13);
    return whole < each;
}

QByteArray Pop3FetchPlan::askWholeList() {
    m_listPending = true;
    return "LIST\r\n" + (m_window > 1 ? askMore() : QByteArray());
}

// "n size": n within the STAT count and above the line before. One that cannot
// be read, or more than the answer may hold, leaves the sizes to "LIST n".
void Pop3FetchPlan::takeListLine(QByteArrayView line) {
    m_listBytes += line.size() + 2;
    if (m_listBroken)
        return;
    const qsizetype bound = std::min<qint64>(qint64(m_messageCount) * ListBytesPerMessage, MaxListBytes);
    QByteArrayView rest = line;
    const qint64 number = readNumber(&rest);
    qint64 size = -1;
    if (rest.startsWith(' ')) {
        rest = rest.sliced(1);
        size = readNumber(&rest);
    }
    if (m_listBytes > bound || number < 1 || number > m_messageCount || size < 0 ||
        (!m_sizes.empty() && number <= qint64(m_sizes.back().number))) {
        m_listBroken = true;
        m_sizes = {};
        return;
    }
    if (m_sizes.empty())
        m_sizes.reserve(size_t(std::min(m_messageCount, ReservedLines)));
    // Past the ceiling a size says only that: the message is left out.
    m_sizes.push_back({quint32(number), quint32(std::min<qint64>(size, MaxMessageBytes + 1))});
}

// The fetches already sent learn their sizes now, before their answers are
// read: one past the ceiling is dropped as it comes; a TOP without a size is
// dropped and asked again by RETR (Pop3Dialogue).
void Pop3FetchPlan::listEnded(bool complete) {
    m_listPending = false;
    m_listRefused = !complete;
    m_wholeList = complete && !m_listBroken;
    if (!m_wholeList)
        m_sizes = {};
    m_sizeAt = 0;
    for (Fetch& fetch : m_inFlight) {
        fetch.sizeDue = false;
        if (m_wholeList)
            sizeFromList(&fetch);
        if (fetch.size > MaxMessageBytes) {
            fetch.tooLarge = fetch.discard = true;
            m_tooLarge.append(fetch.number);
        }
    }
}

// A number the whole answer left out has no size: RETR, as for a refused LIST n.
void Pop3FetchPlan::sizeFromList(Fetch* fetch) {
    while (m_sizeAt < m_sizes.size() && m_sizes[m_sizeAt].number < quint32(fetch->number))
        ++m_sizeAt;
    fetch->listed = true;
    fetch->size = m_sizeAt < m_sizes.size() && m_sizes[m_sizeAt].number == quint32(fetch->number)
                      ? qint64(m_sizes[m_sizeAt].size)
                      : -1;
}

// Without a size TOP cannot be checked: RETR at once. Past the ceiling the
// message is not taken at all.
void Pop3FetchPlan::sized(Fetch* fetch) {
    if (fetch->size < 0)
        fetch->top = false;
    if (fetch->size > MaxMessageBytes)
        fetch->tooLarge = true;
}

// A LIST n refused, or answered without even the number, says the server
// gives no sizes: RETR for the rest of the check, without asking them again.
// One that names the message but gives no size leaves RETR for the rest, and
// LIST n still asked: a size bounds the answer, and the number keeps the
// answers matched.
bool Pop3FetchPlan::takeListAnswer(QByteArrayView line, bool ok) {
    Fetch& head = m_inFlight.front();
    head.listed = true;
    head.size = -1;
    // "+OK n size", anything after the size ignored.
    QByteArrayView rest = ok ? line.sliced(std::min<qsizetype>(3, line.size())) : QByteArrayView();
    bool numbered = false;
    if (rest.startsWith(' ')) {
        rest = rest.sliced(1);
        const qint64 number = readNumber(&rest);
        if (number >= 0 && number != head.number)
            return false;
        numbered = number >= 0;
        if (numbered && rest.startsWith(' ')) {
            rest = rest.sliced(1);
            head.size = readNumber(&rest);
        }
    }
    if (!numbered)
        m_listRefused = true;
    else if (head.size < 0)
        m_topRefused = true; // TOP cannot be checked where sizes may be missing

    // A TOP already sent stays: its answer is dropped and RETR asked (Pop3Dialogue).
    if (!head.sent)
        sized(&head);
    else if (head.size > MaxMessageBytes)
        head.tooLarge = true;
    if (head.tooLarge) {
        m_tooLarge.append(head.number);
        if (head.sent)
            head.discard = true; // its answer is read and dropped
        else
            m_inFlight.pop_front();
    }
    return true;
}
