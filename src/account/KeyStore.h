#pragma once

#include "SecretKey.h"

#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace QKeychain {
class Job;
}

// Finds this user's password key: in the desktop secret store, or, where no
// store answers, in a key file only the user can read. The keys found are
// kept in memory after the first look-up, so the store is asked once a run.
class KeyStore : public QObject {
    Q_OBJECT
public:
    static constexpr const char* ServiceName = "Quillmere";
    static constexpr const char* EntryName = "account-key";

    static KeyStore& instance();

    // Every usable key found, the one new lines are sealed with first.
    struct Keys {
        std::vector<SecretKey> all;
        // Why a place gave no key, when it did not (for the user).
        QString problem;
    };

    // Runs done from the event loop once the keys are known. With create set
    // and no key anywhere, a new one is made and stored first; done then gets
    // an empty list only when it could not be stored.
    void withKeys(bool create, std::function<void(const Keys&)> done);

    // Wipes the keys kept in memory; the next request asks the stores again.
    void forget();

    // Where the key lives when no secret store answers.
    static QString keyFilePath();

private:
    explicit KeyStore(QObject* parent);

    struct Waiter {
        bool create;
        std::function<void(const Keys&)> done;
    };

    void advance();
    void startRead();
    void readFinished(QKeychain::Job* job);
    void readKeyFile();
    void startCreate();
    void writeFinished(QKeychain::Job* job, const SecretKey& key);
    void storeInKeyFile(const SecretKey& key);
    Keys currentKeys() const;

    enum class Phase { Unknown, Reading, Known, Creating };
    Phase m_phase = Phase::Unknown;
    std::vector<Waiter> m_waiters;

    bool m_storeAnswered = false;
    QString m_storeProblem;
    std::optional<SecretKey> m_storeKey;
    QString m_fileProblem;
    bool m_fileInTheWay = false; // a key file exists but holds no usable key
    std::optional<SecretKey> m_fileKey;
    QString m_createProblem;
};
