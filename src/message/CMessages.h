#pragma once

#include "CMessage.h"

#include <QByteArray>
#include <memory>
#include <vector>

// The messages fetched in this run, in order of arrival, each reachable by its
// 1-based position and, when it has one, by its key (compared without case).
class CMessages {
public:
    using Ptr = std::shared_ptr<CMessage>;
    using const_iterator = std::vector<Ptr>::const_iterator;

    static constexpr qint32 DuplicateKeyError = 457;
    static constexpr qint32 InvalidArgumentError = 5;

    // Appends oMessage; a non-empty sKey becomes its key. Throws ObjectError 457
    // when the key is already held (nothing is added then).
    void Add(Ptr oMessage, const QByteArray& sKey);

    // Throw ObjectError 5 for a position outside 1..Count() or a key not held.
    Ptr Item(qsizetype position) const;
    Ptr Item(const QByteArray& key) const;
    void Remove(qsizetype position);
    void Remove(const QByteArray& key);

    bool Contains(const QByteArray& key) const;
    qsizetype Count() const;

    const_iterator begin() const;
    const_iterator end() const;

private:
    // Index into m_items for a position, or throws the invalid-argument error.
    qsizetype indexOf(qsizetype position, const char* source) const;
    qsizetype indexOf(const QByteArray& key, const char* source) const;
    void removeAt(qsizetype index);

    QByteArrayView keyAt(size_t index) const;
    // m_slots place of the key (lower-cased), or of the empty slot where it would go.
    size_t slotOf(QByteArrayView key) const;
    void rebuildSlots(size_t capacity);

    std::vector<Ptr> m_items;
    // The lower-cased keys back to back, and where each item's ends (an item
    // without a key has an empty one): no array of its own for each key.
    QByteArray m_keyText;
    std::vector<qsizetype> m_keyEnds;
    // Open addressing over the keyed items: index + 1, 0 for an empty slot.
    std::vector<quint32> m_slots;
    size_t m_keyed = 0;
};
