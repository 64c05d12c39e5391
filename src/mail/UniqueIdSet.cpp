#include "mail/UniqueIdSet.h"

#include <QHashFunctions>

#include <algorithm>

UniqueIdSet::UniqueIdSet(const QSet<QByteArray>& ids) {
    for (const QByteArray& id : ids)
        insert(id);
}

UniqueIdSet::UniqueIdSet(const QByteArrayList& ids) {
    for (const QByteArray& id : ids)
        insert(id);
}

UniqueIdSet::UniqueIdSet(QByteArray text, std::vector<quint32> ends)
    : m_text(std::move(text)), m_ends(std::move(ends)) {
    size_t capacity = 16;
    while (capacity < 2 * m_ends.size())
        capacity *= 2;
    m_slots.assign(capacity, 0);
    for (size_t i = 0; i < m_ends.size(); ++i) {
        const size_t slot = slotOf(at(qsizetype(i)));
        if (m_slots[slot] != 0) {
            // Repeated: laid out again one by one.
            const UniqueIdSet laidOut(std::move(*this));
            *this = UniqueIdSet();
            insert(laidOut);
            return;
        }
        m_slots[slot] = quint32(i + 1);
    }
}

QByteArrayView UniqueIdSet::at(qsizetype index) const {
    const size_t i = size_t(index);
    const quint32 from = i == 0 ? 0 : m_ends[i - 1];
    return QByteArrayView(m_text.constData() + from, m_ends[i] - from);
}

size_t UniqueIdSet::slotOf(QByteArrayView id) const {
    const size_t mask = m_slots.size() - 1;
    for (size_t at = qHash(id) & mask;; at = (at + 1) & mask)
        if (m_slots[at] == 0 || this->at(m_slots[at] - 1) == id)
            return at;
}

void UniqueIdSet::rebuildSlots(size_t capacity) {
    std::vector<quint32> fresh(capacity, 0);
    m_slots.swap(fresh);
    for (size_t i = 0; i < m_ends.size(); ++i)
        m_slots[slotOf(at(qsizetype(i)))] = quint32(i + 1);
}

bool UniqueIdSet::contains(QByteArrayView id) const {
    return !m_slots.empty() && m_slots[slotOf(id)] != 0;
}

bool UniqueIdSet::insert(QByteArrayView id) {
    if (contains(id))
        return false;
    // Kept at most half full, so that a probe ends soon.
    if (2 * (m_ends.size() + 1) > m_slots.size())
        rebuildSlots(std::max<size_t>(16, 2 * m_slots.size()));
    m_text.append(id);
    m_ends.push_back(quint32(m_text.size()));
    m_slots[slotOf(id)] = quint32(m_ends.size());
    return true;
}

void UniqueIdSet::insert(const UniqueIdSet& other) {
    for (qsizetype i = 0; i < other.size(); ++i)
        insert(other.at(i));
}

void UniqueIdSet::clear() {
    m_text = QByteArray();
    m_ends = {};
    m_slots = {};
}

UniqueIdSet::operator QByteArrayList() const {
    QByteArrayList ids;
    ids.reserve(size());
    for (qsizetype i = 0; i < size(); ++i)
        ids.append(at(i).toByteArray());
    return ids;
}

QSet<QByteArray> UniqueIdSet::toSet() const {
    QSet<QByteArray> ids;
    ids.reserve(size());
    for (qsizetype i = 0; i < size(); ++i)
        ids.insert(at(i).toByteArray());
    return ids;
}
