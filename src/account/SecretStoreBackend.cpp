/*
 * Keeps the key as one entry of the desktop secret store, through QtKeychain jobs. Each call
 * starts a job and returns; the job's finished signal turns its error code into an Answer and
 * hands that to done. Reading and writing use the same service and entry names, so a read finds
 * what a write stored. This object is the context of the connections, so done is not called once
 * it is destroyed.
 */
#include "SecretStoreBackend.h"

#include <qt6keychain/keychain.h>

void SecretStoreBackend::read(Done done) {
    auto* job = new QKeychain::ReadPasswordJob(QString::fromLatin1(ServiceName), this);
    job->setAutoDelete(true);
    job->setKey(QString::fromLatin1(EntryName));
    connect(job, &QKeychain::Job::finished, this, [done = std::move(done)](QKeychain::Job* finished) {
        auto* readJob = static_cast<QKeychain::ReadPasswordJob*>(finished);
        Answer answer;
        switch (readJob->error()) {
        // An entry that exists may still have the wrong length. Damaged lets KeyStore write a new
        // key over it.
        case QKeychain::NoError: {
            QByteArray bytes = readJob->binaryData();
            if (SecretKey::fromBytes(bytes, answer.key)) {
                answer.outcome = Outcome::Ok;
            } else {
                answer.outcome = Outcome::Damaged;
                answer.reason = QStringLiteral("The secret store's entry for Quillmere holds no valid key.");
            }
            wipe(bytes);
            break;
        }
        case QKeychain::EntryNotFound:
            answer.outcome = Outcome::NotFound;
            answer.reason = QStringLiteral("The secret store holds no key for Quillmere.");
            break;
        // Other errors, such as denied access, must not look like NotFound: on Unavailable
        // KeyStore leaves the store alone and turns to the key file.
        default:
            answer.outcome = Outcome::Unavailable;
            answer.reason =
                QStringLiteral("The secret store did not answer (%1).").arg(readJob->errorString());
            break;
        }
        done(answer);
    });
    job->start();
}

void SecretStoreBackend::write(const SecretKey& key, Done done) {
    auto* job = new QKeychain::WritePasswordJob(QString::fromLatin1(ServiceName), this);
    job->setAutoDelete(true);
    job->setKey(QString::fromLatin1(EntryName));
    QByteArray bytes = key.toBytes();
    job->setBinaryData(bytes);
    wipe(bytes);
    // key is captured by value, since the caller's reference may be gone by the time the job
    // finishes.
    connect(job, &QKeychain::Job::finished, this, [done = std::move(done), key](QKeychain::Job* finished) {
        Answer answer;
        if (finished->error() == QKeychain::NoError) {
            answer.outcome = Outcome::Ok;
            answer.key = key;
        } else {
            answer.outcome = Outcome::WriteFailed;
            answer.reason =
                QStringLiteral("The secret store did not take the key (%1).").arg(finished->errorString());
        }
        done(answer);
    });
    job->start();
}
