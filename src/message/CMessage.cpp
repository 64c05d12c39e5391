/*
 * Splits a message at its first blank line and serves header fields, the header block and the body
 * from one stored text. CreateFromText() records the offset of the blank line and the places of
 * three fields; other fields are found by scanning again on request. A value assigned by a setter
 * is held in m_extra with its bit in m_setSlots, and the readers look there before the text.
 * Offsets refer to the text that was parsed, which setMessageText() therefore keeps when it
 * replaces m_text.
 */
#include "message/CMessage.h"

#include "message/ObjectError.h"
#include "message/SharedBytes.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

// Offset of the first CR LF CR LF, or -1. memchr keeps the scan linear and fast
// even over a body of hundreds of megabytes when no blank line exists.
qsizetype findBlankLine(const char* data, qsizetype size) {
    const char* p = data;
    const char* end = data + size;
    while (end - p >= 4) {
        // The last three bytes are left out of the search, so p[1] to p[3] stay inside the data.
        p = static_cast<const char*>(std::memchr(p, '\r', static_cast<size_t>(end - p - 3)));
        if (!p)
            return -1;
        if (p[1] == '\n' && p[2] == '\r' && p[3] == '\n')
            return p - data;
        ++p;
    }
    return -1;
}

// Offset of the next CR LF at or after from, or size when the block ends first.
qsizetype findLineEnd(const char* data, qsizetype from, qsizetype size) {
    const char* p = data + from;
    const char* end = data + size;
    while (end - p >= 2) {
        p = static_cast<const char*>(std::memchr(p, '\r', static_cast<size_t>(end - p - 1)));
        if (!p)
            return size;
        if (p[1] == '\n')
            return p - data;
        ++p;
    }
    // scan() passes the blank line's offset as size, so the last header line ends here, its CR LF
    // lying just outside.
    return size;
}

char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

// Sixteen names, each compared only when its length matches, so the match
// stays constant per line and linear in the header block.
int CMessage::fieldOf(std::string_view name) {
    // The names must be lower case, as scan() lowers the name it read before comparing.
    static constexpr struct {
        std::string_view name;
        int field;
    } kNames[] = {
        {"return-path", FReturnPath},
        {"received", FReceived},
        {"date", FSendDate},
        {"message-id", FMessageID},
        {"to", FMessageTo},
        {"from", FFrom},
        {"subject", FSubject},
        {"reply-to", FReplyTo},
        {"sender", FSender},
        {"cc", FCC},
        {"bcc", FBCC},
        {"in-reply-to", FInReplyTo},
        {"references", FReferences},
        {"keywords", FKeywords},
        {"comments", FComments},
        {"encrypted", FEncrypted},
    };
    for (const auto& n : kNames)
        if (n.name == name)
            return n.field;
    return -1;
}

// Index into m_kept for the three fields whose places are remembered; -1 means the field is
// searched for on each request.
int CMessage::keptOf(int slot) {
    switch (slot) {
    case FFrom:
        return 0;
    case FSubject:
        return 1;
    case FSendDate:
        return 2;
    default:
        return -1;
    }
}

// Only the last occurrence of each field counts.
void CMessage::scan(const char* data, qsizetype blank, Span (&found)[FieldCount]) {
    for (qsizetype line = 0; line <= blank;) {
        const qsizetype lineEnd = findLineEnd(data, line, blank);
        const char* colon =
            static_cast<const char*>(std::memchr(data + line, ':', static_cast<size_t>(lineEnd - line)));
        if (colon) {
            const qsizetype nameLength = colon - (data + line);
            // No field name is longer than eleven characters.
            if (nameLength > 0 && nameLength <= 11) {
                // Sized to the limit tested above; a longer name in the table needs both raised.
                char lowered[11];
                for (qsizetype i = 0; i < nameLength; ++i)
                    lowered[i] = lowerAscii(data[line + i]);
                const int field = fieldOf(std::string_view(lowered, static_cast<size_t>(nameLength)));
                if (field >= 0) {
                    // For "Subject:  Hi " the value starts at 8, the spaces move it to 10, and the
                    // span is {10, 2}. Only spaces are trimmed, not tabs.
                    qsizetype from = line + nameLength + 1;
                    qsizetype to = lineEnd;
                    while (from < to && data[from] == ' ')
                        ++from;
                    while (to > from && data[to - 1] == ' ')
                        --to;
                    // An empty value still gets a start offset, which sets it apart from a field
                    // that is absent (a negative one).
                    found[field] = Span{from, to - from};
                }
            }
        }
        line = lineEnd + 2;
    }
}

CMessage::~CMessage() = default;

void CMessage::CreateFromText(const QByteArray& strMessage) {
    const char* data = strMessage.constData();
    const qsizetype size = strMessage.size();
    // Checked before anything is changed, so a text without a blank line throws and leaves the
    // object as it was.
    const qsizetype blank = findBlankLine(data, size);
    if (blank < 0)
        throw ObjectError{static_cast<qint32>(0x80040265u), QStringLiteral("CMessage.CreateFromText"),
                          QStringLiteral("Invalid message format")};
    keepKeyedId();
    Span found[FieldCount];
    scan(data, blank, found);

    // Values of an earlier text that this one does not replace keep their bytes.
    for (int slot = 0; slot < FieldCount; ++slot) {
        // Fields only: header block and body always come from the new text. This must run before
        // m_text is replaced, because spanOf() reads the old one.
        if (found[slot].from >= 0 || isSet(slot))
            continue;
        const Span old = spanOf(slot);
        if (old.from >= 0) {
            const QByteArray kept = parsed().sliced(old.from, old.length);
            set(slot, kept);
        }
    }
    m_text = SharedBytes::keepable(strMessage);
    // The earlier parsed text can go only now, after the loop above has copied from it.
    if (m_extra) {
        m_extra->parsed = QByteArray();
        m_extra->textReplaced = false;
    }
    for (Value& v : m_kept)
        v = Value{};
    m_setSlots &= ~((1u << HeadersSlot) | (1u << BodySlot));
    // A field in the new text overrides one assigned earlier; an assigned field that the text
    // lacks survives. The stored values themselves are removed at the end.
    for (int slot = 0; slot < FieldCount; ++slot)
        if (found[slot].from >= 0)
            m_setSlots &= ~(1u << slot);
    if (blank < qsizetype(Set)) {
        m_blank = quint32(blank);
    } else {
        // A header block past 4 GiB: its values are kept as copies, the body
        // as a tail that shares the text.
        m_blank = Unset;
        for (int slot = 0; slot < FieldCount; ++slot)
            if (found[slot].from >= 0 && keptOf(slot) < 0)
                set(slot, m_text.sliced(found[slot].from, found[slot].length));
        set(HeadersSlot, m_text.first(blank));
        set(BodySlot, SharedBytes::tail(m_text, blank + 4));
    }
    // Needs the new m_text, and the bits cleared above, since place() may fall back to set() and
    // raise one again.
    for (int slot = 0; slot < FieldCount; ++slot)
        if (found[slot].from >= 0 && keptOf(slot) >= 0)
            place(slot, found[slot].from, found[slot].length);
    // Drops values whose bit was cleared, then the whole block once nothing in it is needed.
    if (m_extra) {
        auto& values = m_extra->set;
        values.erase(
            std::remove_if(values.begin(), values.end(), [this](const auto& s) { return !isSet(s.first); }),
            values.end());
        if (values.empty() && !m_extra->keyedIdKept)
            m_extra.reset();
    }
}

void CMessage::place(int slot, qsizetype from, qsizetype length) {
    // Places past 4 GiB are kept as copies.
    if (from + length >= qsizetype(Set)) {
        set(slot, m_text.sliced(from, length));
        return;
    }
    // The sum is below the limit, so both numbers fit 32 bits.
    m_kept[keptOf(slot)] = Value{quint32(from), quint32(length)};
}

CMessage::Span CMessage::spanOf(int slot) const {
    // Asked before m_blank, since these places can be valid even when the header block was too
    // long for m_blank.
    if (const int k = keptOf(slot); k >= 0)
        return m_kept[k].from == Unset ? Span{} : Span{m_kept[k].from, m_kept[k].length};
    if (m_blank == Unset)
        return {};
    if (slot == HeadersSlot)
        return Span{0, m_blank};
    // Skips the CR LF CR LF: in a text of 10 bytes with the blank line at 4, the body is the 2
    // bytes from 8.
    if (slot == BodySlot)
        return Span{qsizetype(m_blank) + 4, parsed().size() - m_blank - 4};
    // Costs a pass over the header block on each call.
    Span found[FieldCount];
    scan(parsed().constData(), m_blank, found);
    return found[slot];
}

CMessage::Extra& CMessage::extra() {
    if (!m_extra)
        m_extra = std::make_unique<Extra>();
    return *m_extra;
}

// Only for a slot whose bit is set. A bit without an entry in m_extra would reach Q_UNREACHABLE,
// which is undefined behaviour, so the two must be kept in step.
const QByteArray& CMessage::setValue(int slot) const {
    for (const auto& s : m_extra->set)
        if (s.first == slot)
            return s.second;
    Q_UNREACHABLE();
}

// The view points into bytes the message holds, so it must not be used after the message changes;
// get() returns an array instead.
QByteArrayView CMessage::view(int slot) const {
    if (isSet(slot))
        return QByteArrayView(setValue(slot));
    const Span span = spanOf(slot);
    if (span.from < 0)
        return {};
    return QByteArrayView(parsed().constData() + span.from, span.length);
}

QByteArray CMessage::get(int slot) const {
    return isSet(slot) ? setValue(slot) : view(slot).toByteArray();
}

void CMessage::set(int slot, const QByteArray& vData) {
    if (slot == FMessageID)
        keepKeyedId();
    m_setSlots |= 1u << slot;
    // One entry per slot: an existing one is overwritten, even one whose bit CreateFromText() has
    // just cleared.
    for (auto& s : extra().set)
        if (s.first == slot) {
            s.second = vData;
            return;
        }
    m_extra->set.emplace_back(slot, vData);
}

void CMessage::setMessageText(const QByteArray& vData) {
    // Values placed in the text keep it.
    const bool placed = m_blank != Unset || std::any_of(std::begin(m_kept), std::end(m_kept),
                                                        [](const Value& v) { return v.from != Unset; });
    // Only the first replacement saves the text. After parsing A and assigning B, then C, the
    // offsets still refer to A.
    if (placed && !(m_extra && m_extra->textReplaced)) {
        extra().parsed = m_text;
        m_extra->textReplaced = true;
    }
    // Not parsed: fields and body keep their values, while Size() follows the new text.
    m_text = vData;
}

QByteArray CMessage::MessageBody() const {
    if (isSet(BodySlot))
        return setValue(BodySlot);
    const Span span = spanOf(BodySlot);
    if (span.from < 0)
        return QByteArray();
    // The tail of the text itself, sharing its bytes.
    QByteArray whole = parsed();
    return SharedBytes::tail(whole, span.from);
}

void CMessage::setMessageBody(const QByteArray& vData) {
    set(BodySlot, vData);
}

QByteArray CMessage::Headers() const {
    return get(HeadersSlot);
}

void CMessage::setHeaders(const QByteArray& vData) {
    set(HeadersSlot, vData);
}

// Length of the stored text; values assigned through the setters for fields, headers or body do
// not alter it.
qsizetype CMessage::Size() const {
    return m_text.size();
}
