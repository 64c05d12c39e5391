#pragma once

#include <QByteArray>

// Zeroes the bytes (as libsodium does, so the compiler keeps it) and empties
// the array. A copy still shared with another array is detached first and
// only this one is wiped.
void wipe(QByteArray& bytes);

// Wipes the array when the scope ends, however it ends.
class WipeOnExit {
public:
    explicit WipeOnExit(QByteArray& bytes) : m_bytes(bytes) {}
    ~WipeOnExit() { wipe(m_bytes); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    QByteArray& m_bytes;
};
