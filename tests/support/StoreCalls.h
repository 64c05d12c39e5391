#pragma once

#include "account/AccountStore.h"

#include <QTest>
#include <optional>

// AccountStore's calls, waited for; empty when no answer came in time. For
// tests that link quillmere_account.
inline std::optional<AccountStore::Loaded> loadNow(const QString& folder, int patienceMs = 15000) {
    std::optional<AccountStore::Loaded> got;
    QObject context;
    AccountStore::load(folder, &context, [&](const AccountStore::Loaded& loaded) { got = loaded; });
    (void)QTest::qWaitFor([&] { return got.has_value(); }, patienceMs);
    return got;
}

// AccountStore::update, or save when change names the three lines alone.
inline std::optional<QString> updateNow(const QString& folder, const AccountLines::Change& change,
                                        int patienceMs = 15000) {
    std::optional<QString> got;
    QObject context;
    AccountStore::update(folder, change, &context, [&](const QString& error) { got = error; });
    (void)QTest::qWaitFor([&] { return got.has_value(); }, patienceMs);
    return got;
}

inline std::optional<QString> saveNow(const QString& folder, const AccountValues& values,
                                      int patienceMs = 15000) {
    return updateNow(
        folder, {.server = values.Server, .login = values.Login, .password = values.Password, .settings = {}},
        patienceMs);
}
