#pragma once

#include "mail/Pop3FetchPlan.h"
#include "mail/Pop3Reader.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QSet>
#include <QString>

// What a POP3 check says next, decided from the server's bytes alone: no
// socket, no timers. Fed each arrival in turn; every arrival yields one Step.
// The states and their commands are here; Pop3Reader frames the answers and
// Pop3FetchPlan decides which messages to ask for.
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
        StateCapa = 7,          // CAPA sent (before TLS and again inside it)
        StateStls = 8,          // STLS sent
        StateUtf8 = 9,          // UTF8 sent
        StateUidl = 10,         // UIDL sent after STAT
        StateAuth = 11,         // AUTH sent: its "+ " continuation awaited
        StateAuthResponse = 12, // the initial response sent
        StateAuthCancel = 13,   // a failure challenge answered: the final "-ERR" awaited
        StateList = 14          // LIST of the whole mailbox sent, before the fetches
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
        // After a failure challenge: the status the server gave.
        QString note;
        // For an Error: a line of advice for the user, or empty.
        QString advice;
    };

    enum class Tls {
        IfOffered, // plain connection: STLS when CAPA lists it, else a plain login
        Required,  // plain connection to a server that offered STLS before: no plain login
        Already,   // the connection is encrypted from its first byte
    };

    // What the secret given to start() is.
    enum class Secret {
        Password,           // USER/PASS, or AUTH PLAIN where CAPA lists SASL PLAIN but no USER
        BearerToken,        // an OAuth2 access token: AUTH OAUTHBEARER if listed, else AUTH XOAUTH2
        BearerTokenXoauth2, // the same for a provider that documents XOAUTH2: that one where listed
    };

    // Begins a check: state 0, empty buffers, counters at 0. Messages whose
    // unique-id is in `taken` are not fetched when the server answers UIDL.
    void start(const QByteArray& login, const QByteArray& password, Tls tls = Tls::IfOffered,
               UniqueIdSet taken = {}, Secret secret = Secret::Password);

    // The handshake after StartTls succeeded: everything learned before it is
    // forgotten and CAPA is asked again (in Step::command).
    Step tlsStarted();

    // Takes one arrival. After Error or Finished further bytes are ignored.
    // When the Step has `rest`, the next call must be with those last bytes,
    // after the Step's command was sent.
    Step feed(QByteArrayView data);

    // The host and port connected to, which OAUTHBEARER names (RFC 7628 3.1).
    void setPeer(const QByteArray& host, quint16 port) {
        m_peerHost = host;
        m_peerPort = port;
    }

    // Whether TOP may be used where CAPA lists it (not once this server and
    // login gave a TOP answer that was not the whole message). For the check
    // started last; true at start().
    void setTopAllowed(bool allowed) { m_topAllowed = allowed; }
    // QUIT right after STAT, fetching nothing: a test of the connection. Kept across checks.
    void setStopAfterStat(bool stop) { m_stopAfterStat = stop; }

    // A plain connection to server (as the user wrote it) must not carry the
    // secret in the clear: without STLS the check ends with TlsMissing and
    // nothing secret sent. For the check started last; off at start().
    void refuseCleartextLogin(const QString& server) { m_tlsOnlyServer = server.toUtf8(); }

    // The check ended elsewhere (socket error, time-out, abandoned): nothing
    // more is taken and the buffers are freed now. The state stays as it was.
    void release();

    // Bytes the buffers hold (their capacity), to see that a check keeps nothing.
    qsizetype bufferedBytes() const { return m_reader.bufferedBytes(); }

    // Whether the answer awaited is a multi-line one (status line, lines, ".").
    bool awaitingMultiLine() const;

    State state() const { return m_state; }
    int messageCount() const { return m_plan.messageCount(); }
    int currentNumber() const { return m_plan.currentNumber(); }
    bool isOver() const { return m_over; }
    // Whether this check's CAPA listed STLS on the plain connection.
    bool stlsOffered() const { return m_stlsOffered; }
    bool isEncrypted() const { return m_encrypted; }
    // Whether this check's UIDL answer was read and used to skip held messages.
    bool uniqueIdsUsed() const { return m_plan.uniqueIdsUsed(); }
    // The ids the UIDL answer listed, when used (shared, not copied).
    const UniqueIdSet& listedUniqueIds() const { return m_plan.listedUniqueIds(); }

    // The unique-ids of the messages this check handed over whole, to be
    // held from now on. None after an Error: the answers may not have been
    // the ones asked for, so every message is asked for again next time.
    // Kept as places in the listing, not as copies of the ids.
    UniqueIdSet heldIds() const;
    size_t heldCount() const { return m_heldCount; }
    // Whether the messages held after this check (those held before, those
    // handed over and those given up) are exactly the listed ones: then the
    // listing serves as the held set.
    bool holdsEveryListed() const {
        return m_plan.everyListedHeld(m_heldCount + size_t(m_givenUpIds.size()));
    }
    // Messages whose RETR was answered "-ERR": left out of this check (and not
    // held), with the first such answer, line end cut.
    int skippedCount() const { return m_skipped; }
    const QByteArray& skippedAnswer() const { return m_skipAnswer; }
    // The unique-ids of messages whose answer outgrew its bound: not to be
    // asked for again, so that one cannot block every later check.
    const UniqueIdSet& givenUpIds() const { return m_givenUpIds; }
    // Each skipped message as "u:" and its unique-id, or "n:" and its number
    // where the server gave no unique-id.
    const QList<QByteArray>& skippedMessages() const { return m_skippedMessages; }
    // Whether a TOP answer of this check was not exactly the listed size:
    // TOP is not to be used for this server and login again.
    bool topFoundInexact() const { return m_topInexact; }

private:
    void setState(State next);
    // A step that moves on to next by sending command.
    Step send(State next, QByteArray command);
    // TLS is needed and cannot be had: the check ends, nothing secret sent.
    Step tlsMissing(QByteArray reason);
    Step arrival(QByteArrayView data);
    // A one-line answer: classified once, then handed to its state's handler.
    struct Answer {
        Pop3Reader::Reply reply = Pop3Reader::Reply::Other;
        QByteArray text;        // the status line and whatever came after it in the arrival
        qsizetype lineSize = 0; // of the status line, CR LF included
    };
    Step oneLine(QByteArrayView data, Step (Pop3Dialogue::*handler)(Answer));
    Step statAnswer(Answer answer);
    Step quitAnswer(Answer answer);
    Step fail(QByteArray answer);
    // Bytes that are no answer to what was asked: the check cannot go on.
    Step mismatch(QByteArrayView bytes, QString note);
    QString cutNote(Pop3Reader::Cut cut, bool givenUp) const;

    // The login phase (Pop3DialogueLogin.cpp): capabilities, TLS, UTF8, then
    // the login itself; other ways to log in are further steps of it.
    Step greeted(Answer answer);
    Step stlsAnswer(Answer answer);
    Step utf8Answer(Answer answer);
    Step userAnswer(Answer answer);
    Step passAnswer(Answer answer);
    Step capabilities(QByteArrayView data);
    Step afterCapabilities();
    Step login();
    Step saslAnswer(Answer answer);

    // The fetching: UIDL, the whole LIST when it pays, then the plan's RETR
    // or TOP commands.
    Step uniqueIds(QByteArrayView data);
    Step sizes(QByteArrayView data);
    // which: the message, as skippedMessages() names it.
    void skip(QByteArray line, QByteArray which);
    Step startFetching(bool listComplete);
    Step fetchMore(Step step);
    Step retrieve(QByteArrayView data, bool continuing);
    bool fetchStatus(QByteArrayView line, Step* step);
    Step nextMessage(Step step, QByteArray uniqueId, int listedAt, qsizetype left);

    State m_state = StateGreeting;
    bool m_over = false;
    QByteArray m_login;
    QByteArray m_password; // or the bearer token
    Secret m_secret = Secret::Password;
    QByteArray m_peerHost;
    quint16 m_peerPort = 0;
    QByteArray m_mechanism;  // the SASL mechanism of this login; empty for USER/PASS
    QByteArray m_saslStatus; // of a failure challenge
    Tls m_tls = Tls::IfOffered;
    QByteArray m_tlsOnlyServer; // a plain login to it is refused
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
        bool user = false;
        QList<QByteArray> sasl; // mechanism names, upper-cased
    };
    Capabilities m_can;

    Pop3Reader m_reader;
    Pop3FetchPlan m_plan;
    size_t m_answerable = 0; // answers in flight asked before the arrival being read
    bool m_restDue = false;  // the next feed is the rest of the last arrival
    bool m_strayDue = false; // and that rest answers nothing asked
    bool m_topAllowed = true;
    bool m_stopAfterStat = false;
    bool m_topInexact = false;
    std::vector<bool> m_heldAt; // by place in the listing
    size_t m_heldCount = 0;
    UniqueIdSet m_givenUpIds;
    int m_skipped = 0;
    QByteArray m_skipAnswer;
    QList<QByteArray> m_skippedMessages;
};
