#include "SoakPlan.h"

#include <algorithm>

std::uint64_t SoakPlan::Random::next() {
    // splitmix64: small, and the same everywhere.
    std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

const char* SoakPlan::name(Kind kind) {
    switch (kind) {
    case Kind::Arrive:
        return "arrive";
    case Kind::Delete:
        return "delete";
    case Kind::DeleteBurst:
        return "delete-burst";
    case Kind::Refuse:
        return "refuse";
    case Kind::Drop:
        return "drop";
    case Kind::NewUids:
        return "new-uids";
    case Kind::Sleep:
        return "sleep";
    case Kind::Wake:
        return "wake";
    case Kind::Network:
        return "network";
    case Kind::Stop:
        return "stop";
    case Kind::Start:
        return "start";
    }
    return "?";
}

bool SoakPlan::clear(qint64 from, qint64 to) const {
    // A quarter of room on each side, so two holds never share a check.
    return std::none_of(m_busy.cbegin(), m_busy.cend(),
                        [&](const auto& b) { return from < b.second + 900 && b.first < to + 900; });
}

SoakPlan::SoakPlan(const Options& options) : m_options(options), m_random(options.seed) {
    const int days = std::max(2, options.days);
    constexpr qint64 quartersPerDay = 96;
    // The year begins with the first start of the morning.
    const qint64 firstStart = inQuarter(32);
    add(firstStart, Kind::Start);
    reserve(0, firstStart);

    for (int d = 0; d < days - 1; ++d) {
        const qint64 night = inQuarter(d * quartersPerDay + 92 + m_random.between(-4, 2));
        const qint64 morning = inQuarter((d + 1) * quartersPerDay + 28 + m_random.between(0, 4));
        // Once a week the machine is shut down for the night instead: the
        // program ends with the session and the autostart brings it back.
        const bool reboot = d % 7 == 6;
        add(night, reboot ? Kind::Stop : Kind::Sleep);
        add(morning, reboot ? Kind::Start : Kind::Wake);
        reserve(night, morning);
    }

    // Daytime quarters (09:00 to 20:00) of a day, for what happens while the user works.
    const auto daytime = [&](int day) { return day * quartersPerDay + m_random.between(36, 80); };
    const auto hold = [&](int count, int shortest, int longest, Kind kind) {
        for (int placed = 0, tries = 0; placed < count && tries < count * 50; ++tries) {
            const qint64 q = daytime(int(m_random.between(0, days - 1)));
            const qint64 from = inQuarter(q);
            const qint64 to = inQuarter(q + m_random.between(shortest, longest));
            if (from <= firstStart || !clear(from, to))
                continue;
            reserve(from, to);
            add(from, kind, 0);
            add(to, kind, 1);
            ++placed;
        }
    };
    // The network down a few times a week, for one to eight quarters.
    hold(std::max(1, days * 3 / 7), 1, 8, Kind::Network);
    // The server down (refusing connections) for a few quarters, several times.
    hold(std::max(1, days / 60), 2, 5, Kind::Refuse);

    // One-off moments, each in a daytime quarter of its own.
    const auto moment = [&](int firstDay, int lastDay) {
        for (int tries = 0; tries < 500; ++tries) {
            const qint64 at =
                inQuarter(daytime(int(m_random.between(firstDay, std::max(firstDay, lastDay)))));
            if (at > firstStart && clear(at, at + 900)) {
                reserve(at, at + 900);
                return at;
            }
        }
        return qint64(-1);
    };
    for (int i = 0; i < std::max(1, days / 90); ++i)
        if (const qint64 at = moment(0, days - 1); at >= 0) {
            add(at, Kind::Drop);
            add(at + 1, Kind::Arrive, 1); // so that the next check fetches something
        }
    if (const qint64 at = moment(1, days - 2); at >= 0)
        add(at, Kind::Arrive, 1, 1);
    if (const qint64 at = moment(days / 3, days - 2); at >= 0)
        add(at, Kind::NewUids);
    if (const qint64 at = moment(1, std::max(1, days / 3)); at >= 0 && options.burst > 0) {
        add(at, Kind::Arrive, options.burst, 2);
        add(at + 3 * 86400, Kind::DeleteBurst, 2);
    }
    if (options.flood > 0)
        if (const qint64 at = moment(days / 2, days - 3); at >= 0) {
            add(at, Kind::Arrive, options.flood, 3);
            add(at + 2 * 900, Kind::DeleteBurst, 3);
        }

    // Mail at any hour, and old mail deleted by another client once a day.
    for (int d = 0; d < days; ++d) {
        const int count = int(m_random.between(8, 30));
        for (int i = 0; i < count; ++i)
            add(d * 86400 + m_random.between(0, 86399), Kind::Arrive, 1);
        add(d * 86400 + m_random.between(0, 86399), Kind::Delete, int(m_random.between(0, 30)));
    }

    const qint64 end = qint64(days) * 86400;
    m_events.erase(
        std::remove_if(m_events.begin(), m_events.end(), [end](const Event& e) { return e.at >= end; }),
        m_events.end());
    std::stable_sort(m_events.begin(), m_events.end(),
                     [](const Event& x, const Event& y) { return x.at < y.at; });
}
