/*
 * Keeps ids back to back in one byte block, with an array of end offsets and a hash index of
 * positions. Lookups go through slotOf(), which finds either the id's slot or the empty one where
 * it would go. Changes go through detached(), which copies a block that other sets share.
 */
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

std::optional<UniqueIdSet> UniqueIdSet::withoutRepeats(QByteArray text, std::vector<quint32> ends) {
    auto laidOut = std::make_shared<Data>();
    laidOut->text = std::move(text);
    laidOut->ends = std::move(ends);
    // A list read whole: room for it at three quarters full, no more.
    laidOut->places.assign(16 + laidOut->ends.size() * 4 / 3, 0);
    for (size_t i = 0; i < laidOut->ends.size(); ++i) {
        // An occupied slot can only mean an equal id, because slotOf() passes over different ones.
        const size_t slot = laidOut->slotOf(laidOut->at(i));
        if (laidOut->places[slot] != 0)
            return std::nullopt;
        laidOut->places[slot] = quint32(i + 1);
    }
    UniqueIdSet set;
    set.d = std::move(laidOut);
    return set;
}

UniqueIdSet::UniqueIdSet(QByteArray text, std::vector<quint32> ends) {
    const QByteArray kept = text; // shared, not copied
    // Both arguments are moved away below, so the fallback needs these copies.
    const std::vector<quint32> keptEnds = ends;
    if (auto set = withoutRepeats(std::move(text), std::move(ends))) {
        d = std::move(set->d);
        return;
    }
    // Repeated: added one by one, each once.
    for (size_t j = 0; j < keptEnds.size(); ++j) {
        const quint32 from = j == 0 ? 0 : keptEnds[j - 1];
        insert(QByteArrayView(kept.constData() + from, keptEnds[j] - from));
    }
}

QByteArrayView UniqueIdSet::Data::at(size_t i) const {
    // With ends {3, 5}, id 0 is bytes 0 to 2 and id 1 is bytes 3 and 4.
    const quint32 from = i == 0 ? 0 : ends[i - 1];
    return QByteArrayView(text.constData() + from, ends[i] - from);
}

QByteArrayView UniqueIdSet::at(qsizetype index) const {
    return d->at(size_t(index));
}

size_t UniqueIdSet::Data::slotOf(QByteArrayView id) const {
    // Seeded, so that a server cannot choose ids that all collide; any size
    // of table, the hash scaled to it.
    const quint32 hash = quint32(qHash(id, QHashSeed::globalSeed()));
    const size_t count = places.size();
    // Scaling maps the hash to 0..count-1: 2^31 with 16 slots gives 8. The probe wraps at the end
    // and stops only at a match or an empty slot, so the table must be neither empty nor full.
    for (size_t place = size_t((quint64(hash) * count) >> 32);; place = place + 1 == count ? 0 : place + 1)
        if (places[place] == 0 || at(places[place] - 1) == id)
            return place;
}

void UniqueIdSet::Data::rebuildSlots(size_t capacity) {
    // The zeroed table has to be in place before the loop, as slotOf() probes `places`.
    std::vector<quint32> fresh(capacity, 0);
    places.swap(fresh);
    for (size_t i = 0; i < ends.size(); ++i)
        places[slotOf(at(i))] = quint32(i + 1);
}

UniqueIdSet::Data& UniqueIdSet::detached() {
    if (!d)
        d = std::make_shared<Data>();
    else if (d.use_count() > 1)
        d = std::make_shared<Data>(*d);
    return *d;
}

bool UniqueIdSet::contains(QByteArrayView id) const {
    // The test for an empty table must precede slotOf(), which would index into nothing.
    return d && !d->places.empty() && d->places[d->slotOf(id)] != 0;
}

bool UniqueIdSet::insert(QByteArrayView id) {
    if (contains(id))
        return false;
    // Detached before any change, so that sets sharing the block keep theirs. The first id makes
    // 16 slots, the 13th (52 > 48) doubles them to 32.
    Data& data = detached();
    // Kept at most three quarters full, so that a probe ends soon.
    if (4 * (data.ends.size() + 1) > 3 * data.places.size())
        data.rebuildSlots(std::max<size_t>(16, 2 * data.places.size()));
    data.text.append(id);
    data.ends.push_back(quint32(data.text.size()));
    data.places[data.slotOf(id)] = quint32(data.ends.size());
    return true;
}

void UniqueIdSet::insert(const UniqueIdSet& other) {
    if (other.d == d)
        return;
    // Shares the other's block; whichever set changes first makes its own copy.
    if (isEmpty()) {
        d = other.d;
        return;
    }
    for (qsizetype i = 0; i < other.size(); ++i)
        insert(other.at(i));
}

void UniqueIdSet::clear() {
    d.reset();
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
