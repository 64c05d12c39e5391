#include "message/MessageIntake.h"

#include "message/ObjectError.h"

#include <QHashFunctions>

namespace {

// A text without a blank line read as header lines only. CreateFromText keeps
// refusing such a text; parsed with a blank line added at its end, it gives the
// header fields and an empty body, and the message then holds the text as it came.
CMessage headersOnly(const QByteArray& text) {
    CMessage message;
    const QByteArray ending = text.endsWith("\r\n") ? "\r\n" : text.endsWith('\r') ? "\n\r\n" : "\r\n\r\n";
    message.CreateFromText(text + ending);
    message.setMessageText(text);
    message.setMessageBody(QByteArray());
    return message;
}

CMessage parsed(const QByteArray& text) {
    CMessage message;
    try {
        message.CreateFromText(text);
    } catch (const ObjectError&) {
        return headersOnly(text);
    }
    return message;
}

} // namespace

MessageIntake::MessageIntake(CMessages& messages) : m_messages(messages) {
    // Messages already held count as seen, whoever added them.
    for (const CMessages::Ptr& held : m_messages) {
        if (!held)
            continue;
        const QByteArray id = held->MessageID();
        if (id.isEmpty() || !m_messages.Contains(id) || m_messages.Item(id) != held)
            m_keylessTexts.insert(qHash(held->MessageText()), held);
    }
}

bool MessageIntake::holdsKeylessText(const QByteArray& text, size_t hash) const {
    for (auto it = m_keylessTexts.constFind(hash); it != m_keylessTexts.cend() && it.key() == hash; ++it) {
        const CMessages::Ptr held = it.value().lock();
        if (held && held->MessageText() == text)
            return true;
    }
    return false;
}

MessageIntake::Result MessageIntake::add(const QByteArray& text) {
    CMessage message = parsed(text);
    const QByteArray key = message.MessageID();
    if (!key.isEmpty() && !m_messages.Contains(key)) {
        m_messages.Add(std::move(message), key);
        return Added;
    }
    if (!key.isEmpty() && m_messages.Item(key)->MessageText() == text)
        return DuplicateSkipped;
    const size_t hash = qHash(text);
    if (holdsKeylessText(text, hash))
        return DuplicateSkipped;
    m_messages.Add(std::move(message), QByteArray());
    m_keylessTexts.insert(hash, m_messages.Item(m_messages.Count()));
    return key.isEmpty() ? Added : AddedWithoutKey;
}
