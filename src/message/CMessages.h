#pragma once

#include "CMessage.h"
#include "OwnerRuns.h"

#include <QByteArray>
#include <cstddef>
#include <iterator>
#include <memory>
#include <vector>

// The messages fetched in this run, in order of arrival, each reachable by its
// 1-based position and, when it has one, by its key (compared without case).
class CMessages {
public:
    using Ptr = std::shared_ptr<CMessage>;
    class const_iterator;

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
    // The item at index as a shared pointer (with the owner it came with).
    Ptr ptrAt(size_t index) const;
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

    // Messages of one block share their block's owner.
    OwnerRuns<CMessage> m_items;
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

// Walks the items in position order; yields each as a shared pointer (a value).
class CMessages::const_iterator {
public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = Ptr;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Ptr;
    struct Arrow {
        Ptr held;
        const Ptr* operator->() const { return &held; }
    };

    const_iterator() = default;
    Ptr operator*() const { return m_of->ptrAt(m_at); }
    Arrow operator->() const { return Arrow{**this}; }
    Ptr operator[](difference_type n) const { return m_of->ptrAt(size_t(difference_type(m_at) + n)); }
    const_iterator& operator++() {
        ++m_at;
        return *this;
    }
    const_iterator& operator--() {
        --m_at;
        return *this;
    }
    const_iterator& operator+=(difference_type n) {
        m_at = size_t(difference_type(m_at) + n);
        return *this;
    }
    friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
    friend const_iterator operator-(const_iterator it, difference_type n) { return it += -n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
        return difference_type(a.m_at) - difference_type(b.m_at);
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.m_at == b.m_at; }
    friend bool operator!=(const const_iterator& a, const const_iterator& b) { return a.m_at != b.m_at; }
    friend bool operator<(const const_iterator& a, const const_iterator& b) { return a.m_at < b.m_at; }

private:
    friend class CMessages;
    const_iterator(const CMessages* of, size_t at) : m_of(of), m_at(at) {}
    const CMessages* m_of = nullptr;
    size_t m_at = 0;
};
