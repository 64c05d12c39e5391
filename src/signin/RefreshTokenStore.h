#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>

// Where an account's OAuth2 refresh token is kept: in the desktop's secret
// store (through QtKeychain) under the server and login, or, where no store
// answers, sealed with the account key in a file of mode 0600 beside the key
// file. Never in account.dat.
namespace RefreshTokenStore {

struct Result {
    bool ok = false;
    QByteArray token; // load: the token; empty when none is kept
    QString problem;  // for the user when not ok
};
using Done = std::function<void(const Result&)>;

// done runs later, in context's thread; never when context is gone.
void save(const QByteArray& server, const QByteArray& login, const QByteArray& token, QObject* context,
          Done done);
void load(const QByteArray& server, const QByteArray& login, QObject* context, Done done);

// The secret store's entry name, and the sealed file's path (empty without
// a config folder), for one account.
QString entryName(const QByteArray& server, const QByteArray& login);
QString sealedPath(const QByteArray& server, const QByteArray& login);

} // namespace RefreshTokenStore
