/*
 * Sorts each fetched text into added, duplicate or invalid: it is parsed, then looked up by
 * Message-ID in the collection or, without one, by its whole text in a hash index kept here. The
 * constructor fills that index from the collection and afterwards only add extends it.
 */
#include "mail/MessageIntake.h"

#include "message/ObjectError.h"

#include <QHashFunctions>

MessageIntake::MessageIntake(CMessages& messages) : m_messages(messages) {
    // Messages already held count as seen, whoever added them.
    for (const CMessages::Ptr& held : m_messages) {
        if (held && held->MessageID().isEmpty()) {
            const QByteArray text = held->MessageText();
            m_keylessTexts.insert(qHash(text), held);
        }
    }
}

bool MessageIntake::holdsKeylessText(const QByteArray& text, size_t hash) const {
    // Equal keys are adjacent in a QMultiHash, so the walk ends at the first different one.
    for (auto it = m_keylessTexts.constFind(hash); it != m_keylessTexts.cend() && it.key() == hash; ++it) {
        // A message gone from memory no longer locks, so its text can be added again.
        const CMessages::Ptr held = it.value().lock();
        if (held && held->MessageText() == text)
            return true;
    }
    return false;
}

MessageIntake::Result MessageIntake::add(const QByteArray& text) {
    auto message = std::make_shared<CMessage>();
    try {
        message->CreateFromText(text);
    } catch (const ObjectError&) {
        return InvalidSkipped;
    }

    const QByteArray key = message->MessageID();
    if (key.isEmpty()) {
        const size_t hash = qHash(text);
        if (holdsKeylessText(text, hash))
            return DuplicateSkipped;
        m_messages.Add(message, QByteArray());
        m_keylessTexts.insert(hash, message);
        return Added;
    }
    if (m_messages.Contains(key))
        return DuplicateSkipped;
    try {
        m_messages.Add(message, key);
    } catch (const ObjectError& error) {
        // A duplicate that Add itself reports counts like one Contains found; other errors go to
        // the caller.
        if (error.number == CMessages::DuplicateKeyError)
            return DuplicateSkipped;
        throw;
    }
    return Added;
}
