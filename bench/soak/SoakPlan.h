#pragma once

#include <QByteArray>
#include <QVector>
#include <cstdint>

// A seeded year (or a shorter stretch) of what happens to a mailbox and a
// desktop, as a list of timed events. The same seed and length give the same
// events, so a failing seed replays the same year.
class SoakPlan {
public:
    enum class Kind {
        Arrive,      // count new messages (a: count, b: 1 for the one answered -ERR for a day)
        Delete,      // the other client deletes old mail (a: how many at most)
        DeleteBurst, // the other client deletes the burst (a: burst number)
        Refuse,      // the server refuses connections (a: 0 from now, 1 open again)
        Drop,        // the next fetch is cut off mid-message
        NewUids,     // the server is restored: every unique-id changes, the texts stay
        Sleep,       // logind's PrepareForSleep(true)
        Wake,        // PrepareForSleep(false)
        Network,     // NetworkManager's state (a: 0 down, 1 up again)
        Stop,        // the session ends: the program is sent SIGTERM
        Start,       // the session starts the program with --continuous
    };
    struct Event {
        qint64 at = 0; // seconds since the plan's start
        Kind kind = Kind::Arrive;
        int a = 0;
        int b = 0;
    };

    struct Options {
        std::uint64_t seed = 1;
        int days = 365;
        int initialMails = 300;
        int burst = 500;
        int flood = 0; // messages of the burst that drives the id bound (0: none)
    };

    explicit SoakPlan(const Options& options);

    const Options& options() const { return m_options; }
    const QVector<Event>& events() const { return m_events; }
    static const char* name(Kind kind);

    // A deterministic random source of the plan's own (the standard
    // distributions differ between libraries; this does not).
    class Random {
    public:
        explicit Random(std::uint64_t seed) : m_state(seed ^ 0x9E3779B97F4A7C15ULL) {}
        std::uint64_t next();
        // In [low, high].
        qint64 between(qint64 low, qint64 high) {
            return low + qint64(next() % std::uint64_t(high - low + 1));
        }

    private:
        std::uint64_t m_state;
    };

private:
    void add(qint64 at, Kind kind, int a = 0, int b = 0) { m_events.append(Event{at, kind, a, b}); }
    // A moment inside quarter q, clear of the check minute.
    qint64 inQuarter(qint64 q) { return q * 900 + m_random.between(120, 780); }
    bool clear(qint64 from, qint64 to) const;
    void reserve(qint64 from, qint64 to) { m_busy.append({from, to}); }

    Options m_options;
    Random m_random;
    QVector<Event> m_events;
    QVector<std::pair<qint64, qint64>> m_busy; // held stretches that must not overlap
};
