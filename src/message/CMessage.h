#pragma once

#include <QByteArray>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

// One fetched mail message: its whole text, header block, body and sixteen
// well-known header values. Raw bytes throughout; nothing is decoded.
class CMessage {
public:
    CMessage() = default;
    CMessage(const CMessage& other);
    CMessage& operator=(const CMessage& other);
    // A message a collection keys by its Message-ID is copied, not emptied,
    // when moved from (see keyedId).
    CMessage(CMessage&& other);
    CMessage& operator=(CMessage&& other);
    ~CMessage();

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
    // A collection that keys this message by its own Message-ID reads the key
    // here rather than keeping a copy: the value it was keyed by, kept aside
    // in m_extra should anything change MessageID later.
    friend class CMessages;
    void holdKey() { m_setSlots |= KeyedBit; }
    QByteArrayView keyedId() const;
    void keepKeyedId();
    bool isKeyed() const { return (m_setSlots & KeyedBit) != 0; }
    // A collection that holds this message in a block of many may keep a
    // small text in the block's own memory, where it costs no allocation of
    // its own: copied to `at` (textSize() bytes). Such a message hands out
    // copies of its text and is copied, never emptied, when moved from; it
    // lives as long as the block.
    qsizetype textSize() const { return m_text.size(); }
    bool canKeepTextElsewhere() const;
    void keepTextAt(char* at);
    bool textElsewhere() const;
    // Whether moving from it would leave its collection without it.
    bool staysWhole() const { return isKeyed() || textElsewhere(); }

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

    // Header values are places in the text, not copies. Only the three a list
    // shows for every row are kept (8 bytes each); the others are found again
    // in the header block when asked for, which keeps a held message at 64
    // bytes beside its text. A value given to a setter lives in m_extra.
    struct Value {
        quint32 from = Unset;
        quint32 length = 0;
    };
    struct Span {
        qsizetype from = -1;
        qsizetype length = 0;
    };
    static constexpr quint32 Unset = 0xFFFFFFFFu;
    static constexpr quint32 Set = 0xFFFFFFFEu;
    static constexpr quint32 KeyedBit = 1u << 31; // in m_setSlots, above every slot
    enum Slot : int { HeadersSlot = FieldCount, BodySlot, SlotCount };
    // Index into m_kept for From, Subject and SendDate, or -1.
    static int keptOf(int slot);
    static void scan(const char* data, qsizetype blank, Span (&found)[FieldCount]);

    // What few messages need: values set by hand, and the text the places
    // point into when MessageText was set since.
    struct Extra {
        std::vector<std::pair<int, QByteArray>> set;
        QByteArray parsed;
        bool textReplaced = false;
        bool keyedIdKept = false;
        QByteArray keyedId;
    };

    // The text the places point into: MessageText, unless that was set since.
    const QByteArray& parsed() const { return m_extra && m_extra->textReplaced ? m_extra->parsed : m_text; }
    bool isSet(int slot) const { return (m_setSlots >> slot) & 1u; }
    Span spanOf(int slot) const;
    void place(int slot, qsizetype from, qsizetype length);
    QByteArrayView view(int slot) const;
    QByteArray get(int slot) const;
    void set(int slot, const QByteArray& vData);
    const QByteArray& setValue(int slot) const;
    Extra& extra();

    QByteArray m_text;
    std::unique_ptr<Extra> m_extra;
    quint32 m_blank = Unset; // where the header block ends in parsed(); Unset: nothing parsed
    quint32 m_setSlots = 0;  // bit per slot whose value lives in m_extra; KeyedBit
    Value m_kept[3];         // From, Subject, SendDate
};
