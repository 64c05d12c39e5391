#pragma once

#include "ui/PaneTextMap.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class QPlainTextEdit;
class QTextCursor;
class QTimer;

// Puts a message body into the reading pane. The body goes in from the event
// loop a few milliseconds of work at a time, so a click on a message of any
// size or shape never holds the window up; the first screen shows at once.
//
// The pane lays out a paragraph as a whole, and a paragraph without a place to
// break (an inlined image is one such line of megabytes) costs time that grows
// with the square of its length, while every paragraph costs memory and time of
// its own (a body of bare CRs is millions of lines). So the pane gets
// paragraphs of up to MaxBlockChars characters and MaxBlockLines lines, with line separators inside: it
// shows them as the same lines, and toPlainText() gives the same text. A line
// longer than that goes in as several paragraphs; each paragraph after such a
// seam carries ContinuedLine as its block user state. textMap() gives the text
// back as it was, for copies and assistive technology (MessagePane).
class BodyLoader : public QObject {
    Q_OBJECT
public:
    // Lives as the pane's child; the pane is to have one loader only.
    explicit BodyLoader(QPlainTextEdit* pane);

    // Replaces what the pane shows; a body still going in is dropped. Bytes are
    // in the local 8-bit encoding, as received.
    void show(const QByteArray& body);
    void show(const QString& text);

    bool isLoading() const;
    const PaneTextMap& textMap() const { return m_map; }

    // Bytes converted and put in at a time: one at the click, then several per
    // turn of the event loop until TurnMs are used.
    static constexpr qsizetype SliceBytes = 64 * 1024;
    static constexpr int TurnMs = 10;
    // Longest paragraph the pane is given.
    static constexpr qsizetype MaxBlockChars = 2048;
    static constexpr qsizetype MaxBlockLines = 128;
    // Block user state of a paragraph that continues the line of the one before.
    static constexpr int ContinuedLine = 1;

private:
    template <class Text> void start(const Text& text, Text& held);
    void appendSlices(int budgetMs);
    // Slices of held until budgetMs are used, one at least.
    template <class Text> void appendSlicesOf(Text& held, int budgetMs);
    void append(QTextCursor& cursor, const QString& text);

    QPlainTextEdit* m_pane;
    QTimer* m_timer;
    QByteArray m_body; // the rest of a body still going in, or
    QString m_text;    // the rest of a text still going in
    qsizetype m_done = 0;
    // Characters of the pane's last paragraph: how much room the current line has left.
    qsizetype m_run = 0;
    qsizetype m_lines = 0; // line separators in it
    PaneTextMap m_map;
};
