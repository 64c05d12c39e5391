#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

// The longest gap between ticks of a 10 ms timer since start(): how long the
// event loop, and so the window, was held up at worst.
class StallMeter {
public:
    StallMeter() {
        m_ticker.setInterval(10);
        QObject::connect(&m_ticker, &QTimer::timeout, [this] { tick(); });
    }

    void start() {
        m_clock.start();
        m_last = 0;
        m_longest = 0;
        m_ticker.start();
    }
    void stop() { m_ticker.stop(); }
    // Also call it right after a call that may have held the loop up.
    void tick() {
        const qint64 now = m_clock.elapsed();
        m_longest = std::max(m_longest, now - m_last);
        m_last = now;
    }
    qint64 elapsed() const { return m_clock.elapsed(); }
    qint64 longest() const { return m_longest; }

private:
    QTimer m_ticker;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};
