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

template <class T> void growForOneMore(std::vector<T>& v) {
    if (v.size() == v.capacity())
        v.reserve(std::max<size_t>(16, 2 * v.capacity()));
}

} // namespace

void CMessages::Add(Ptr oMessage, const QByteArray& sKey) {
    const QByteArray key = sKey.toLower();
    if (!key.isEmpty() && !m_slots.empty() && m_slots[slotOf(key)] != 0)
        fail(DuplicateKeyError, "CMessages.Add");
    if (m_items.size() >= size_t(std::numeric_limits<quint32>::max()) - 1)
        fail(InvalidArgumentError, "CMessages.Add");
    // Room first, so that nothing below can fail half-way; grown by doubling,
    // as push_back would, since an exact reserve copies the whole vector each time.
    growForOneMore(m_items);
    growForOneMore(m_keyEnds);
    if (!key.isEmpty() && 2 * (m_keyed + 1) > m_slots.size())
        rebuildSlots(std::max<size_t>(16, 2 * m_slots.size()));
    m_keyText.append(key);
    m_keyEnds.push_back(m_keyText.size());
    if (!key.isEmpty()) {
        m_slots[slotOf(key)] = quint32(m_items.size() + 1);
        ++m_keyed;
    }
    m_items.push_back(std::move(oMessage));
}

CMessages::Ptr CMessages::Item(qsizetype position) const {
    return m_items[static_cast<size_t>(indexOf(position, "CMessages.Item"))];
}

CMessages::Ptr CMessages::Item(const QByteArray& key) const {
    return m_items[static_cast<size_t>(indexOf(key, "CMessages.Item"))];
}

void CMessages::Remove(qsizetype position) {
    removeAt(indexOf(position, "CMessages.Remove"));
}

void CMessages::Remove(const QByteArray& key) {
    removeAt(indexOf(key, "CMessages.Remove"));
}

bool CMessages::Contains(const QByteArray& key) const {
    return !key.isEmpty() && !m_slots.empty() && m_slots[slotOf(key.toLower())] != 0;
}

qsizetype CMessages::Count() const {
    return static_cast<qsizetype>(m_items.size());
}

CMessages::const_iterator CMessages::begin() const {
    return m_items.begin();
}

CMessages::const_iterator CMessages::end() const {
    return m_items.end();
}

qsizetype CMessages::indexOf(qsizetype position, const char* source) const {
    if (position < 1 || position > Count())
        fail(InvalidArgumentError, source);
    return position - 1;
}

qsizetype CMessages::indexOf(const QByteArray& key, const char* source) const {
    const quint32 found = key.isEmpty() || m_slots.empty() ? 0 : m_slots[slotOf(key.toLower())];
    if (found == 0)
        fail(InvalidArgumentError, source);
    return qsizetype(found) - 1;
}

QByteArrayView CMessages::keyAt(size_t index) const {
    const qsizetype from = index == 0 ? 0 : m_keyEnds[index - 1];
    return QByteArrayView(m_keyText.constData() + from, m_keyEnds[index] - from);
}

size_t CMessages::slotOf(QByteArrayView key) const {
    const size_t mask = m_slots.size() - 1;
    for (size_t at = qHash(key) & mask;; at = (at + 1) & mask)
        if (m_slots[at] == 0 || keyAt(m_slots[at] - 1) == key)
            return at;
}

void CMessages::rebuildSlots(size_t capacity) {
    std::vector<quint32> fresh(capacity, 0);
    m_slots.swap(fresh);
    m_keyed = 0;
    for (size_t i = 0; i < m_keyEnds.size(); ++i) {
        const QByteArrayView key = keyAt(i);
        if (key.isEmpty())
            continue;
        m_slots[slotOf(key)] = quint32(i + 1);
        ++m_keyed;
    }
}

void CMessages::removeAt(qsizetype index) {
    const size_t at = size_t(index);
    const qsizetype from = at == 0 ? 0 : m_keyEnds[at - 1];
    const qsizetype length = m_keyEnds[at] - from;
    m_items.erase(m_items.begin() + index);
    m_keyText.remove(from, length);
    m_keyEnds.erase(m_keyEnds.begin() + index);
    for (size_t i = at; i < m_keyEnds.size(); ++i)
        m_keyEnds[i] -= length;
    // The messages after it move up one place; their keys must follow.
    rebuildSlots(m_slots.size());
}
