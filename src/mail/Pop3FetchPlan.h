#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QSet>
#include <deque>

// Which messages a check asks for and how: from the STAT count and the UIDL
// list to the numbers to ask, leaving out what is held already; RETR or TOP
// commands, as many in flight as the pipeline window allows; a TOP that is
// refused is asked again with RETR. No socket, no timers: it is told what the
// answers were and says what to send.
class Pop3FetchPlan {
public:
    // RETR or TOP commands in flight at most, when the server offers PIPELINING.
    static constexpr int PipelineWindow = 16;
    // The line count of "TOP n count": no message reaches it, and it fits the
    // 32-bit number every server reads.
    static constexpr int TopLineCount = 2147483647;
    // What a message may add to twice its announced size (stuffing and line ends never reach it).
    static constexpr qsizetype MessageSlack = 1024 * 1024;
    // The bound of a message when the server announced no size at all.
    static constexpr qsizetype UnannouncedMessageBound = 64 * 1024 * 1024;

    // A message asked for: its number now and its unique-id (empty: none known).
    struct Fetch {
        int number = 0;
        QByteArray uniqueId;
        bool top = false;     // asked with TOP rather than RETR
        bool discard = false; // its answer is read and dropped (TOP refused before it)
    };

    // A new check: nothing counted, nothing listed. Messages whose unique-id
    // is in `taken` are not asked for once a UIDL answer is trusted.
    void start(QSet<QByteArray> taken);

    // The STAT answer: its count (digits up to the first space or the line
    // end) and its octets. False when the count cannot be read.
    bool takeStat(const QByteArray& answer);

    // One line of the UIDL answer, CR LF cut: "n uid". One that cannot be
    // read makes the whole list untrusted; the rest is still to be read.
    void takeUniqueIdLine(QByteArrayView line);

    // Starts the asking. With listComplete the UIDL answer came to its end
    // and, unless a line of it was bad, held messages are left out.
    void begin(bool listComplete, bool pipelining, bool top);

    // The commands that fill the window (several lines at once); empty when
    // nothing more is to be asked or the window is full.
    QByteArray askMore();

    size_t inFlight() const { return m_inFlight.size(); }
    // The fetch whose answer comes next; only while inFlight() > 0.
    const Fetch& answering() const { return m_inFlight.front(); }
    // That answer came whole: the fetch is done (a discarded one included).
    Fetch answered();
    // That answer was "-ERR". A refused TOP is asked again with RETR (with
    // all asked after it, in order); the answer of a discarded fetch is just
    // dropped. False when the check cannot go on.
    bool refused();

    // The announced size of the message whose answer comes next; forgotten
    // once that answer is done. Negative: not known.
    void setExpectedSize(qsizetype octets) { m_expectedSize = octets; }
    // What the answer being read may hold, from what the server announced.
    qsizetype messageBound() const;
    bool sizeAnnounced() const { return m_expectedSize >= 0 || m_statTotal >= 0; }

    int messageCount() const { return m_messageCount; }
    // The number asked for last.
    int currentNumber() const { return m_currentNumber; }
    bool uniqueIdsUsed() const { return m_uidsUsed; }

    // Frees what the check held; the counts stay.
    void release();

private:
    bool takeUniqueId(QByteArrayView line);
    bool nextFetch(Fetch* fetch);

    int m_messageCount = 0;
    int m_currentNumber = 0;
    qint64 m_statTotal = -1;    // octets STAT announced; negative: none readable
    qint64 m_expectedSize = -1; // see setExpectedSize
    size_t m_window = 1;
    bool m_top = false;
    bool m_topRefused = false;

    QSet<QByteArray> m_taken;
    // The UIDL answer: numbers with their unique-ids as listed (ascending), and
    // all the unique-ids. Filled as lines come, so a STAT count costs nothing.
    QList<QPair<int, QByteArray>> m_listed;
    qsizetype m_listedAt = 0;
    QSet<QByteArray> m_listedUids;
    bool m_uidlBroken = false;
    bool m_uidsUsed = false;
    int m_nextNumber = 1;         // the next message number to consider
    QList<Fetch> m_again;         // asked again (TOP refused) before any further number
    std::deque<Fetch> m_inFlight; // asked for, answers due in this order
};
