#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <optional>

// The optional settings after the third line of account.dat, one name=value a
// line. Copies of the program that read three lines only pass over them.
// A name is a letter followed by letters, digits, '_', '-' or '.'; the value is
// everything after the first '=', exactly as written. Empty lines (or lines of
// spaces and tabs) are passed over, and so are names this program does not use;
// anything else is a problem, named by its line number (never by its text,
// which may hold a secret).
class AccountSettings {
public:
    // The names this program reads.
    static constexpr char CaFile[] = "cafile";
    static constexpr char Authorize[] = "authorize";
    static constexpr char Token[] = "token";
    static constexpr char ClientId[] = "client_id";
    static constexpr char Scope[] = "scope";
    // "allow": a password may go in the clear to a server without TLS.
    static constexpr char Cleartext[] = "cleartext";

    static constexpr qsizetype MaxNameBytes = 64;
    // Problems one box lists at most; the rest are counted.
    static constexpr int MaxShownProblems = 5;

    struct Setting {
        QByteArray name;
        QByteArray value;
        int line = 0; // in the file, from 1
    };
    struct Problem {
        int line = 0;
        // Completes "Line N of FILE ", e.g. "is not a setting of the form name=value."
        QString what;
    };

    // The settings of a whole account.dat: its lines from the fourth on.
    static AccountSettings parse(const QByteArray& fileBytes);

    // The first line that sets name, or nullptr.
    const Setting* find(QByteArrayView name) const;
    // Its value, or nullopt when no line sets name.
    std::optional<QByteArray> value(QByteArrayView name) const;
    // Every well-formed line, names unknown here included, in file order.
    const QList<Setting>& all() const { return m_settings; }
    const QList<Problem>& problems() const { return m_problems; }
    // One line per problem, "Line 5 of FILE is ...", the first MaxShownProblems
    // and a count of the others; empty when there is none.
    QString describeProblems(const QString& file) const;

    static bool isValidName(QByteArrayView name);
    // The name a line sets when it is a well-formed setting line.
    static std::optional<QByteArray> nameOf(QByteArrayView line);

private:
    QList<Setting> m_settings;
    QList<Problem> m_problems;
};
