#include "message/CMessage.h"

#include "message/ObjectError.h"
#include "message/SharedBytes.h"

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

    for (int f = 0; f < FieldCount; ++f) {
        if (found[f].from >= 0)
            m_fields[f] = QByteArray(data + found[f].from, found[f].length);
    }
    m_headers = QByteArray(data, blank);
    m_text = SharedBytes::keepable(strMessage);
    m_body = SharedBytes::tail(m_text, blank + 4);
}

QByteArray CMessage::MessageText() const {
    return m_text;
}

void CMessage::setMessageText(const QByteArray& vData) {
    m_text = vData;
}

QByteArray CMessage::MessageBody() const {
    return m_body;
}

void CMessage::setMessageBody(const QByteArray& vData) {
    m_body = vData;
}

QByteArray CMessage::Headers() const {
    return m_headers;
}

void CMessage::setHeaders(const QByteArray& vData) {
    m_headers = vData;
}

qsizetype CMessage::Size() const {
    return m_text.size();
}

QByteArray CMessage::ReturnPath() const {
    return m_fields[FReturnPath];
}

void CMessage::setReturnPath(const QByteArray& vData) {
    m_fields[FReturnPath] = vData;
}

QByteArray CMessage::Received() const {
    return m_fields[FReceived];
}

void CMessage::setReceived(const QByteArray& vData) {
    m_fields[FReceived] = vData;
}

QByteArray CMessage::SendDate() const {
    return m_fields[FSendDate];
}

void CMessage::setSendDate(const QByteArray& vData) {
    m_fields[FSendDate] = vData;
}

QByteArray CMessage::MessageID() const {
    return m_fields[FMessageID];
}

void CMessage::setMessageID(const QByteArray& vData) {
    m_fields[FMessageID] = vData;
}

QByteArray CMessage::MessageTo() const {
    return m_fields[FMessageTo];
}

void CMessage::setMessageTo(const QByteArray& vData) {
    m_fields[FMessageTo] = vData;
}

QByteArray CMessage::From() const {
    return m_fields[FFrom];
}

void CMessage::setFrom(const QByteArray& vData) {
    m_fields[FFrom] = vData;
}

QByteArray CMessage::Subject() const {
    return m_fields[FSubject];
}

void CMessage::setSubject(const QByteArray& vData) {
    m_fields[FSubject] = vData;
}

QByteArray CMessage::ReplyTo() const {
    return m_fields[FReplyTo];
}

void CMessage::setReplyTo(const QByteArray& vData) {
    m_fields[FReplyTo] = vData;
}

QByteArray CMessage::Sender() const {
    return m_fields[FSender];
}

void CMessage::setSender(const QByteArray& vData) {
    m_fields[FSender] = vData;
}

QByteArray CMessage::CC() const {
    return m_fields[FCC];
}

void CMessage::setCC(const QByteArray& vData) {
    m_fields[FCC] = vData;
}

QByteArray CMessage::BCC() const {
    return m_fields[FBCC];
}

void CMessage::setBCC(const QByteArray& vData) {
    m_fields[FBCC] = vData;
}

QByteArray CMessage::InReplyTo() const {
    return m_fields[FInReplyTo];
}

void CMessage::setInReplyTo(const QByteArray& vData) {
    m_fields[FInReplyTo] = vData;
}

QByteArray CMessage::References() const {
    return m_fields[FReferences];
}

void CMessage::setReferences(const QByteArray& vData) {
    m_fields[FReferences] = vData;
}

QByteArray CMessage::Keywords() const {
    return m_fields[FKeywords];
}

void CMessage::setKeywords(const QByteArray& vData) {
    m_fields[FKeywords] = vData;
}

QByteArray CMessage::Comments() const {
    return m_fields[FComments];
}

void CMessage::setComments(const QByteArray& vData) {
    m_fields[FComments] = vData;
}

QByteArray CMessage::Encrypted() const {
    return m_fields[FEncrypted];
}

void CMessage::setEncrypted(const QByteArray& vData) {
    m_fields[FEncrypted] = vData;
}
