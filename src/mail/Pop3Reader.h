#pragma once

#include <QByteArray>
#include <QByteArrayView>

// Frames the server's answers out of arrivals cut anywhere: CR LF lines (a
// status line such as "+OK", "-ERR" or a "+ " continuation, or one line of a
// multi-line answer) and the text of a multi-line answer up to its "." line,
// dot-stuffing undone. It keeps its place across arrivals, so no byte is
// looked at twice, and it bounds what it gathers. No socket, no timers.
class Pop3Reader {
public:
    // A line (CR LF included) is never longer: a longer one is cut.
    static constexpr qsizetype MaxLineBytes = 64 * 1024;

    // What a status line says, decided once for every state.
    enum class Reply {
        Ok,           // "+OK"
        Err,          // "-ERR"
        Continuation, // "+ " (SASL), or any other line that begins with "+"
        Other,        // neither: no answer a server may give
    };
    static Reply classify(QByteArrayView statusLine);
    // Whether the reply counts as a yes where only its first character decides.
    static bool positive(Reply reply) { return reply == Reply::Ok || reply == Reply::Continuation; }

    enum class Line {
        Status, // the first line of an answer
        Text,   // a line of a multi-line answer after its status line
        End,    // the "." line that closes a multi-line answer
    };

    // What outgrew its bound; its head is kept (see takeCutHead).
    enum class Cut { None, Line, Text };

    // The next bytes begin an answer: its status line comes first.
    void startAnswer();
    // Whether the status line of an answer is awaited (else lines or text after it).
    bool atStatusLine() const { return m_atStatus; }

    // The next line from the front of *data, which is moved past it. Read in
    // place when it is whole there; else gathered across arrivals, and *line
    // then points into the reader until its next call. False when *data ran
    // out first or the line outgrew MaxLineBytes (then cut() says so).
    bool readLine(QByteArrayView* data, QByteArrayView* line, Line* kind = nullptr);

    // A multi-line answer read line by line (CAPA, UIDL): each line after a
    // "+" status line goes to onLine, CR LF cut.
    enum class Answer {
        Partial,  // *data ran out first (or a line was cut: see cut())
        Negative, // the status line did not begin with "+" and is the whole answer
        Complete, // the "." line came
    };
    template <typename OnLine> Answer readLines(QByteArrayView* data, OnLine onLine);

    // The text after a status line, from the front of *data (moved past what
    // was taken): true once its "." line came. Text past `bound` is cut.
    bool readText(QByteArrayView* data, qsizetype bound);
    // The same, with the text read and dropped as it comes: memory stays at
    // one arrival whatever the answer's size.
    bool skipText(QByteArrayView* data, qsizetype bound);
    // The text of the answer read last; the buffer is tight, so that a parser
    // can share it instead of copying a large message once more.
    QByteArray takeText();
    void dropText() { m_text = QByteArray(); }
    qsizetype textSize() const { return m_text.size(); }

    Cut cut() const { return m_cut; }
    // The head of what was cut, as much as a box needs; the cut is forgotten.
    QByteArray takeCutHead();

    // Frees everything held and starts afresh.
    void clear();
    // Bytes the buffers hold (their capacity).
    qsizetype bufferedBytes() const { return m_line.capacity() + m_text.capacity(); }

private:
    // Where the end-of-text matcher stands between arrivals.
    enum Scan { MidLine, SawCR, LineStart, SawDot, SawDotCR };

    bool gatherLine(QByteArrayView data, qsizetype* consumed);
    void cutAt(QByteArrayView head, Cut what);

    QByteArray m_line;      // a line being gathered, or the one read last when gathered
    bool m_lineDue = false; // m_line is complete and was handed over: start the next afresh
    bool m_atStatus = true;
    QByteArray m_text;       // unstuffed text gathered so far
    qsizetype m_skipped = 0; // of a text being dropped, the bytes so far
    Scan m_scan = LineStart;
    Cut m_cut = Cut::None;
    QByteArray m_cutHead;
};

template <typename OnLine> Pop3Reader::Answer Pop3Reader::readLines(QByteArrayView* data, OnLine onLine) {
    while (!data->isEmpty()) {
        QByteArrayView line;
        Line kind = Line::Text;
        if (!readLine(data, &line, &kind))
            return Answer::Partial;
        if (kind == Line::End)
            return Answer::Complete;
        if (kind == Line::Text)
            onLine(line.chopped(2));
        else if (!positive(classify(line)))
            return Answer::Negative;
    }
    return Answer::Partial;
}
