#pragma once

#include "AccountFile.h"

#include <QObject>
#include <QString>
#include <functional>

// Reads and writes the account with its password protected for this user.
// Both calls return at once; the callback runs later from the event loop
// (never inside the call), and not at all once `context` is destroyed.
namespace AccountStore {

struct Loaded {
    AccountFile::ReadResult file; // values.Password is the plain password when status is Ok
    QString passwordError;        // non-empty when line 3 looked protected but could not be opened
};

void load(const QString& folder, QObject* context, std::function<void(const Loaded&)> done);

// Protects the password (an empty password is written as an empty line) and
// writes the three lines; the lines after them stay as the file holds them.
// error is empty on success.
void save(const QString& folder, const AccountValues& plain, QObject* context,
          std::function<void(const QString& error)> done);

// Changes only what change names (AccountFile::update); change.password, when
// given, is the plain password and is protected as save() does.
void update(const QString& folder, const AccountLines::Change& change, QObject* context,
            std::function<void(const QString& error)> done);

} // namespace AccountStore
