#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>
#include <QSet>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

// Unique-ids in the order they were added, each once: one block of their
// bytes, where each ends, and an open-addressed index over them. A few bytes
// an id beside its text, where a QSet or QList of QByteArray takes some 60,
// since a check may hold hundreds of thousands. Copies share the block until
// one of them is changed.
class UniqueIdSet {
public:
    UniqueIdSet() = default;
    // From a set or list of ids (test fixtures, callers of the older form).
    UniqueIdSet(const QSet<QByteArray>& ids);
    UniqueIdSet(const QByteArrayList& ids);
    // Takes over ids laid out as this set holds them (text, where each ends),
    // so that a list read once is not copied; a repeated id is kept once.
    UniqueIdSet(QByteArray text, std::vector<quint32> ends);
    // The same, but nothing when an id is repeated (a list that cannot be trusted).
    static std::optional<UniqueIdSet> withoutRepeats(QByteArray text, std::vector<quint32> ends);

    // False when it was held already (nothing is added then).
    bool insert(QByteArrayView id);
    void insert(const UniqueIdSet& other);
    bool contains(QByteArrayView id) const;
    qsizetype size() const { return d ? qsizetype(d->ends.size()) : 0; }
    bool isEmpty() const { return size() == 0; }
    void clear();
    // In the order added.
    QByteArrayView at(qsizetype index) const;

    operator QByteArrayList() const;
    QSet<QByteArray> toSet() const;

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = QByteArray;
        using difference_type = qsizetype;
        using pointer = void;
        using reference = QByteArray;
        const_iterator(const UniqueIdSet* set, qsizetype at) : m_set(set), m_at(at) {}
        QByteArray operator*() const { return m_set->at(m_at).toByteArray(); }
        const_iterator& operator++() {
            ++m_at;
            return *this;
        }
        bool operator==(const const_iterator& other) const { return m_at == other.m_at; }

    private:
        const UniqueIdSet* m_set;
        qsizetype m_at;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

private:
    struct Data {
        QByteArray text;
        std::vector<quint32> ends;
        // Index + 1 of the id, 0 for an empty slot.
        std::vector<quint32> places;
        QByteArrayView at(size_t index) const;
        size_t slotOf(QByteArrayView id) const;
        void rebuildSlots(size_t capacity);
    };
    // Its own data, copied first when shared.
    Data& detached();

    std::shared_ptr<Data> d;
};
