#pragma once

#include "mail/UniqueIdSet.h"
#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <QSet>
#include <deque>
#include <utility>
#include <vector>

// Which messages a check asks for and how: from the STAT count and the UIDL
// list to the numbers to ask, leaving out what is held already; the sizes
// from one "LIST" of the whole mailbox when many are to be fetched, else a
// "LIST n" beside each; then RETR or TOP, as many in flight as the pipeline
// window allows (without PIPELINING the fetch follows the LIST answer). A TOP
// that is refused, or whose answer is not exactly the listed size, is asked
// again with RETR; a message without a size is fetched by RETR; none is asked
// more than twice (once by TOP, once by RETR). No socket, no timers: it is
// told what the answers were and says what to send.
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
    // No message is taken larger than this, whatever LIST says: beyond every
    // provider's own limit, and within what a desktop can hold.
    static constexpr qsizetype MaxMessageBytes = 256 * 1024 * 1024;
    // What the whole-mailbox LIST answer may hold for each message, and at most.
    static constexpr qsizetype ListBytesPerMessage = 40;
    static constexpr qsizetype MaxListBytes = 64 * 1024 * 1024;
    // What waiting for one more answer before the fetches costs, counted as
    // bytes on the wire, when the size question is chosen.
    static constexpr qsizetype RoundTripBytes = 2048;
    // What the UIDL answer may hold for each message STAT counted, and at most.
    static constexpr qsizetype UniqueIdBytesPerMessage = 100;
    static constexpr qsizetype MaxUniqueIdBytes = 64 * 1024 * 1024;
    // Lines of a list answer room is made for at once, from the STAT count:
    // no doubling past what is due, and little for a count that lies.
    static constexpr int ReservedLines = 1 << 20;

    // A message asked for: its number now and its unique-id (empty: none known).
    struct Fetch {
        int number = 0;
        QByteArray uniqueId;
        int listedAt = -1;     // its place in the UIDL answer; negative: not listed
        bool top = false;      // asked with TOP rather than RETR
        bool discard = false;  // its answers are read and dropped (asked again after a TOP)
        bool listed = false;   // the answer to its LIST came
        qint64 size = -1;      // the size LIST gave; negative: none
        bool sent = false;     // its RETR or TOP went out
        bool tooLarge = false; // listed past MaxMessageBytes: its answer, if asked, is dropped
        bool sizeDue = false;  // asked before the whole-mailbox LIST answer came
        int asks = 0;          // its RETR or TOP commands in this check
    };

    // A new check: nothing counted, nothing listed. Messages whose unique-id
    // is in `taken` are not asked for once a UIDL answer is trusted.
    void start(UniqueIdSet taken);

    // A decimal number at the front of *text, moved past; huge figures stop
    // at a petabyte, so doubling cannot overflow. -1 when there are no digits.
    static qint64 readNumber(QByteArrayView* text);

    // The STAT answer: its count (digits up to the first space or the line
    // end). False when the count cannot be read.
    bool takeStat(const QByteArray& answer);

    // After begin(): whether one LIST of the whole mailbox costs less than a
    // "LIST n" beside each fetch (by the bytes each takes). Never when
    // nothing is to be fetched.
    bool wholeListPays() const;
    // "LIST" for the whole mailbox; pipelined, the first fetches go with it
    // (their sizes come before their answers).
    QByteArray askWholeList();
    // One line of the whole-mailbox LIST answer, CR LF cut: "n size".
    void takeListLine(QByteArrayView line);
    // The whole-mailbox LIST answer ended: complete, or refused ("-ERR").
    void listEnded(bool complete);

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

    // Messages left out because LIST gave a size past MaxMessageBytes, since
    // this was asked last.
    QList<int> takeTooLarge() { return std::exchange(m_tooLarge, {}); }
    // Whether a LIST was refused (or answered without the message's number)
    // in this check: from then on RETR, no LIST n.
    bool listRefused() const { return m_listRefused; }

    // What the answer being read may hold: twice its listed size and 1 MiB,
    // or UnannouncedMessageBound without a size.
    qsizetype messageBound() const;
    bool sizeAnnounced() const { return !m_inFlight.empty() && m_inFlight.front().size >= 0; }

    int messageCount() const { return m_messageCount; }
    // The number asked for last.
    int currentNumber() const { return m_currentNumber; }
    bool uniqueIdsUsed() const { return m_uidsUsed; }
    // Every unique-id the UIDL answer listed, when it is used (in its order,
    // so a Fetch's listedAt is a place in it); shared, not copied.
    const UniqueIdSet& listedUniqueIds() const { return m_listing; }
    // Whether, with heldNow more of the listed messages fetched in this check,
    // the held ones are exactly those listed: every held one still listed and
    // every listed one held (or given up, counted in heldNow).
    bool everyListedHeld(size_t heldNow) const;

    // Frees what the check held; the counts stay.
    void release();

private:
    bool takeUniqueId(QByteArrayView line);
    bool nextFetch(Fetch* fetch);
    // A size from the whole-mailbox LIST for the fetch, when that was asked.
    void sizeFromList(Fetch* fetch);
    // The fetch's size is now known (or known to be absent): how to ask for it.
    void sized(Fetch* fetch);

    void requeue(Fetch head);
    void forgetSizes();

    int m_messageCount = 0;
    qint64 m_statBytes = -1; // the mailbox size STAT gave
    int m_toFetch = 0;       // messages begin() leaves to be asked for
    int m_currentNumber = 0;
    qsizetype m_uidlBytes = 0; // of the UIDL answer so far
    size_t m_window = 1;
    bool m_top = false;
    bool m_topRefused = false;

    UniqueIdSet m_taken;
    // The UIDL answer: numbers with their unique-ids as listed (ascending).
    // Filled as lines come, so a STAT count costs nothing.
    // Packed, a few bytes a line beside the ids themselves, since the answer
    // may hold millions; a repeated id is looked for once it is complete.
    QByteArray m_uidText;           // the unique-ids back to back
    std::vector<quint32> m_uidEnds; // where each ends in m_uidText
    std::vector<int> m_uidNumbers;  // the message number of each
    // The same once the answer is complete and trusted: a set, in order.
    UniqueIdSet m_listing;
    size_t m_takenListed = 0; // listed ids held before the check
    size_t m_listedAt = 0;
    QByteArrayView listedUid(size_t at) const;
    void forgetUids();
    bool m_uidlBroken = false;
    bool m_uidsUsed = false;
    int m_nextNumber = 1;         // the next message number to consider
    QList<Fetch> m_again;         // asked again (TOP refused) before any further number
    std::deque<Fetch> m_inFlight; // asked for, answers due in this order
    QList<int> m_tooLarge;
    bool m_listRefused = false;
    // The whole-mailbox LIST answer: sizes by number, ascending; a cursor,
    // since the fetches go in the same order.
    bool m_wholeList = false;
    bool m_listPending = false; // asked, its answer not yet in
    bool m_listBroken = false;
    qsizetype m_listBytes = 0;
    struct Listed {
        quint32 number;
        quint32 size; // MaxMessageBytes + 1 for any size past the ceiling
    };
    std::vector<Listed> m_sizes;
    size_t m_sizeAt = 0;
};
