#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <chrono>
#include <deque>
#include <functional>
#include <utility>

// When a check is given up as too slow.
struct Pop3Timeouts {
    // No byte at all for this long (connect and handshake included).
    std::chrono::milliseconds stall = std::chrono::seconds(60);
    // A one-line answer not complete this long after its command (the
    // greeting: after the connection began; a TLS handshake likewise).
    std::chrono::milliseconds answer = std::chrono::seconds(60);
    // A multi-line answer bringing less than paceBytes in any span this long.
    std::chrono::milliseconds paceWindow = std::chrono::seconds(60);
    qint64 paceBytes = 1024;
};

// Watches a running check for slowness and says why it is given up: no byte
// for the stall time, a one-line answer late, a multi-line one too slow.
class AnswerWatch {
public:
    AnswerWatch(const Pop3Timeouts& timeouts, std::function<void(const QString&)> giveUp);

    // Bytes came (or the connection or a handshake moved on): the stall is timed afresh.
    void alive();
    // A command went out (or the connection or a handshake began): its answer
    // is timed from now, a one-line answer by its deadline, a multi-line one by pace.
    void awaitAnswer(bool multiLine);
    // Bytes of the answer awaited came.
    void tookBytes(qint64 count);
    void stop();

private:
    void onSlow();

    Pop3Timeouts m_timeouts;
    std::function<void(const QString&)> m_giveUp;
    QTimer m_stall;
    // The answer awaited: its deadline, or for a multi-line one the time the
    // pace falls short unless more comes.
    QTimer m_progress;
    bool m_paced = false;
    QElapsedTimer m_clock;
    qint64 m_answerStart = 0; // ms on m_clock
    // The latest arrivals of the answer (ms, bytes), only as many as make paceBytes.
    std::deque<std::pair<qint64, qint64>> m_recent;
    qint64 m_recentBytes = 0;
};
