// Feeds arbitrary bytes to CMessage::CreateFromText and checks the result
// against a deliberately naive reading of the same text.
#include "message/CMessage.h"
#include "message/ObjectError.h"

#include <cstdint>
#include <cstdlib>

namespace {

// Aborts instead of using assert, so the checks also run in builds with NDEBUG, and libFuzzer
// reports the abort as a crash.
void check(bool ok) {
    if (!ok)
        std::abort();
}

// Ties a header name to its accessors. The name must be lower case, because naiveValue compares it
// with lower-cased text.
struct Field {
    const char* name;
    QByteArray (CMessage::*get)() const;
    void (CMessage::*set)(const QByteArray&);
};

const Field kFields[] = {
    {"return-path", &CMessage::ReturnPath, &CMessage::setReturnPath},
    {"received", &CMessage::Received, &CMessage::setReceived},
    {"date", &CMessage::SendDate, &CMessage::setSendDate},
    {"message-id", &CMessage::MessageID, &CMessage::setMessageID},
    {"to", &CMessage::MessageTo, &CMessage::setMessageTo},
    {"from", &CMessage::From, &CMessage::setFrom},
    {"subject", &CMessage::Subject, &CMessage::setSubject},
    {"reply-to", &CMessage::ReplyTo, &CMessage::setReplyTo},
    {"sender", &CMessage::Sender, &CMessage::setSender},
    {"cc", &CMessage::CC, &CMessage::setCC},
    {"bcc", &CMessage::BCC, &CMessage::setBCC},
    {"in-reply-to", &CMessage::InReplyTo, &CMessage::setInReplyTo},
    {"references", &CMessage::References, &CMessage::setReferences},
    {"keywords", &CMessage::Keywords, &CMessage::setKeywords},
    {"comments", &CMessage::Comments, &CMessage::setComments},
    {"encrypted", &CMessage::Encrypted, &CMessage::setEncrypted},
};

// Put into the properties before parsing, so one that the parser never touched can be told from
// one set to an empty value.
const QByteArray kUnset("\x01unset\x01");

// The plainest reading of the rules: split, lower-case, trim spaces.
QByteArray naiveValue(const QByteArray& headers, const QByteArray& wanted) {
    QByteArray value = kUnset;
    qsizetype from = 0;
    for (;;) {
        qsizetype end = headers.indexOf("\r\n", from);
        // The last line has no line break of its own; ending it at the size also stops the loop,
        // even for empty headers.
        if (end < 0)
            end = headers.size();
        const QByteArray line = headers.mid(from, end - from);
        const qsizetype colon = line.indexOf(':');
        // The name is not trimmed, so "To : a" does not match "to", and a line without a colon is
        // skipped.
        if (colon >= 0 && line.left(colon).toLower() == wanted) {
            QByteArray v = line.mid(colon + 1);
            while (v.startsWith(' '))
                v.remove(0, 1);
            while (v.endsWith(' '))
                v.chop(1);
            // A later line replaces an earlier one: "To: a" followed by "to:  b " yields "b".
            value = v;
        }
        if (end == headers.size())
            return value;
        from = end + 2;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    CMessage m;
    for (const Field& f : kFields)
        (m.*f.set)(kUnset);
    m.setHeaders(kUnset);

    const qsizetype blank = text.indexOf("\r\n\r\n");
    try {
        m.CreateFromText(text);
    } catch (const ObjectError& e) {
        // Parsing may fail only when the blank line is absent, and must then leave the record as
        // it was before the call.
        check(blank < 0);
        check(e.number == -2147220891);
        check(m.Headers() == kUnset && m.MessageText().isEmpty());
        for (const Field& f : kFields)
            check((m.*f.get)() == kUnset);
        return 0;
    }
    check(blank >= 0);
    check(m.MessageText() == text);
    check(m.Size() == text.size());
    check(m.Headers() == text.left(blank));
    // For "To: a\r\n\r\nhi" blank is 5, so the headers are "To: a" and the body starts at 9 with
    // "hi".
    check(m.MessageBody() == text.mid(blank + 4));
    // Only lengths near the real names can match, so the naive scan is cheap enough.
    if (blank < 65536) {
        for (const Field& f : kFields)
            check((m.*f.get)() == naiveValue(m.Headers(), f.name));
    }
    return 0;
}
