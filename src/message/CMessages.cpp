/*
 * Keeps messages in a vector in the order they were added, beside a hash from lower-cased key to
 * vector index. Lookups and removals turn a position or key into an index through indexOf(), which
 * throws when there is none, so the code after it needs no bounds check. Add() and removeAt()
 * change both containers and must keep them in step.
 */
#include "message/CMessages.h"

#include "message/ObjectError.h"

#include <algorithm>

namespace {

[[noreturn]] void fail(qint32 number, const char* source) {
    const QString description =
        number == CMessages::DuplicateKeyError
            ? QStringLiteral("This key is already associated with an element of this collection")
            : QStringLiteral("Invalid procedure call or argument");
    throw ObjectError{number, QString::fromLatin1(source), description};
}

void growForOneMore(std::vector<CMessages::Ptr>& v) {
    if (v.size() == v.capacity())
        v.reserve(std::max<size_t>(16, 2 * v.capacity()));
}

} // namespace

void CMessages::Add(Ptr oMessage, const QByteArray& sKey) {
    QByteArray key = sKey.toLower();
    if (!key.isEmpty() && m_index.contains(key))
        fail(DuplicateKeyError, "CMessages.Add");
    // Room first, so that nothing below can fail half-way; grown by doubling,
    // as push_back would, since an exact reserve copies the whole vector each time.
    growForOneMore(m_items);
    // size() is the index the message is about to get: with three held, the key maps to 3, which
    // callers know as position 4.
    if (!key.isEmpty())
        m_index.insert(key, static_cast<qsizetype>(m_items.size()));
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
    return !key.isEmpty() && m_index.contains(key.toLower());
}

qsizetype CMessages::Count() const {
    return static_cast<qsizetype>(m_items.size());
}

// Add() may reallocate the vector and Remove() shifts its elements, so neither may run during a
// loop over these iterators.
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

// An empty key takes the not-found branch and throws, even when messages without a key are held.
qsizetype CMessages::indexOf(const QByteArray& key, const char* source) const {
    const auto it = key.isEmpty() ? m_index.constEnd() : m_index.constFind(key.toLower());
    if (it == m_index.constEnd())
        fail(InvalidArgumentError, source);
    return it.value();
}

// Removing index 1 from keys a:0, b:1, c:2 leaves a:0, c:1.
void CMessages::removeAt(qsizetype index) {
    m_items.erase(m_items.begin() + index);
    // The messages after it move up one place; their keys must follow.
    for (auto it = m_index.begin(); it != m_index.end();) {
        if (it.value() == index) {
            // erase() already returns the next entry; advancing again would skip it or step past
            // the end.
            it = m_index.erase(it);
            continue;
        }
        if (it.value() > index)
            --it.value();
        ++it;
    }
}
