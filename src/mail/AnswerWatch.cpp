/*
 * Limits the wait for a server's answer with two single-shot timers and reports an expiry through
 * the giveUp callback. alive() restarts the limit on silence; the other timer gives a one-line
 * answer a fixed time, or moves on with the bytes of a multi-line one. awaitAnswer() must come
 * before an answer's tookBytes() calls, as it sets the mode and clears the counts. An expiry
 * leaves the other timer running until stop().
 */
#include "mail/AnswerWatch.h"

#include <algorithm>

namespace {

QString span(std::chrono::milliseconds time) {
    const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(time).count();
    return seconds >= 1 ? QStringLiteral("%1 seconds").arg(seconds)
                        : QStringLiteral("%1 ms").arg(qint64(time.count()));
}

} // namespace

AnswerWatch::AnswerWatch(const Pop3Timeouts& timeouts, std::function<void(const QString&)> giveUp)
    : m_timeouts(timeouts), m_giveUp(std::move(giveUp)) {
    m_stall.setSingleShot(true);
    QObject::connect(&m_stall, &QTimer::timeout, &m_stall, [this]() {
        m_giveUp(QStringLiteral("The server sent nothing for %1; the check was given up.")
                     .arg(span(m_timeouts.stall)));
    });
    m_progress.setSingleShot(true);
    m_progress.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_progress, &QTimer::timeout, &m_progress, [this]() { onSlow(); });
    m_clock.start();
}

void AnswerWatch::alive() {
    m_stall.start(m_timeouts.stall);
}

void AnswerWatch::stop() {
    m_stall.stop();
    m_progress.stop();
}

void AnswerWatch::awaitAnswer(bool multiLine) {
    m_paced = multiLine;
    m_answerStart = m_clock.elapsed();
    m_recent.clear();
    m_recentBytes = 0;
    m_progress.start(m_paced ? m_timeouts.paceWindow : m_timeouts.answer);
}

// The pace falls short once the oldest arrival still needed to make paceBytes
// (or the command, before they are made) is paceWindow old.
void AnswerWatch::tookBytes(qint64 count) {
    // A one-line answer keeps its fixed limit, however many bytes trickle in.
    if (!m_paced || count <= 0)
        return;
    const qint64 now = m_clock.elapsed();
    m_recent.emplace_back(now, count);
    m_recentBytes += count;
    // Drops arrivals that the newer ones can do without. With paceBytes 1000 and 600 bytes each at
    // 0, 100 and 200 ms, the first is dropped (1200 remain) and the second stays, so the window
    // counts from 100 ms.
    while (m_recentBytes - m_recent.front().second >= m_timeouts.paceBytes) {
        m_recentBytes -= m_recent.front().second;
        m_recent.pop_front();
    }
    const qint64 from = m_recentBytes >= m_timeouts.paceBytes ? m_recent.front().first : m_answerStart;
    const qint64 window = m_timeouts.paceWindow.count();
    // The arrival may already be older than the window; 0 then fires the timer at the next turn of
    // the event loop.
    m_progress.start(std::chrono::milliseconds(std::max<qint64>(0, from + window - now)));
}

void AnswerWatch::onSlow() {
    m_giveUp(m_paced ? QStringLiteral("The server was too slow: less than %1 bytes of its answer came in %2; "
                                      "the check was given up.")
                           .arg(m_timeouts.paceBytes)
                           .arg(span(m_timeouts.paceWindow))
                     : QStringLiteral("The server was too slow: its answer was not complete within %1; the "
                                      "check was given up.")
                           .arg(span(m_timeouts.answer)));
}
