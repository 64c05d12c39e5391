#pragma once

#include "account/AccountStore.h"
#include "common/MessageBox.h"

#include <QList>
#include <QSslCertificate>
#include <QString>

// What the main window makes of the account it loaded, besides its three
// values: the box to show when something is wrong, and the extra CA
// certificates of its cafile= line.
struct AccountReview {
    static constexpr char AccountError[] = "Error on Account data file. Correct it!";

    QString warning; // the whole text of the box; empty when nothing is wrong
    MessageBox::Icon icon = MessageBox::Icon::Exclamation;
    QList<QSslCertificate> caCertificates;

    static AccountReview of(const AccountStore::Loaded& loaded, const QString& folder);

    // "The login (line 2) of FILE is empty." for every empty value; empty when none is.
    static QString emptyValues(const AccountValues& values, const QString& file);
};
