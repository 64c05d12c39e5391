/*
 * Turns a password into one printable line and back. protect pads the plain bytes, seals them with
 * libsodium's secretbox under a fresh random nonce, and writes the marker followed by base64 of
 * nonce, authentication tag and ciphertext. open checks marker, encoding and length before it
 * tries a key, so a malformed line is told apart from one sealed with another key. Both wipe their
 * padded copy of the password.
 */
#include "PasswordProtection.h"

#include <sodium.h>

namespace {

// Padding to whole blocks keeps the line from telling the password's length.
constexpr std::size_t PadBlock = 64;

qsizetype markerLength() {
    // sizeof counts the array's terminating zero, hence the minus one.
    return qsizetype(sizeof(PasswordProtection::Marker) - 1);
}

} // namespace

namespace PasswordProtection {

bool looksProtected(const QByteArray& line) {
    return line.startsWith(Marker);
}

QByteArray protect(const QByteArray& plain, const SecretKey& key) {
    if (plain.isEmpty())
        return QByteArray();
    ensureSodium();

    const std::size_t plainSize = std::size_t(plain.size());
    // sodium_pad adds at least one byte, so a full block grows by another: 10 bytes take 64, but
    // 64 bytes take 128.
    const std::size_t room = (plainSize / PadBlock + 1) * PadBlock;
    QByteArray padded(qsizetype(room), '\0');
    std::copy(plain.cbegin(), plain.cend(), padded.begin());
    std::size_t paddedSize = 0;
    sodium_pad(&paddedSize, reinterpret_cast<unsigned char*>(padded.data()), plainSize, PadBlock, room);

    QByteArray sealed(qsizetype(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + paddedSize), '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    randombytes_buf(out, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(padded.constData()), paddedSize, out,
                          key.data());
    wipe(padded);
    return QByteArray(Marker) + sealed.toBase64();
}

Opened open(const QByteArray& line, const std::vector<SecretKey>& keys, QByteArray& plain) {
    plain.clear();
    if (!looksProtected(line))
        return Opened::Damaged;
    const auto decoded =
        QByteArray::fromBase64Encoding(line.mid(markerLength()), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return Opened::Damaged;
    const QByteArray& sealed = *decoded;
    const qsizetype overhead = qsizetype(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES);
    // The shortest sealed form is 24 bytes of nonce, 16 of tag and one block of 64, 104 in all;
    // the next valid size is 168.
    if (sealed.size() < overhead + qsizetype(PadBlock) ||
        (sealed.size() - overhead) % qsizetype(PadBlock) != 0)
        return Opened::Damaged;
    ensureSodium();

    const auto* in = reinterpret_cast<const unsigned char*>(sealed.constData());
    const std::size_t boxSize = std::size_t(sealed.size()) - crypto_secretbox_NONCEBYTES;
    QByteArray padded(qsizetype(boxSize - crypto_secretbox_MACBYTES), '\0');
    for (const SecretKey& key : keys) {
        if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(padded.data()),
                                       in + crypto_secretbox_NONCEBYTES, boxSize, in, key.data()) != 0)
            continue;
        std::size_t plainSize = 0;
        // The key has already authenticated the box, so bad padding means a damaged line and
        // trying further keys would be pointless.
        if (sodium_unpad(&plainSize, reinterpret_cast<const unsigned char*>(padded.constData()),
                         std::size_t(padded.size()), PadBlock) != 0) {
            wipe(padded);
            return Opened::Damaged;
        }
        plain = padded.left(qsizetype(plainSize));
        wipe(padded);
        return Opened::Ok;
    }
    // Reached when each key failed authentication, and also when keys is empty.
    wipe(padded);
    return Opened::WrongKey;
}

} // namespace PasswordProtection
