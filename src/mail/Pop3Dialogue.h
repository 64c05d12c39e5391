#pragma once

#include <QByteArray>
#include <QByteArrayView>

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
        StateQuit = 6
    };
    static const char* stateName(State state);

    enum class Outcome {
        None,       // nothing to report (a command may still be due)
        Message,    // a complete message is in Step::text
        Error,      // a negative or unreadable answer is in Step::text; the check is over
        NoMessages, // STAT counted no message; QUIT is in Step::command
        Finished,   // the answer to QUIT arrived; the check is over
    };
    static const char* outcomeName(Outcome outcome);

    struct Step {
        QByteArray command; // to be sent as it is (CR LF included); empty when none
        Outcome outcome = Outcome::None;
        QByteArray text;
    };

    // Begins a check: state 0, empty buffers, counters at 0.
    void start(const QByteArray& login, const QByteArray& password);

    // Takes one arrival. After Error or Finished further bytes are ignored.
    Step feed(QByteArrayView data);

    State state() const { return m_state; }
    int messageCount() const { return m_messageCount; }
    int currentNumber() const { return m_currentNumber; }
    bool isOver() const { return m_over; }

private:
    // Where the end-of-message matcher stands; it survives between arrivals so
    // that no byte is looked at twice.
    enum Scan { MidLine, SawCR, LineStart, SawDot, SawDotCR };

    void setState(State next);
    bool gatherLine(QByteArrayView data, qsizetype* consumed);
    Step answer(QByteArray answer);
    Step retrieve(QByteArrayView data);
    bool scanBody(QByteArrayView data);
    Step fail(QByteArray answer);
    Step nextMessage();

    State m_state = StateGreeting;
    bool m_over = false;
    int m_messageCount = 0;
    int m_currentNumber = 0;
    QByteArray m_login;
    QByteArray m_password;

    // Status line being gathered (states 0-3 and 6, and the RETR status line).
    QByteArray m_line;
    bool m_inStatusLine = true;

    QByteArray m_body; // unstuffed message text gathered so far
    Scan m_scan = LineStart;
};
