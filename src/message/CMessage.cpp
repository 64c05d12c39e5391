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
    return size;
}

char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

// Sixteen names, each compared only when its length matches, so the match
// stays constant per line and linear in the header block.
int CMessage::fieldOf(std::string_view name) {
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

void CMessage::CreateFromText(const QByteArray& strMessage) {
    const char* data = strMessage.constData();
    const qsizetype size = strMessage.size();
    const qsizetype blank = findBlankLine(data, size);
    if (blank < 0)
        throw ObjectError{static_cast<qint32>(0x80040265u), QStringLiteral("CMessage.CreateFromText"),
                          QStringLiteral("Invalid message format")};

    // Only the last occurrence of each field counts, so remember where it is
    // and copy each value once.
    struct Span {
        qsizetype from = -1;
        qsizetype length = 0;
    };
    Span found[FieldCount];
    for (qsizetype line = 0; line <= blank;) {
        const qsizetype lineEnd = findLineEnd(data, line, blank);
        const char* colon =
            static_cast<const char*>(std::memchr(data + line, ':', static_cast<size_t>(lineEnd - line)));
        if (colon) {
            const qsizetype nameLength = colon - (data + line);
            // No field name is longer than eleven characters.
            if (nameLength > 0 && nameLength <= 11) {
                char lowered[11];
                for (qsizetype i = 0; i < nameLength; ++i)
                    lowered[i] = lowerAscii(data[line + i]);
                const int field = fieldOf(std::string_view(lowered, static_cast<size_t>(nameLength)));
                if (field >= 0) {
                    qsizetype from = line + nameLength + 1;
                    qsizetype to = lineEnd;
                    while (from < to && data[from] == ' ')
                        ++from;
                    while (to > from && data[to - 1] == ' ')
                        --to;
                    found[field] = Span{from, to - from};
                }
            }
        }
        line = lineEnd + 2;
    }

    // Values of an earlier text that this one does not replace keep their bytes.
    for (int slot = 0; slot < FieldCount; ++slot)
        if (found[slot].from < 0 && m_values[slot].from < Set)
            set(slot, get(slot));
    m_text = SharedBytes::keepable(strMessage);
    m_textReplaced = false;
    for (int slot = 0; slot < FieldCount; ++slot)
        if (found[slot].from >= 0)
            place(slot, found[slot].from, found[slot].length);
    place(HeadersSlot, 0, blank);
    place(BodySlot, blank + 4, size - blank - 4);
    m_set.erase(std::remove_if(
                    m_set.begin(), m_set.end(),
                    [this](const auto& s) { return s.first >= SlotCount || m_values[s.first].from != Set; }),
                m_set.end());
}

void CMessage::place(int slot, qsizetype from, qsizetype length) {
    // Places past 4 GiB are kept as copies (the body as a tail that shares the text).
    if (from + length >= qsizetype(Set)) {
        set(slot, slot == BodySlot ? SharedBytes::tail(m_text, from) : m_text.sliced(from, length));
        return;
    }
    m_values[slot] = Value{quint32(from), quint32(length)};
}

const QByteArray* CMessage::setValue(int slot) const {
    for (const auto& s : m_set)
        if (s.first == slot)
            return &s.second;
    return nullptr;
}

QByteArrayView CMessage::view(int slot) const {
    const Value& v = m_values[slot];
    if (v.from == Set)
        return QByteArrayView(*setValue(slot));
    if (v.from == Unset)
        return {};
    return QByteArrayView(parsed().constData() + v.from, v.length);
}

QByteArray CMessage::get(int slot) const {
    const Value& v = m_values[slot];
    return v.from == Set ? *setValue(slot) : view(slot).toByteArray();
}

void CMessage::set(int slot, const QByteArray& vData) {
    if (slot < SlotCount)
        m_values[slot] = Value{Set, 0};
    for (auto& s : m_set)
        if (s.first == slot) {
            s.second = vData;
            return;
        }
    m_set.emplace_back(slot, vData);
}

QByteArray CMessage::MessageText() const {
    return m_text;
}

void CMessage::setMessageText(const QByteArray& vData) {
    // Values placed in the text keep it.
    if (!m_textReplaced &&
        std::any_of(std::begin(m_values), std::end(m_values), [](const Value& v) { return v.from < Set; })) {
        set(ParsedSlot, m_text);
        m_textReplaced = true;
    }
    m_text = vData;
}

QByteArray CMessage::MessageBody() const {
    const Value& v = m_values[BodySlot];
    if (v.from >= Set)
        return get(BodySlot);
    // The tail of the text itself, sharing its bytes.
    QByteArray whole = parsed();
    return SharedBytes::tail(whole, v.from);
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

qsizetype CMessage::Size() const {
    return m_text.size();
}
