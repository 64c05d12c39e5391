/*
 * Translates between a SecretKey and the raw bytes of one secret-store entry, under the same
 * service and entry name in both directions. Results reach done as an Answer: an outcome with the
 * key on success, or with a sentence for the user otherwise. The backend passes itself as the
 * context, so a request still open when it is destroyed gives no answer.
 */
#include "SecretStoreBackend.h"

#include "account/SecretStore.h"

void SecretStoreBackend::read(Done done) {
    SecretStore::read(QString::fromLatin1(ServiceName), QString::fromLatin1(EntryName), this,
                      [done = std::move(done)](int outcome, const QString& problem, const QByteArray& data) {
                          Answer answer;
                          // NotFound means that the store answered and has no entry; Unavailable
                          // leaves open whether a key exists. An outcome number not listed here
                          // counts as Unavailable.
                          switch (outcome) {
                          case SecretStore::Outcome::Ok: {
                              QByteArray bytes = data;
                              // Only exactly SecretKey::Size bytes make a key. An entry of 31
                              // bytes, or an empty one, is therefore Damaged and not NotFound:
                              // something is stored there.
                              if (SecretKey::fromBytes(bytes, answer.key)) {
                                  answer.outcome = Outcome::Ok;
                              } else {
                                  answer.outcome = Outcome::Damaged;
                                  answer.reason = QStringLiteral(
                                      "The secret store's entry for Quillmere holds no valid key.");
                              }
                              wipe(bytes);
                              break;
                          }
                          case SecretStore::Outcome::NotFound:
                              answer.outcome = Outcome::NotFound;
                              answer.reason = QStringLiteral("The secret store holds no key for Quillmere.");
                              break;
                          default:
                              answer.outcome = Outcome::Unavailable;
                              answer.reason =
                                  QStringLiteral("The secret store did not answer (%1).").arg(problem);
                              break;
                          }
                          done(answer);
                      });
}

void SecretStoreBackend::write(const SecretKey& key, Done done) {
    QByteArray bytes = key.toBytes();
    // The callback holds its own copy of the key, since the caller's may be gone when the store
    // answers; on success that copy goes back in the answer.
    SecretStore::write(QString::fromLatin1(ServiceName), QString::fromLatin1(EntryName), bytes, this,
                       [done = std::move(done), key](int outcome, const QString& problem) {
                           Answer answer;
                           if (outcome == SecretStore::Outcome::Ok) {
                               answer.outcome = Outcome::Ok;
                               answer.key = key;
                           } else {
                               answer.outcome = Outcome::WriteFailed;
                               answer.reason =
                                   QStringLiteral("The secret store did not take the key (%1).").arg(problem);
                           }
                           done(answer);
                       });
    wipe(bytes);
}
