#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QSet>
#include <deque>
#include <vector>

// Which messages a check asks for and how: from the STAT count and the UIDL
// list to the numbers to ask, leaving out what is held already; for each a
// "LIST n" for its size, then RETR or TOP, as many in flight as the pipeline
// window allows (without PIPELINING the fetch follows the LIST answer); a TOP
// that is refused, or whose answer is not exactly the listed size, is asked
// again with RETR. No socket, no timers: it is told what the answers were and
// says what to send.
class Pop3FetchPlan {
public:
    // RETR or TOP commands in flight at most, when the server offers PIPELINING.
    static constexpr int PipelineWindow = 16;
    // The line count of "TOP n count": no message reaches it, and it fits the
    // 32-bit number every server reads.
    static constexpr int TopLineCount = 2147483647;
    // What a message may add to twice its listed size (stuffing and line ends never reach it).
    static constexpr qsizetype MessageSlack = 1024 * 1024;
    // The bound of a message when LIST gave no size for it.
    static constexpr qsizetype UnannouncedMessageBound = 64 * 1024 * 1024;
    // What the UIDL answer may hold for each message STAT counted, and at most.
    static constexpr qsizetype UniqueIdBytesPerMessage = 100;
    static constexpr qsizetype MaxUniqueIdBytes = 64 * 1024 * 1024;

    // A message asked for: its number now and its unique-id (empty: none known).
    struct Fetch {
        int number = 0;
        QByteArray uniqueId;
        bool top = false;     // asked with TOP rather than RETR
        bool discard = false; // its answers are read and dropped (asked again after a TOP)
        bool listed = false;  // the answer to its LIST came
        qint64 size = -1;     // the size LIST gave; negative: none
        bool sent = false;    // its RETR or TOP went out
    };

    // A new check: nothing counted, nothing listed. Messages whose unique-id
    // is in `taken` are not asked for once a UIDL answer is trusted.
    void start(QSet<QByteArray> taken);

    // The STAT answer: its count (digits up to the first space or the line
    // end). False when the count cannot be read.
    bool takeStat(const QByteArray& answer);

    // One line of the UIDL answer, CR LF cut: "n uid". One that cannot be
    // read, or more than the answer may hold, makes the whole list
    // untrusted; the rest is still to be read.
    void takeUniqueIdLine(QByteArrayView line);

    // Starts the asking. With listComplete the UIDL answer came to its end
    // and, unless a line of it was bad, held messages are left out.
    void begin(bool listComplete, bool pipelining, bool top);

    // The commands that fill the window (several lines at once); empty when
    // nothing more is to be asked or the window is full.
    QByteArray askMore();

    size_t inFlight() const { return m_inFlight.size(); }
    // The answers due to the commands sent (LIST and fetch answers).
    size_t answersDue() const;
    // The fetch whose answer comes next; only while inFlight() > 0. Its LIST
    // answer comes first unless `listed`.
    const Fetch& answering() const { return m_inFlight.front(); }
    // The command that answer is for, as a box names it ("LIST 5", "TOP 5").
    QByteArray answeringCommand() const;
    // The answer to its LIST: "+OK n size" (ok) or "-ERR" (no size). False
    // when the answer is about another message.
    bool takeListAnswer(QByteArrayView line, bool ok);
    // That fetch's text came whole: the fetch is done (a discarded one included).
    Fetch answered();
    // A TOP answer that cannot be trusted (its size is not the listed one,
    // or none was listed): it and all asked after it are asked again with
    // RETR, in order; with topOff every later one too.
    void askAgainWithRetr(const Fetch& done, bool topOff);

    enum class Refusal {
        Dropped, // the answer of a discarded fetch
        Retried, // a refused TOP: asked again with RETR
        Skipped, // the message cannot be fetched: left out of this check
    };
    // That fetch answer was "-ERR".
    Refusal refused();

    // What the answer being read may hold: twice its listed size and 1 MiB,
    // or UnannouncedMessageBound without a size.
    qsizetype messageBound() const;
    bool sizeAnnounced() const { return !m_inFlight.empty() && m_inFlight.front().size >= 0; }

    int messageCount() const { return m_messageCount; }
    // The number asked for last.
    int currentNumber() const { return m_currentNumber; }
    bool uniqueIdsUsed() const { return m_uidsUsed; }
    // Every unique-id the UIDL answer listed, when it is used; until release().
    QSet<QByteArray> listedUniqueIds() const;

    // Frees what the check held; the counts stay.
    void release();

private:
    bool takeUniqueId(QByteArrayView line);
    bool nextFetch(Fetch* fetch);

    qsizetype requeue(Fetch head);

    int m_messageCount = 0;
    int m_currentNumber = 0;
    qsizetype m_uidlBytes = 0; // of the UIDL answer so far
    size_t m_window = 1;
    bool m_top = false;
    bool m_topRefused = false;

    QSet<QByteArray> m_taken;
    // The UIDL answer: numbers with their unique-ids as listed (ascending).
    // Filled as lines come, so a STAT count costs nothing.
    // Packed, a few bytes a line beside the ids themselves, since the answer
    // may hold millions; a repeated id is looked for once it is complete.
    QByteArray m_uidText;           // the unique-ids back to back
    std::vector<quint32> m_uidEnds; // where each ends in m_uidText
    std::vector<int> m_uidNumbers;  // the message number of each
    size_t m_listedAt = 0;
    QByteArrayView listedUid(size_t at) const;
    bool uidRepeated() const;
    void forgetUids();
    bool m_uidlBroken = false;
    bool m_uidsUsed = false;
    int m_nextNumber = 1;         // the next message number to consider
    QList<Fetch> m_again;         // asked again (TOP refused) before any further number
    std::deque<Fetch> m_inFlight; // asked for, answers due in this order
};
