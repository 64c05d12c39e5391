/*
 * Makes, copies, compares and erases the fixed-size secretbox key, using libsodium for randomness,
 * for comparison in constant time and for wiping.
 */
#include "SecretKey.h"

#include <sodium.h>

static_assert(SecretKey::Size == crypto_secretbox_KEYBYTES);

bool ensureSodium() {
    // The local static runs sodium_init once, even with several threads calling. It returns 1 when
    // the library was already set up, which counts as ready, and -1 on failure.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

SecretKey::SecretKey() {
    m_bytes.fill(0);
}

SecretKey::SecretKey(const SecretKey& other) : m_bytes(other.m_bytes) {}

SecretKey& SecretKey::operator=(const SecretKey& other) {
    m_bytes = other.m_bytes;
    return *this;
}

SecretKey::~SecretKey() {
    // A plain fill just before destruction could be optimised away; sodium_memzero is not.
    sodium_memzero(m_bytes.data(), m_bytes.size());
}

SecretKey SecretKey::generate() {
    ensureSodium();
    SecretKey key;
    crypto_secretbox_keygen(key.m_bytes.data());
    return key;
}

// On a wrong length key keeps its former value.
bool SecretKey::fromBytes(const QByteArray& bytes, SecretKey& key) {
    if (bytes.size() != qsizetype(Size))
        return false;
    std::copy(bytes.cbegin(), bytes.cend(), key.m_bytes.begin());
    return true;
}

QByteArray SecretKey::toBytes() const {
    return QByteArray(reinterpret_cast<const char*>(m_bytes.data()), qsizetype(Size));
}

bool SecretKey::operator==(const SecretKey& other) const {
    return sodium_memcmp(m_bytes.data(), other.m_bytes.data(), Size) == 0;
}
