#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

// Pointers to items and what keeps them alive: the shared pointer each run
// of items came with, by the first index of the run. Items that share one
// owner (the messages of one block of a collection) cost a pointer each, not
// a shared pointer.
template <class T> class OwnerRuns {
public:
    void push_back(const std::shared_ptr<T>& item) {
        const bool sameOwner = !m_owners.empty() && !m_owners.back().second.owner_before(item) &&
                               !item.owner_before(m_owners.back().second);
        // Room first, so that nothing can fail between the two arrays.
        if (!sameOwner)
            m_owners.reserve(m_owners.size() + 1);
        m_items.push_back(item.get());
        if (!sameOwner)
            m_owners.emplace_back(m_items.size() - 1, item);
    }
    std::shared_ptr<T> at(size_t index) const {
        return std::shared_ptr<T>(std::prev(runAfter(index))->second, m_items[index]);
    }
    T* raw(size_t index) const { return m_items[index]; }
    size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    size_t capacity() const { return m_items.capacity(); }
    void reserve(size_t n) { m_items.reserve(n); }
    void erase(size_t index) {
        m_items.erase(m_items.begin() + std::ptrdiff_t(index));
        // The runs after it start one earlier; a run left without items goes.
        const auto run = runAfter(index);
        for (auto later = run; later != m_owners.end(); ++later)
            --later->first;
        const auto own = std::prev(run);
        if (run != m_owners.end() ? own->first == run->first : own->first == m_items.size())
            m_owners.erase(own);
    }
    void clear() {
        m_items = {};
        m_owners = {};
    }

private:
    using Run = std::pair<size_t, std::shared_ptr<void>>;
    typename std::vector<Run>::iterator runAfter(size_t index) {
        return std::upper_bound(m_owners.begin(), m_owners.end(), index,
                                [](size_t at, const Run& run) { return at < run.first; });
    }
    typename std::vector<Run>::const_iterator runAfter(size_t index) const {
        return std::upper_bound(m_owners.begin(), m_owners.end(), index,
                                [](size_t at, const Run& run) { return at < run.first; });
    }

    std::vector<T*> m_items;
    std::vector<Run> m_owners;
};
