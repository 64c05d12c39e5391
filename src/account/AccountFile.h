#pragma once

#include "AccountLines.h"
#include "AccountSettings.h"

#include <QByteArray>
#include <QString>

// The three values of account.dat, raw bytes as stored.
struct AccountValues {
    QByteArray Server;
    QByteArray Login;
    QByteArray Password;
    bool operator==(const AccountValues&) const = default;
};

// The account file itself: existence, reading and writing of its three lines
// and of the settings after them. Line 3 is handled here exactly as stored
// (plain or protected); turning it into the password is AccountStore's job.
namespace AccountFile {

// Nothing larger is read: the file holds three short lines, and a huge one
// (by mistake or on purpose) must not take the memory with it.
inline constexpr qsizetype MaxFileBytes = 64 * 1024;
inline constexpr qsizetype MaxLineBytes = AccountLines::MaxLineBytes;

// folder + "/account.dat"
QString path(const QString& folder);
bool exists(const QString& folder);

// Splits file bytes into the three values: a line ends at CR LF, a lone CR or
// a lone LF, nothing is trimmed, later lines are not values, missing lines are
// empty.
AccountValues parse(const QByteArray& bytes);

struct ReadResult {
    enum Status { Ok, Missing, Unreadable };
    Status status = Missing;
    QString reason; // readable cause when Unreadable
    AccountValues values;
    AccountSettings settings; // the lines after the third
};
// A file over MaxFileBytes, or a value over MaxLineBytes, is Unreadable.
// Problems of the setting lines do not make it so: settings.problems() names them.
ReadResult read(const QString& folder);

// Writes the three lines, CR LF each, and after them every byte the file held
// after its third line, unchanged. See update().
QString write(const QString& folder, const AccountValues& lines);

// Changes the file as AccountLines::apply() describes: the lines named in
// change are written anew (CR LF each), every other byte stays as the file
// holds it at this moment. Through a temporary file and an atomic rename; the
// file gets mode 0600. Returns an empty string on success, else a readable
// reason; the old file is then left whole. A file read() refuses is never
// replaced, and nothing is written that read() would refuse (nor a value
// holding CR or LF, nor a setting with an invalid name).
QString update(const QString& folder, const AccountLines::Change& change);

} // namespace AccountFile
