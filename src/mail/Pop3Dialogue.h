#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QSet>
#include <QString>
#include <deque>

// What a POP3 check says next, decided from the server's bytes alone: no
// socket, no timers. Fed each arrival in turn; every arrival yields one Step.
class Pop3Dialogue {
public:
    // There is no state 5: the numbers are part of the program's interface.
    enum State {
        StateGreeting = 0,
        StateUser = 1,
        StatePass = 2,
        StateStat = 3,
        StateRetrieve = 4,
        StateQuit = 6,
        StateCapa = 7, // CAPA sent (before TLS and again inside it)
        StateStls = 8, // STLS sent
        StateUtf8 = 9, // UTF8 sent
        StateUidl = 10 // UIDL sent after STAT
    };
    static const char* stateName(State state);

    enum class Outcome {
        None,       // nothing to report (a command may still be due)
        Message,    // a complete message is in Step::text
        Error,      // a negative or unreadable answer is in Step::text; the check is over
        NoMessages, // STAT counted no message; QUIT is in Step::command
        Finished,   // the answer to QUIT arrived; the check is over
        StartTls,   // "+OK" to STLS: begin the handshake, feed nothing more, then call tlsStarted()
        TlsMissing, // TLS was needed but is not to be had; the reason is in Step::text; the check is over
    };
    static const char* outcomeName(Outcome outcome);

    struct Step {
        QByteArray command; // to be sent as it is (CR LF included); empty when none
        Outcome outcome = Outcome::None;
        QByteArray text;
        // The server's unique-id of the message in text; empty when it gave none.
        QByteArray uniqueId;
        // Bytes at the end of the arrival that belong to the next pipelined
        // answer: feed them again (the last `rest` bytes). 0 when all were taken.
        qsizetype rest = 0;
        // Set when text is only the head of an answer that outgrew its bound: says so.
        QString note;
    };

    // A status line (CR LF included) is never longer: a longer one ends the check.
    static constexpr qsizetype MaxLineBytes = 64 * 1024;
    // What a message may add to twice its announced size (stuffing and line ends never reach it).
    static constexpr qsizetype MessageSlack = 1024 * 1024;
    // The bound of a message when the server announced no size at all.
    static constexpr qsizetype UnannouncedMessageBound = 64 * 1024 * 1024;

    enum class Tls {
        IfOffered, // plain connection: STLS when CAPA lists it, else a plain login
        Required,  // plain connection to a server that offered STLS before: no plain login
        Already,   // the connection is encrypted from its first byte
    };

    // RETR or TOP commands in flight at most, when the server offers PIPELINING.
    static constexpr int PipelineWindow = 16;
    // The line count of "TOP n count": no message reaches it, and it fits the
    // 32-bit number every server reads.
    static constexpr int TopLineCount = 2147483647;

    // Begins a check: state 0, empty buffers, counters at 0. Messages whose
    // unique-id is in `taken` are not fetched when the server answers UIDL.
    void start(const QByteArray& login, const QByteArray& password, Tls tls = Tls::IfOffered,
               QSet<QByteArray> taken = {});

    // The handshake after StartTls succeeded: everything learned before it is
    // forgotten and CAPA is asked again (in Step::command).
    Step tlsStarted();

    // Takes one arrival. After Error or Finished further bytes are ignored.
    // When the Step has `rest`, the next call must be with those last bytes,
    // after the Step's command was sent.
    Step feed(QByteArrayView data);

    // The announced size of the message whose answer comes next (or is coming
    // in); it bounds that message instead of the STAT total. Forgotten once
    // that answer is complete; negative: not known.
    void setExpectedMessageSize(qsizetype octets);

    // The check ended elsewhere (socket error, time-out, abandoned): nothing
    // more is taken and the buffers are freed now. The state stays as it was.
    void release();

    // Bytes the buffers hold (their capacity), to see that a check keeps nothing.
    qsizetype bufferedBytes() const { return m_line.capacity() + m_body.capacity(); }

    // Whether the answer awaited is a multi-line one (status line, lines, ".").
    bool awaitingMultiLine() const;

    State state() const { return m_state; }
    int messageCount() const { return m_messageCount; }
    int currentNumber() const { return m_currentNumber; }
    bool isOver() const { return m_over; }
    // Whether this check's CAPA listed STLS on the plain connection.
    bool stlsOffered() const { return m_stlsOffered; }
    bool isEncrypted() const { return m_encrypted; }
    // Whether this check's UIDL answer was read and used to skip held messages.
    bool uniqueIdsUsed() const { return m_uidsUsed; }

private:
    // Where the end-of-message matcher stands; it survives between arrivals so
    // that no byte is looked at twice.
    enum Scan { MidLine, SawCR, LineStart, SawDot, SawDotCR };

    void setState(State next);
    Step arrival(QByteArrayView data);
    bool gatherLine(QByteArrayView data, qsizetype* consumed);
    void overflow(QByteArrayView head, QString note);
    qsizetype messageBound() const;
    Step answer(QByteArray answer);
    Step retrieve(QByteArrayView data, bool continuing);
    bool scanBody(QByteArrayView data, qsizetype* consumed = nullptr);
    Step fail(QByteArray answer);
    Step capabilities(QByteArrayView data);
    Step afterCapabilities();
    Step login();
    Step uniqueIds(QByteArrayView data);
    bool takeUniqueId(QByteArrayView line);
    Step startFetching(bool skipTaken);
    Step fetchMore(Step step);
    Step retrieveFailed(QByteArray line);
    Step nextMessage(Step step, qsizetype left);

    // A message to fetch: its number now and its unique-id (empty: none known).
    struct Fetch {
        int number = 0;
        QByteArray uniqueId;
        bool top = false;     // asked with TOP rather than RETR
        bool discard = false; // its answer is read and dropped (TOP refused before it)
    };
    bool nextFetch(Fetch* fetch);

    State m_state = StateGreeting;
    bool m_over = false;
    int m_messageCount = 0;
    int m_currentNumber = 0;
    QByteArray m_login;
    QByteArray m_password;
    Tls m_tls = Tls::IfOffered;
    bool m_encrypted = false;
    bool m_awaitingTls = false;
    bool m_stlsOffered = false;
    // What the last CAPA listed; forgotten when TLS starts.
    struct Capabilities {
        bool listed = false; // CAPA answered "+OK": its list is the whole truth
        bool stls = false;
        bool utf8 = false;
        bool uidl = false;
        bool top = false;
        bool pipelining = false;
    };
    Capabilities m_can;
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
    size_t m_answerable = 0;      // of those, asked before the arrival being read
    bool m_restDue = false;       // the next feed is the rest of the last arrival

    // Status line being gathered (states 0-3 and 6-9, and the RETR status line).
    QByteArray m_line;
    bool m_inStatusLine = true;

    QByteArray m_body; // unstuffed message text gathered so far
    Scan m_scan = LineStart;

    qint64 m_statTotal = -1;    // octets STAT announced; negative: none readable
    qint64 m_expectedSize = -1; // see setExpectedMessageSize
    // An answer past its bound: its head and the note, handed over by feed.
    QByteArray m_cutHead;
    QString m_cutNote;
};
