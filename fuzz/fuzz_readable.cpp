// Feeds arbitrary bytes to CMessage::CreateFromText and then to the readable
// view's decoding: it must not crash, leak or change the record.
#include "message/CMessage.h"
#include "message/ObjectError.h"
#include "readable/ReadableMessage.h"

#include <cstdint>
#include <cstdlib>

namespace {

void check(bool ok) {
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    CMessage m;
    try {
        m.CreateFromText(text);
    } catch (const ObjectError&) {
        return 0;
    }
    const QByteArray headers = m.Headers();
    const QByteArray body = m.MessageBody();

    const ReadableMessage::Headers h = ReadableMessage::headersOf(m);
    check(!h.date || h.date->isValid());
    const ReadableMessage::Content c = ReadableMessage::contentOf(m);
    check(!c.text.contains(u'\r'));
    for (const ReadableMessage::Attachment& a : c.attachments)
        check(a.size >= 0);

    check(m.MessageText() == text && m.Headers() == headers && m.MessageBody() == body);
    return 0;
}
