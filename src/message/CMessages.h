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
    // The same for a message no one else holds yet: kept in a block of many,
    // saving an allocation and a reference count each (a first check may add
    // hundreds of thousands). Item hands it out as it does every message; a
    // removed one lives on until the others of its block are gone.
    void Add(CMessage&& oMessage, const QByteArray& sKey);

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

    // The key of an item as it was given (empty: none); compared lower-cased.
    QByteArrayView keyAt(size_t index) const;
    static quint32 hashOf(QByteArrayView lowered);
    // m_slots place of the key (lower-cased, with its hash), or of the empty
    // slot where it would go.
    size_t slotOf(QByteArrayView lowered, quint32 hash) const;
    size_t firstSlot(quint32 hash) const;
    void rebuildSlots(size_t capacity);

    std::vector<Ptr> m_items;
    // The block messages given by value go to; never grown, so they stay
    // put. A small text goes to the block's slabs: back to back, without an
    // allocation (and its header and rounding) of its own.
    static constexpr size_t BlockMessages = 512;
    static constexpr qsizetype SlabBytes = 64 * 1024;
    static constexpr qsizetype SlabTextBytes = 4 * 1024;
    struct Block {
        std::vector<std::shared_ptr<char[]>> slabs; // outlive the messages
        std::vector<CMessage> messages;
    };
    std::shared_ptr<Block> m_block;
    // The slab being filled, shared by the blocks whose texts it holds.
    std::shared_ptr<char[]> m_slab;
    qsizetype m_slabUsed = SlabBytes;
    // Each item's key hash, 0 for none. A key that is the message's own
    // Message-ID is read from the message (CMessage::keyedId): no copy of it.
    std::vector<quint32> m_keyHashes;
    // Other keys (lower-cased), by item index, ascending; few or none.
    std::vector<std::pair<size_t, QByteArray>> m_otherKeys;
    // Open addressing over the keyed items: index + 1, 0 for an empty slot.
    std::vector<quint32> m_slots;
    size_t m_keyed = 0;
};
