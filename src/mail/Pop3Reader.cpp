#include "mail/Pop3Reader.h"

#include "text/SafeText.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Of an answer past its bound, more is kept than a box shows, so that its cut
// falls where it would for the whole answer.
constexpr qsizetype kHeadBytes = 2 * SafeText::BoxBytes;

// The first LF in [p, e) that a "." follows, or an LF that ends the range
// (what follows it is not here yet); e when there is none.
const char* lineFeedBeforeDot(const char* p, const char* e) {
#if defined(__SSE2__)
    // Sixteen bytes at a time: most lines are long and few start with a dot.
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i dot = _mm_set1_epi8('.');
    while (e - p >= 17) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
        const int found =
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(here, lf), _mm_cmpeq_epi8(next, dot)));
        if (found != 0)
            return p + __builtin_ctz(unsigned(found));
        p += 16;
    }
#endif
    while (p < e) {
        const auto* at = static_cast<const char*>(std::memchr(p, '\n', size_t(e - p)));
        if (!at)
            return e;
        if (at + 1 == e || at[1] == '.')
            return at;
        p = at + 1;
    }
    return e;
}

// How far from p (in the middle of a line) the bytes go out exactly as they
// came: up to the CR of the next CR LF "." (where a dot is undone or the
// text ends), or, when there is none, to the last byte that is no line end.
const char* unchangedUpTo(const char* p, const char* e) {
    for (const char* from = p;;) {
        const char* at = lineFeedBeforeDot(from, e);
        if (at >= e - 1)
            break;
        if (at > p && at[-1] == '\r')
            return at - 1;
        from = at + 1; // a bare LF: no line starts there
    }
    const char* end = e;
    while (end > p && (end[-1] == '\r' || end[-1] == '\n'))
        --end;
    return end;
}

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
            // Whole runs of lines at once; the matcher below takes the line
            // ends that matter.
            if (const char* run = unchangedUpTo(p, e); run > p) {
                std::memcpy(o, p, size_t(run - p));
                o += run - p;
                p = run;
                if (p == e)
                    break;
            }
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
