/*
 * Keeps messages in arrival order in two parallel arrays, the items and their key hashes, with a
 * hash table over them that stores index + 1 for each keyed item. A lookup by key lower-cases it,
 * hashes it and probes the table, reading candidate keys back through the item index. A message
 * given by value is first placed in a shared block, its small text in a slab, and then goes
 * through the shared-pointer path. Removal shifts the later indexes, so the table is rebuilt from
 * the stored hashes. Failures are thrown as ObjectError.
 */
#include "message/CMessages.h"

#include "message/ObjectError.h"

#include <QHashFunctions>

#include <algorithm>
#include <limits>

namespace {

[[noreturn]] void fail(qint32 number, const char* source) {
    const QString description =
        number == CMessages::DuplicateKeyError
            ? QStringLiteral("This key is already associated with an element of this collection")
            : QStringLiteral("Invalid procedure call or argument");
    throw ObjectError{number, QString::fromLatin1(source), description};
}

template <class Array> void growForOneMore(Array& v) {
    if (v.size() == v.capacity())
        v.reserve(std::max<size_t>(16, 2 * v.capacity()));
}

} // namespace

namespace {

// Folds A to Z only, whatever the locale; other bytes stay as they are.
char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

QByteArray lowered(QByteArrayView key) {
    QByteArray out(key.size(), Qt::Uninitialized);
    std::transform(key.begin(), key.end(), out.begin(), lowerAscii);
    return out;
}

// Only the first argument is folded; the second must already be lower-cased or equal keys would
// not match.
bool equalsLowered(QByteArrayView key, QByteArrayView lowerKey) {
    return key.size() == lowerKey.size() && std::equal(key.begin(), key.end(), lowerKey.begin(),
                                                       [](char a, char b) { return lowerAscii(a) == b; });
}

} // namespace

void CMessages::Add(Ptr oMessage, const QByteArray& sKey) {
    const QByteArray key = lowered(sKey);
    const quint32 hash = key.isEmpty() ? 0 : hashOf(key);
    // The table is empty until the first keyed item, and slotOf cannot probe an empty table.
    if (!key.isEmpty() && !m_slots.empty() && m_slots[slotOf(key, hash)] != 0)
        fail(DuplicateKeyError, "CMessages.Add");
    // Slots hold index + 1 in 32 bits, with 0 meaning free, so the item count must stay below that
    // range.
    if (m_items.size() >= size_t(std::numeric_limits<quint32>::max()) - 1)
        fail(InvalidArgumentError, "CMessages.Add");
    // Compared byte for byte: a key that differs from the Message-ID only in case is stored in
    // m_otherKeys, as is the key of a null message.
    const bool ownId = !key.isEmpty() && oMessage && oMessage->keyedId() == QByteArrayView(sKey);
    // Room first, so that nothing below can fail half-way; grown by doubling,
    // as push_back would, since an exact reserve copies the whole vector each time.
    growForOneMore(m_items);
    growForOneMore(m_keyHashes);
    if (!key.isEmpty() && !ownId)
        growForOneMore(m_otherKeys);
    // At most three quarters full (the hash beside each item spares most
    // compares), grown by half.
    if (!key.isEmpty() && 4 * (m_keyed + 1) > 3 * m_slots.size())
        rebuildSlots(std::max<size_t>(16, m_slots.size() + m_slots.size() / 2));
    const size_t index = m_items.size();
    // The new index is the highest so far, so appending keeps m_otherKeys ascending, which the
    // binary search in keyAt needs.
    if (!key.isEmpty()) {
        if (ownId)
            oMessage->holdKey();
        else
            m_otherKeys.emplace_back(index, key);
    }
    m_keyHashes.push_back(hash);
    m_items.push_back(oMessage);
    // Probed again, since a rebuild above may have changed where the key belongs.
    if (!key.isEmpty()) {
        m_slots[slotOf(key, hash)] = quint32(index + 1);
        ++m_keyed;
    }
}

void CMessages::Add(CMessage&& oMessage, const QByteArray& sKey) {
    // Refused before the message is moved, so a refusal loses nothing.
    if (Contains(sKey))
        fail(DuplicateKeyError, "CMessages.Add");
    if (m_items.size() >= size_t(std::numeric_limits<quint32>::max()) - 1)
        fail(InvalidArgumentError, "CMessages.Add");
    // A full block is replaced, not grown: m_items holds plain addresses into it, which a
    // reallocation would leave dangling.
    if (!m_block || m_block->messages.size() == m_block->messages.capacity()) {
        auto block = std::make_shared<Block>();
        block->messages.reserve(BlockMessages);
        m_block = std::move(block);
    }
    Block& block = *m_block;
    block.messages.push_back(std::move(oMessage));
    CMessage& kept = block.messages.back();
    if (kept.canKeepTextElsewhere() && kept.textSize() <= SlabTextBytes) {
        // m_slabUsed starts at SlabBytes, so the first text allocates a slab. Later, with 63000
        // bytes used, a text of 3000 would reach 66000, above 65536, and starts a new one.
        if (m_slabUsed + kept.textSize() > SlabBytes) {
            m_slab = std::shared_ptr<char[]>(new char[size_t(SlabBytes)]);
            m_slabUsed = 0;
        }
        // One slab can serve several blocks; each keeps its own reference, so the bytes last as
        // long as its messages.
        if (block.slabs.empty() || block.slabs.back() != m_slab)
            block.slabs.push_back(m_slab);
        kept.keepTextAt(m_slab.get() + m_slabUsed);
        m_slabUsed += kept.textSize();
    }
    // This pointer shares ownership of the whole block but points at one message.
    Add(Ptr(m_block, &kept), sKey);
}

CMessages::Ptr CMessages::Item(qsizetype position) const {
    return ptrAt(static_cast<size_t>(indexOf(position, "CMessages.Item")));
}

CMessages::Ptr CMessages::Item(const QByteArray& key) const {
    return ptrAt(static_cast<size_t>(indexOf(key, "CMessages.Item")));
}

// No range check happens here; the index must already be below Count().
CMessages::Ptr CMessages::ptrAt(size_t index) const {
    return m_items.at(index);
}

void CMessages::Remove(qsizetype position) {
    removeAt(indexOf(position, "CMessages.Remove"));
}

void CMessages::Remove(const QByteArray& key) {
    removeAt(indexOf(key, "CMessages.Remove"));
}

bool CMessages::Contains(const QByteArray& key) const {
    if (key.isEmpty() || m_slots.empty())
        return false;
    const QByteArray lower = lowered(key);
    // slotOf also returns a place for a key not held; a 0 there means absent.
    return m_slots[slotOf(lower, hashOf(lower))] != 0;
}

qsizetype CMessages::Count() const {
    return static_cast<qsizetype>(m_items.size());
}

CMessages::const_iterator CMessages::begin() const {
    return const_iterator(this, 0);
}

CMessages::const_iterator CMessages::end() const {
    return const_iterator(this, m_items.size());
}

// Turns a 1-based position into an index: with three items, 1 to 3 become 0 to 2.
qsizetype CMessages::indexOf(qsizetype position, const char* source) const {
    if (position < 1 || position > Count())
        fail(InvalidArgumentError, source);
    return position - 1;
}

qsizetype CMessages::indexOf(const QByteArray& key, const char* source) const {
    quint32 found = 0;
    if (!key.isEmpty() && !m_slots.empty()) {
        const QByteArray lower = lowered(key);
        found = m_slots[slotOf(lower, hashOf(lower))];
    }
    if (found == 0)
        fail(InvalidArgumentError, source);
    return qsizetype(found) - 1;
}

quint32 CMessages::hashOf(QByteArrayView lowerKey) {
    // Seeded, so that Message-IDs chosen to collide cannot be made in advance.
    const quint32 hash = quint32(qHash(lowerKey, QHashSeed::globalSeed()));
    // 0 is reserved for items without a key.
    return hash == 0 ? 1 : hash;
}

// Gives a key from m_otherKeys lower-cased but a Message-ID in its original case, so comparisons
// must fold it.
QByteArrayView CMessages::keyAt(size_t index) const {
    if (m_keyHashes[index] == 0)
        return {};
    const auto other = std::lower_bound(m_otherKeys.begin(), m_otherKeys.end(), index,
                                        [](const auto& entry, size_t at) { return entry.first < at; });
    if (other != m_otherKeys.end() && other->first == index)
        return QByteArrayView(other->second);
    return m_items.raw(index)->keyedId();
}

// With 24 slots, a hash of 2147483648 (half the range) gives slot 12; the result is always below
// the table size.
size_t CMessages::firstSlot(quint32 hash) const {
    // Any size of table: the hash scaled to it.
    return size_t((quint64(hash) * m_slots.size()) >> 32);
}

// Ends only at a match or a free slot, so the table must never be full; the three-quarters limit
// in Add ensures that.
size_t CMessages::slotOf(QByteArrayView lowerKey, quint32 hash) const {
    const size_t count = m_slots.size();
    for (size_t at = firstSlot(hash);; at = at + 1 == count ? 0 : at + 1) {
        const quint32 slot = m_slots[at];
        if (slot == 0 || (m_keyHashes[slot - 1] == hash && equalsLowered(keyAt(slot - 1), lowerKey)))
            return at;
    }
}

// Places items by stored hash alone, without reading keys. Capacity must exceed the number of
// keyed items. Add's 13th key in 16 slots gives 52 > 48, so it asks for 24.
void CMessages::rebuildSlots(size_t capacity) {
    std::vector<quint32> fresh(capacity, 0);
    m_slots.swap(fresh);
    m_keyed = 0;
    // The keys are distinct: each goes to the first free slot of its probe.
    for (size_t i = 0; i < m_keyHashes.size(); ++i) {
        if (m_keyHashes[i] == 0)
            continue;
        size_t at = firstSlot(m_keyHashes[i]);
        while (m_slots[at] != 0)
            at = at + 1 == capacity ? 0 : at + 1;
        m_slots[at] = quint32(i + 1);
        ++m_keyed;
    }
}

// The arrays must be corrected before the rebuild, which reads m_keyHashes. Cost grows with the
// collection's size.
void CMessages::removeAt(qsizetype index) {
    const size_t at = size_t(index);
    m_items.erase(at);
    m_keyHashes.erase(m_keyHashes.begin() + index);
    m_otherKeys.erase(std::remove_if(m_otherKeys.begin(), m_otherKeys.end(),
                                     [at](const auto& entry) { return entry.first == at; }),
                      m_otherKeys.end());
    // Removing index 2 turns an entry for 5 into 4; the ascending order holds.
    for (auto& entry : m_otherKeys)
        if (entry.first > at)
            --entry.first;
    // The messages after it move up one place; their keys must follow.
    rebuildSlots(m_slots.size());
}
