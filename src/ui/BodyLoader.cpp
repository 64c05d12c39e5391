#include "ui/BodyLoader.h"

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

namespace {

// Where a slice that starts at `from` may end: never between CR and LF, never
// inside a multi-byte character. Looks at four bytes at most, whatever the
// body holds (runs of stray continuation bytes or of bare CRs included).
qsizetype sliceEnd(const QByteArray& body, qsizetype from) {
    qsizetype end = from + BodyLoader::SliceBytes;
    if (end >= body.size())
        return body.size();
    if (body[end - 1] == '\r' && body[end] == '\n')
        return end + 1;
    for (qsizetype back = 1; back <= 3 && end - back > from; ++back) {
        const uchar c = uchar(body[end - back]);
        if ((c & 0xC0) == 0x80)
            continue;
        const qsizetype length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (length > back)
            end -= back;
        break;
    }
    return end;
}

// The same for text already decoded: never between CR and LF, never inside a
// surrogate pair.
qsizetype sliceEnd(const QString& text, qsizetype from) {
    qsizetype end = from + BodyLoader::SliceBytes;
    if (end >= text.size())
        return text.size();
    if (text[end - 1] == u'\r' && text[end] == u'\n')
        return end + 1;
    if (text[end].isLowSurrogate() && end - 1 > from)
        --end;
    return end;
}

// The pane shows CR LF and a lone CR as line breaks, as setPlainText does.
QString paneText(QString text) {
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

QString paneText(const QByteArray& bytes) {
    return paneText(QString::fromLocal8Bit(bytes));
}

QString withLineSeparators(QString text) {
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return text;
}

} // namespace

BodyLoader::BodyLoader(QPlainTextEdit* pane) : QObject(pane), m_pane(pane), m_timer(new QTimer(this)) {
    m_timer->setInterval(0);
    connect(m_timer, &QTimer::timeout, this, [this] { appendSlices(TurnMs); });
}

void BodyLoader::show(const QByteArray& body) {
    start(body, m_body);
}

void BodyLoader::show(const QString& text) {
    start(text, m_text);
}

template <class Text> void BodyLoader::start(const Text& text, Text& held) {
    m_timer->stop();
    m_body = QByteArray();
    m_text = QString();
    // A read-only pane needs no undo history, which would double what a large body costs.
    m_pane->setUndoRedoEnabled(false);
    m_pane->clear();
    held = text;
    m_map.clear();
    m_done = 0;
    m_run = 0;
    m_lines = 0;
    // One slice at once, for the first screen; the rest from the event loop.
    appendSlices(0);
    // The first text went in where the pane's own cursor stood, and took it along.
    m_pane->moveCursor(QTextCursor::Start);
    if (m_done < held.size())
        m_timer->start();
}

bool BodyLoader::isLoading() const {
    return m_timer->isActive();
}

void BodyLoader::appendSlices(int budgetMs) {
    if (!m_text.isEmpty())
        appendSlicesOf(m_text, budgetMs);
    else
        appendSlicesOf(m_body, budgetMs);
}

template <class Text> void BodyLoader::appendSlicesOf(Text& held, int budgetMs) {
    QElapsedTimer spent;
    spent.start();
    QTextCursor cursor(m_pane->document());
    cursor.movePosition(QTextCursor::End);
    // One change for the whole turn: the pane then lays out only what it shows,
    // not each paragraph as it grows.
    cursor.beginEditBlock();
    while (m_done < held.size()) {
        const qsizetype end = sliceEnd(held, m_done);
        append(cursor, paneText(held.sliced(m_done, end - m_done)));
        m_done = end;
        if (spent.elapsed() >= budgetMs)
            break;
    }
    cursor.endEditBlock();
    if (m_done >= held.size()) {
        m_timer->stop();
        held = Text();
    }
}

// Inserts text at the cursor (the end). Line breaks inside a paragraph are
// line separators, which the pane shows as line breaks too. A paragraph ends at
// a line break once it holds MaxBlockLines of them, or at the last line break
// that keeps it within MaxBlockChars; a line with no such break is cut after
// its last space near the limit, else at the limit.
void BodyLoader::append(QTextCursor& cursor, const QString& text) {
    const qsizetype size = text.size();
    qsizetype pos = 0;
    while (pos < size) {
        const qsizetype room = MaxBlockChars - m_run;
        qsizetype lastBreak = -1;
        qsizetype lines = m_lines;
        for (qsizetype from = pos; lines < MaxBlockLines;) {
            const qsizetype lf = text.indexOf(QLatin1Char('\n'), from);
            if (lf < 0 || lf - pos >= room)
                break;
            lastBreak = lf;
            from = lf + 1;
            ++lines;
        }
        if (lines < MaxBlockLines && size - pos <= room) {
            m_map.addOwnBreaks(QStringView(text).sliced(pos), cursor.position());
            cursor.insertText(withLineSeparators(text.sliced(pos)));
            m_run += size - pos;
            m_lines = lines;
            return;
        }
        qsizetype cut = lastBreak;
        if (cut < 0) {
            cut = pos + room;
            const qsizetype space = text.lastIndexOf(QLatin1Char(' '), cut - 1);
            if (space >= pos && space >= cut - MaxBlockChars / 4)
                cut = space + 1;
            else if (cut > pos + 1 && text[cut - 1].isHighSurrogate())
                --cut;
        }
        m_map.addOwnBreaks(QStringView(text).sliced(pos, cut - pos), cursor.position());
        cursor.insertText(withLineSeparators(text.sliced(pos, cut - pos)));
        if (lastBreak < 0)
            m_map.addSeam(cursor.position());
        cursor.insertBlock();
        if (lastBreak < 0)
            cursor.block().setUserState(ContinuedLine);
        m_run = 0;
        m_lines = 0;
        pos = lastBreak < 0 ? cut : cut + 1;
    }
}
