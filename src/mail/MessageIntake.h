#pragma once

#include "message/CMessages.h"

#include <QByteArray>
#include <QMultiHash>
#include <memory>

// Adds fetched message texts to the collection so that repeated checks add
// only new mail: a Message-ID already held, or a keyless text equal to one
// already held, is skipped; a text CreateFromText refuses is skipped too.
class MessageIntake {
public:
    explicit MessageIntake(CMessages& messages);

    enum Result { Added, DuplicateSkipped, InvalidSkipped };
    Result add(const QByteArray& text);

private:
    bool holdsKeylessText(const QByteArray& text, size_t hash) const;

    CMessages& m_messages;
    // Keyless messages by a hash of their text; equal hashes are confirmed by
    // comparing the texts. Weak, so that the collection alone owns its messages.
    QMultiHash<size_t, std::weak_ptr<CMessage>> m_keylessTexts;
};
