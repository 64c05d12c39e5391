/*
 * Saves and loads a refresh token for a server and login, trying the desktop's secret store first
 * and a sealed file second. The store's outcome arrives in a callback, which either answers done
 * directly or goes on to saveSealed or loadSealed; these get their keys from KeyStore, again
 * through a callback. The server and login must be given with the same bytes each time, since the
 * entry's and the file's names are made from them as they stand.
 */
#include "signin/RefreshTokenStore.h"

#include "account/KeyFileBackend.h"
#include "account/KeyStore.h"
#include "account/PasswordProtection.h"
#include "account/SecretStoreBackend.h"
#include "platform/PrivateFile.h"
#include "platform/Wipe.h"

#include "account/SecretStore.h"
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

namespace {

QString what() {
    return QStringLiteral("The sealed sign-in file");
}

// Refresh tokens are a few kilobytes at most.
constexpr qsizetype MaxSealedBytes = 64 * 1024;

// Queues done on context's event loop, so that it runs after the caller has returned, and not at
// all if context is destroyed first. It is used for results without a token; the queued copy is
// not wiped.
void later(QObject* context, RefreshTokenStore::Done done, RefreshTokenStore::Result result) {
    QMetaObject::invokeMethod(
        context, [done = std::move(done), result = std::move(result)] { done(result); },
        Qt::QueuedConnection);
}

void saveSealed(const QByteArray& server, const QByteArray& login, const QByteArray& token, QObject* context,
                RefreshTokenStore::Done done, const QString& storeProblem) {
    // The guard turns null when context is destroyed, so keys that arrive after that end the
    // callback before done is reached.
    QPointer<QObject> guard(context);
    KeyStore::instance().withKeys(true, [=](const KeyStore::Keys& keys) {
        if (!guard)
            return;
        RefreshTokenStore::Result result;
        const QString path = RefreshTokenStore::sealedPath(server, login);
        if (keys.all.empty() || path.isEmpty()) {
            result.problem = storeProblem + QLatin1Char(' ') + keys.problem;
            done(result);
            return;
        }
        // Seals with the first key, while loadSealed passes the whole list to open. A key must
        // therefore stay in that list for as long as files sealed with it are to be read.
        QByteArray line = PasswordProtection::protect(token, keys.all.front());
        result.problem = PrivateFile::makeFolder(QFileInfo(path).absolutePath());
        if (result.problem.isEmpty()) {
            QFile::remove(path);
            result.problem = PrivateFile::createNewWhole(path, what(), line);
        }
        result.ok = result.problem.isEmpty();
        done(result);
    });
}

void loadSealed(const QByteArray& server, const QByteArray& login, QObject* context,
                RefreshTokenStore::Done done) {
    RefreshTokenStore::Result result;
    const QString path = RefreshTokenStore::sealedPath(server, login);
    PrivateFile::Read file = PrivateFile::read(path, what(), MaxSealedBytes);
    if (path.isEmpty() || file.outcome == PrivateFile::Read::Absent) {
        // No path or no file is a success with an empty token, settled before any key is asked
        // for. A caller must look at the token too, not just at ok.
        result.ok = true; // nothing kept: the caller asks for a sign-in
        later(context, std::move(done), result);
        return;
    }
    if (file.outcome != PrivateFile::Read::Ok) {
        result.problem = file.reason;
        later(context, std::move(done), result);
        return;
    }
    QPointer<QObject> guard(context);
    KeyStore::instance().withKeys(false, [=, line = file.bytes](const KeyStore::Keys& keys) {
        if (!guard)
            return;
        RefreshTokenStore::Result opened;
        if (PasswordProtection::open(line, keys.all, opened.token) == PasswordProtection::Opened::Ok)
            opened.ok = true;
        else
            opened.problem = QStringLiteral("%1 %2 cannot be opened with this user's key.").arg(what(), path);
        done(opened);
        // done was given a reference to a local Result whose token is wiped here, so it must take
        // what it needs before it returns.
        wipe(opened.token);
    });
}

} // namespace

QString RefreshTokenStore::entryName(const QByteArray& server, const QByteArray& login) {
    return QStringLiteral("oauth2-refresh:%1@%2")
        .arg(QString::fromLocal8Bit(login), QString::fromLocal8Bit(server));
}

// The line feed keeps pairs apart: without it, "ab" with "c" would hash the same as "a" with "bc".
// The first 24 of the 64 hex digits (96 bits) go into the file name. A change to either would
// leave existing files unfound.
QString RefreshTokenStore::sealedPath(const QByteArray& server, const QByteArray& login) {
    const QString keyFile = KeyFileBackend::defaultPath();
    if (keyFile.isEmpty())
        return QString();
    // The name hides nothing secret; hashing only keeps odd bytes out of it.
    const QByteArray id =
        QCryptographicHash::hash(server + '\n' + login, QCryptographicHash::Sha256).toHex().left(24);
    return QFileInfo(keyFile).absolutePath() +
           QStringLiteral("/oauth2-%1.sealed").arg(QString::fromLatin1(id));
}

void RefreshTokenStore::save(const QByteArray& server, const QByteArray& login, const QByteArray& token,
                             QObject* context, Done done) {
    SecretStore::write(
        QString::fromLatin1(SecretStoreBackend::ServiceName), entryName(server, login), token, context,
        [=](int outcome, const QString& problem) {
            if (outcome == SecretStore::Outcome::Ok) {
                // A copy sealed when no store answered would only go stale.
                const QString path = sealedPath(server, login);
                if (!path.isEmpty())
                    QFile::remove(path);
                done(Result{true, {}, {}});
                return;
            }
            saveSealed(server, login, token, context, done,
                       QStringLiteral("The secret store did not take the sign-in (%1).").arg(problem));
        });
}

void RefreshTokenStore::load(const QByteArray& server, const QByteArray& login, QObject* context, Done done) {
    SecretStore::read(QString::fromLatin1(SecretStoreBackend::ServiceName), entryName(server, login), context,
                      [=](int outcome, const QString&, const QByteArray& data) {
                          if (outcome == SecretStore::Outcome::Ok) {
                              Result result{true, data, {}};
                              done(result);
                              wipe(result.token);
                              return;
                          }
                          // Any outcome but Ok leads to the file, and the store's own problem text
                          // is dropped, so a failure reported from here speaks of the file or its
                          // key.
                          loadSealed(server, login, context, done);
                      });
}
