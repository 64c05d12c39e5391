#pragma once

#include <QByteArray>
#include <QString>

// The three values of account.dat, raw bytes as stored.
struct AccountValues {
    QByteArray Server;
    QByteArray Login;
    QByteArray Password;
    bool operator==(const AccountValues&) const = default;
};

// The account file itself: existence, reading and writing of its three lines.
// Line 3 is handled here exactly as stored (plain or protected); turning it
// into the password is AccountStore's job.
namespace AccountFile {

// folder + "/account.dat"
QString path(const QString& folder);
bool exists(const QString& folder);

// Splits file bytes into the three values: a line ends at CR LF or a lone CR,
// a lone LF stays in the value, nothing is trimmed, later lines are ignored,
// missing lines are empty.
AccountValues parse(const QByteArray& bytes);

struct ReadResult {
    enum Status { Ok, Missing, Unreadable };
    Status status = Missing;
    QString reason; // readable cause when Unreadable
    AccountValues values;
};
ReadResult read(const QString& folder);

// Writes the three lines, CR LF each, through a temporary file and an atomic
// rename; the file gets mode 0600. Returns an empty string on success, else a
// readable reason; the old file is then left whole.
QString write(const QString& folder, const AccountValues& lines);

} // namespace AccountFile
