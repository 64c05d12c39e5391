#pragma once

#include "platform/Wipe.h"

#include <QByteArray>
#include <array>
#include <cstddef>

// The per-user key that protects the password. Its bytes are wiped when it
// goes away, so copies do not linger in freed memory.
class SecretKey {
public:
    static constexpr std::size_t Size = 32;

    SecretKey();
    SecretKey(const SecretKey& other);
    SecretKey& operator=(const SecretKey& other);
    ~SecretKey();

    // A fresh key from the system's random source.
    static SecretKey generate();
    // False when bytes is not exactly Size long.
    static bool fromBytes(const QByteArray& bytes, SecretKey& key);

    const unsigned char* data() const { return m_bytes.data(); }
    // A copy for handing to a store; the caller wipes it.
    QByteArray toBytes() const;
    bool operator==(const SecretKey& other) const;

private:
    std::array<unsigned char, Size> m_bytes;
};

// libsodium must be set up once before its first use; false if it cannot be.
bool ensureSodium();
