#pragma once

#include "SecretKey.h"

#include <QByteArray>
#include <vector>

// The protected form of line 3: a marker, then base64 of nonce and sealed
// (padded) password. Printable, without CR or LF.
namespace PasswordProtection {

inline constexpr char Marker[] = "{quillmere-sealed}";

// True when the line carries the marker, i.e. it was meant to be protected.
bool looksProtected(const QByteArray& line);

// An empty password stays an empty line.
QByteArray protect(const QByteArray& plain, const SecretKey& key);

enum class Opened {
    Ok,       // plain holds the password
    Damaged,  // marker present but the rest is not a sealed password
    WrongKey, // well formed, but no given key authenticates it
};
// Tries each key in turn.
Opened open(const QByteArray& line, const std::vector<SecretKey>& keys, QByteArray& plain);

} // namespace PasswordProtection
