/*
 * Wraps QtKeychain jobs in the two functions of the SecretStoreModuleApi table. Each request
 * creates one job, connects its finished signal and starts it; the signal later turns QtKeychain's
 * error into an outcome for done. A job deletes itself after finishing, and as a child of context
 * it goes unanswered when context is destroyed first.
 */
#include "account/SecretStoreModule.h"

#include <qt6keychain/keychain.h>

namespace {

void readEntry(const QString& service, const QString& key, QObject* context,
               SecretStoreModuleApi::ReadDone done) {
    auto* job = new QKeychain::ReadPasswordJob(service, context);
    job->setAutoDelete(true);
    job->setKey(key);
    QObject::connect(job, &QKeychain::Job::finished, context,
                     [done = std::move(done)](QKeychain::Job* finished) {
                         // The signal carries the base type; the cast holds because this callback
                         // is connected only to the ReadPasswordJob made above.
                         auto* read = static_cast<QKeychain::ReadPasswordJob*>(finished);
                         switch (read->error()) {
                         case QKeychain::NoError:
                             done(SecretStoreModuleApi::Ok, QString(), read->binaryData());
                             return;
                         case QKeychain::EntryNotFound:
                             done(SecretStoreModuleApi::NotFound, QString(), QByteArray());
                             return;
                         // A locked store or refused access ends here with its error text, so the
                         // caller does not take it for a store without the entry.
                         default:
                             done(SecretStoreModuleApi::Failed, read->errorString(), QByteArray());
                             return;
                         }
                     });
    job->start();
}

void writeEntry(const QString& service, const QString& key, const QByteArray& data, QObject* context,
                SecretStoreModuleApi::WriteDone done) {
    auto* job = new QKeychain::WritePasswordJob(service, context);
    job->setAutoDelete(true);
    job->setKey(key);
    // Binary on both sides, matching binaryData() in readEntry: the bytes need not be valid text.
    job->setBinaryData(data);
    QObject::connect(job, &QKeychain::Job::finished, context,
                     [done = std::move(done)](QKeychain::Job* finished) {
                         if (finished->error() == QKeychain::NoError)
                             done(SecretStoreModuleApi::Ok, QString());
                         else
                             done(SecretStoreModuleApi::Failed, finished->errorString());
                     });
    job->start();
}

} // namespace

extern "C" Q_DECL_EXPORT const SecretStoreModuleApi* quillmere_secretstore_module() {
    // Static, so that the returned pointer stays valid after the call. The values follow the
    // member order: version, read, write.
    static const SecretStoreModuleApi api{SecretStoreModuleApi::CurrentVersion, &readEntry, &writeEntry};
    return &api;
}
