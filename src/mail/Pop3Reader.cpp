#include "mail/Pop3Reader.h"

#include "text/SafeText.h"

#include <algorithm>
#include <cstring>

namespace {

// Of an answer past its bound, more is kept than a box shows, so that its cut
// falls where it would for the whole answer.
constexpr qsizetype kHeadBytes = 2 * SafeText::BoxBytes;

} // namespace

Pop3Reader::Reply Pop3Reader::classify(QByteArrayView statusLine) {
    if (statusLine.startsWith("+OK"))
        return Reply::Ok;
    if (statusLine.startsWith("-ERR"))
        return Reply::Err;
    if (statusLine.startsWith('+'))
        return Reply::Continuation;
    return Reply::Other;
}

void Pop3Reader::startAnswer() {
    m_atStatus = true;
    m_scan = LineStart;
    m_skipped = 0;
}

void Pop3Reader::clear() {
    m_line = QByteArray();
    m_lineDue = false;
    m_text = QByteArray();
    m_cutHead = QByteArray();
    m_cut = Cut::None;
    startAnswer();
}

// Keeps the head and frees the rest at once.
void Pop3Reader::cutAt(QByteArrayView head, Cut what) {
    m_cutHead = head.first(std::min(head.size(), kHeadBytes)).toByteArray();
    m_cut = what;
    m_line = QByteArray();
    m_text = QByteArray();
}

QByteArray Pop3Reader::takeCutHead() {
    m_cut = Cut::None;
    QByteArray head = std::move(m_cutHead);
    m_cutHead = QByteArray();
    return head;
}

bool Pop3Reader::gatherLine(QByteArrayView data, qsizetype* consumed) {
    const char* begin = data.data();
    // The line may take this much more, its LF included; no byte past it is looked at.
    const qsizetype room = MaxLineBytes - m_line.size();
    const qsizetype size = std::min(data.size(), room);
    qsizetype from = 0;
    while (from < size) {
        const void* hit = std::memchr(begin + from, '\n', size_t(size - from));
        if (!hit)
            break;
        const qsizetype lf = static_cast<const char*>(hit) - begin;
        const bool crBefore = lf > 0 ? begin[lf - 1] == '\r' : (!m_line.isEmpty() && m_line.back() == '\r');
        if (crBefore) {
            m_line.append(begin, lf + 1);
            *consumed = lf + 1;
            return true;
        }
        from = lf + 1;
    }
    if (data.size() >= room) {
        // At least one byte more is to come, so the line is past its bound.
        m_line.append(begin, std::min(size, kHeadBytes));
        cutAt(m_line, Cut::Line);
        *consumed = data.size();
        return false;
    }
    m_line.append(begin, size);
    *consumed = size;
    return false;
}

bool Pop3Reader::readLine(QByteArrayView* data, QByteArrayView* line, Line* kind) {
    if (m_lineDue) {
        m_line = QByteArray();
        m_lineDue = false;
    }
    const char* lf = m_line.isEmpty() && !data->isEmpty()
                         ? static_cast<const char*>(std::memchr(data->data(), '\n', size_t(data->size())))
                         : nullptr;
    if (lf && lf > data->data() && lf[-1] == '\r' && lf - data->data() < MaxLineBytes) {
        // A whole line in the arrival (the usual case): read in place; a
        // longer one goes through gatherLine, which cuts it.
        *line = data->first(lf - data->data() + 1);
        *data = data->sliced(line->size());
    } else {
        qsizetype consumed = 0;
        const bool complete = gatherLine(*data, &consumed);
        *data = data->sliced(consumed);
        if (!complete)
            return false;
        m_lineDue = true;
        *line = m_line;
    }
    const bool end = !m_atStatus && *line == ".\r\n";
    if (kind)
        *kind = m_atStatus ? Line::Status : end ? Line::End : Line::Text;
    m_atStatus = end;
    // The status line's CR LF starts the first line, so an empty text ends at once.
    m_scan = LineStart;
    return true;
}

// One pass over the new bytes: copies them to the text, undoing dot-stuffing,
// and stops at CR LF "." CR LF. Whole line runs are copied at once; only the
// bytes around a line end go through the matcher one by one.
bool Pop3Reader::readText(QByteArrayView* data, qsizetype bound) {
    const char* p = data->data();
    const char* const e = p + data->size();
    const qsizetype held = m_text.size();
    // At most the two held-back bytes ".\r" come out on top of the input.
    m_text.resize(held + data->size() + 2);
    char* const outBegin = m_text.data() + held;
    char* o = outBegin;
    bool done = false;
    while (p < e && !done) {
        switch (m_scan) {
        case MidLine: {
            const void* cr = std::memchr(p, '\r', size_t(e - p));
            if (!cr) {
                std::memcpy(o, p, size_t(e - p));
                o += e - p;
                p = e;
                break;
            }
            const size_t n = size_t(static_cast<const char*>(cr) - p) + 1;
            std::memcpy(o, p, n);
            o += n;
            p += n;
            m_scan = SawCR;
            break;
        }
        case SawCR:
            if (*p == '\n') {
                *o++ = *p++;
                m_scan = LineStart;
            } else if (*p == '\r') {
                *o++ = *p++;
            } else {
                m_scan = MidLine;
            }
            break;
        case LineStart:
            if (*p == '.') {
                ++p;
                m_scan = SawDot;
            } else {
                m_scan = MidLine;
            }
            break;
        case SawDot:
            if (*p == '\r') {
                ++p;
                m_scan = SawDotCR;
            } else {
                // ".." loses its first dot; a lone leading dot is kept as it came.
                *o++ = '.';
                if (*p == '.')
                    ++p;
                m_scan = MidLine;
            }
            break;
        case SawDotCR:
            if (*p == '\n') {
                ++p;
                done = true;
            } else {
                *o++ = '.';
                *o++ = '\r';
                m_scan = SawCR;
            }
            break;
        }
    }
    m_text.resize(held + (o - outBegin));
    *data = data->sliced(p - data->data());
    // Checked on the text as it grows, so the cut does not depend on how it came.
    if (m_text.size() > bound) {
        cutAt(m_text, Cut::Text);
        return false;
    }
    if (done)
        startAnswer();
    return done;
}

bool Pop3Reader::skipText(QByteArrayView* data, qsizetype bound) {
    const qsizetype before = m_skipped;
    // The text holds only this arrival's part: the rest of the bound is its bound.
    const bool done = readText(data, std::max<qsizetype>(bound - before, 0));
    if (m_cut != Cut::None)
        return false;
    const qsizetype now = before + m_text.size();
    m_text.resize(0);
    m_skipped = done ? 0 : now;
    return done;
}

QByteArray Pop3Reader::takeText() {
    QByteArray text = std::move(m_text);
    text.squeeze();
    m_text = QByteArray();
    return text;
}
