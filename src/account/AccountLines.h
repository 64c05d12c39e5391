#pragma once

#include <QByteArray>
#include <QList>
#include <optional>
#include <utility>

// account.dat as lines of bytes, and edits of it that keep every byte they do
// not change. A line ends at CR LF, a lone CR or a lone LF (the end of a line
// written on Linux); the end is not part of the line.
namespace AccountLines {

// The longest line read as a value or a setting: the file holds short lines,
// and a huge one (by mistake or on purpose) must not take the memory with it.
inline constexpr qsizetype MaxLineBytes = 4 * 1024;

struct Line {
    qsizetype start = 0; // first byte of the line
    qsizetype end = 0;   // one past its last byte: where its line end begins
    qsizetype next = 0;  // one past its line end (== end for a last line without one)
    QByteArray text(const QByteArray& bytes) const { return bytes.mid(start, end - start); }
};

// Every line, in order. Bytes ending in a line end have no empty line after it.
QList<Line> split(const QByteArray& bytes);

// What to change. Lines given here are written anew, each ended by CR LF;
// every other line keeps its bytes and its own line end.
struct Change {
    // Lines 1 to 3; nullopt keeps the line as the file holds it. Missing lines
    // before one that is written are added empty.
    std::optional<QByteArray> server;
    std::optional<QByteArray> login;
    std::optional<QByteArray> password;
    // Settings after the third line, by name: a value replaces the first line
    // that sets the name (or is added at the end), nullopt removes every line
    // that sets it.
    QList<std::pair<QByteArray, std::optional<QByteArray>>> settings;
};

// The bytes after the change. A value must hold no CR and no LF, and a setting's
// name must be a valid one (AccountSettings::isValidName); the caller checks.
QByteArray apply(const QByteArray& bytes, const Change& change);

} // namespace AccountLines
