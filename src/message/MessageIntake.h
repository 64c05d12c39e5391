#pragma once

#include "CMessages.h"

#include <QByteArray>
#include <QMultiHash>
#include <memory>

// Adds fetched message texts to the collection so that repeated checks add
// only new mail, and no fetched message goes without a row. A message is a
// duplicate only when its text equals one already held under the same key, or
// one held without a key. A message whose Message-ID is already held by a
// different message (letter case aside, as the collection compares keys) is
// added without a key. A text without a blank line is a message of header
// lines alone: it is kept whole as its header block, with an empty body.
class MessageIntake {
public:
    explicit MessageIntake(CMessages& messages);

    enum Result { Added, AddedWithoutKey, DuplicateSkipped };
    Result add(const QByteArray& text);

private:
    bool holdsKeylessText(const QByteArray& text, size_t hash) const;

    CMessages& m_messages;
    // Messages held without a key, by a hash of their text; equal hashes are
    // confirmed by comparing the texts. Weak, so that the collection alone owns
    // its messages.
    QMultiHash<size_t, std::weak_ptr<CMessage>> m_keylessTexts;
};
