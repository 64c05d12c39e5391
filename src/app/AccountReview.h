#pragma once

#include "account/AccountStore.h"
#include "common/MessageBox.h"

#include <QString>

// What the main window makes of the account it loaded: the box to show when
// something is wrong (the checker uses the account's CA certificates itself).
struct AccountReview {
    QString warning; // the whole text of the box; empty when nothing is wrong
    MessageBox::Icon icon = MessageBox::Icon::None;

    static AccountReview of(const AccountStore::Loaded& loaded, const QString& folder);

    // "The login (line 2) of FILE is empty." for every empty value; empty when none is.
    static QString emptyValues(const AccountValues& values, const QString& file);
};
