#pragma once

#include <QByteArray>
#include <string_view>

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

    QByteArray m_fields[FieldCount];
    // After CreateFromText, m_text shares the caller's buffer and m_body shares
    // the tail of m_text, so a held message costs about its own size; each
    // setter still stores its own value.
    QByteArray m_text;
    QByteArray m_body;
    QByteArray m_headers;
};
