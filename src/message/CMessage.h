#pragma once

#include <QByteArray>
#include <string_view>
#include <utility>
#include <vector>

// One fetched mail message: its whole text, header block, body and sixteen
// well-known header values. Raw bytes throughout; nothing is decoded.
class CMessage {
public:
    CMessage() = default;

    // Fills the object from a message text (header lines, blank line, body).
    // Throws ObjectError (-2147220891, "CMessage.CreateFromText",
    // "Invalid message format") when there is no blank line; no field changes then.
    void CreateFromText(const QByteArray& strMessage);

    QByteArray ReturnPath() const;
    void setReturnPath(const QByteArray& vData);
    QByteArray Received() const;
    void setReceived(const QByteArray& vData);
    QByteArray SendDate() const;
    void setSendDate(const QByteArray& vData);
    QByteArray MessageID() const;
    void setMessageID(const QByteArray& vData);
    QByteArray MessageTo() const;
    void setMessageTo(const QByteArray& vData);
    QByteArray From() const;
    void setFrom(const QByteArray& vData);
    QByteArray Subject() const;
    void setSubject(const QByteArray& vData);
    QByteArray ReplyTo() const;
    void setReplyTo(const QByteArray& vData);
    QByteArray Sender() const;
    void setSender(const QByteArray& vData);
    QByteArray CC() const;
    void setCC(const QByteArray& vData);
    QByteArray BCC() const;
    void setBCC(const QByteArray& vData);
    QByteArray InReplyTo() const;
    void setInReplyTo(const QByteArray& vData);
    QByteArray References() const;
    void setReferences(const QByteArray& vData);
    QByteArray Keywords() const;
    void setKeywords(const QByteArray& vData);
    QByteArray Comments() const;
    void setComments(const QByteArray& vData);
    QByteArray Encrypted() const;
    void setEncrypted(const QByteArray& vData);
    QByteArray MessageText() const;
    void setMessageText(const QByteArray& vData);
    QByteArray MessageBody() const;
    void setMessageBody(const QByteArray& vData);
    QByteArray Headers() const;
    void setHeaders(const QByteArray& vData);

    // Length of MessageText in bytes.
    qsizetype Size() const;

    // From, Subject and SendDate without a copy, for a list that shows many of
    // them; valid while the message lives and that field is not set again.
    QByteArrayView FromView() const { return view(FFrom); }
    QByteArrayView SubjectView() const { return view(FSubject); }
    QByteArrayView SendDateView() const { return view(FSendDate); }

private:
    // The sixteen header values, in the order of the getters above.
    enum Field : int {
        FReturnPath,
        FReceived,
        FSendDate,
        FMessageID,
        FMessageTo,
        FFrom,
        FSubject,
        FReplyTo,
        FSender,
        FCC,
        FBCC,
        FInReplyTo,
        FReferences,
        FKeywords,
        FComments,
        FEncrypted,
        FieldCount
    };

    // Field for an already lower-cased header name, or -1.
    static int fieldOf(std::string_view name);

    // A value parsed from the text is kept as its place there, not as a copy;
    // a value given to a setter is kept in m_set. Both keep a held message
    // near the size of its text, at 8 bytes a value.
    struct Value {
        quint32 from = Unset; // in parsed(); Unset: empty; Set: in m_set
        quint32 length = 0;
    };
    static constexpr quint32 Unset = 0xFFFFFFFFu;
    static constexpr quint32 Set = 0xFFFFFFFEu;
    enum Slot : int { HeadersSlot = FieldCount, BodySlot, SlotCount, ParsedSlot = SlotCount };

    // The text the places point into: MessageText, unless that was set since.
    const QByteArray& parsed() const { return m_textReplaced ? *setValue(ParsedSlot) : m_text; }
    void place(int slot, qsizetype from, qsizetype length);
    QByteArrayView view(int slot) const;
    QByteArray get(int slot) const;
    void set(int slot, const QByteArray& vData);
    const QByteArray* setValue(int slot) const;

    Value m_values[SlotCount]; // the sixteen fields, Headers, MessageBody
    std::vector<std::pair<int, QByteArray>> m_set;
    QByteArray m_text;
    bool m_textReplaced = false;
};
