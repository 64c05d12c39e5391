#pragma once

// "Nothing more happens" is shown after a fact, never after a while: wait for
// the end marker (the server saw QUIT, the socket closed, a spy reached its
// count), run what the event loop holds by then, and only then assert that
// nothing else came.
#include <QCoreApplication>
#include <QTest>

#include <functional>

namespace Settle {

// How long an end marker may take; it is a fact that comes, so this is only
// the limit of a test that would otherwise hang.
inline constexpr int MarkerTimeoutMs = 20000;
// The same for a fact of another program (started, its window mapped, a line
// on its standard error): a machine under a parallel build can take many
// seconds to start a Qt program, so the limit is far past that.
inline constexpr int ProgramTimeoutMs = 90000;

// Runs the events posted so far and those they post in turn, a few rounds
// deep, and what the sockets have ready.
inline void drain() {
    for (int round = 0; round < 8; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

// Waits for marker, then drains; false when the marker never came.
[[nodiscard]] inline bool after(const std::function<bool()>& marker) {
    if (!QTest::qWaitFor(marker, MarkerTimeoutMs))
        return false;
    drain();
    return true;
}

} // namespace Settle

// QVERIFY(check) once marker holds and what it set going has run out.
#define QVERIFY_SETTLED(marker, check)                                                                       \
    do {                                                                                                     \
        QVERIFY2(Settle::after([&] { return bool(marker); }), "never came: " #marker);                       \
        QVERIFY(check);                                                                                      \
    } while (false)

// QCOMPARE(actual, expected) once marker holds and what it set going has run out.
#define QCOMPARE_SETTLED(marker, actual, expected)                                                           \
    do {                                                                                                     \
        QVERIFY2(Settle::after([&] { return bool(marker); }), "never came: " #marker);                       \
        QCOMPARE(actual, expected);                                                                          \
    } while (false)
