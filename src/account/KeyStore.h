#pragma once

#include "KeyBackend.h"

#include <QObject>
#include <functional>
#include <memory>
#include <vector>

// Finds this user's password key: in the desktop secret store, or, where no
// store answers, in the key file. The keys found are kept in memory after the
// first look-up, so the places are asked once a run.
class KeyStore : public QObject {
    Q_OBJECT
public:
    // The program's store: the secret store first, then the key file.
    static KeyStore& instance();

    // Puts other places in (the secret store's stand-in in tests, a key file
    // elsewhere); what was known is forgotten.
    void setBackends(std::unique_ptr<KeyBackend> store, std::unique_ptr<KeyBackend> file);

    // Every usable key found, the one new lines are sealed with first.
    struct Keys {
        std::vector<SecretKey> all;
        // Why each place gave no key, when none did (for the user).
        QString problem;
    };

    // Runs done once the keys are known, never inside this call. With create
    // set and no key anywhere, a new one is made and stored first; done then
    // gets an empty list only when it could not be stored.
    void withKeys(bool create, std::function<void(const Keys&)> done);

    // Wipes the keys kept in memory; the next request asks the places again.
    void forget();

private:
    explicit KeyStore(QObject* parent);

    void advance();
    void startRead();
    void startCreate();
    void storeInKeyFile(const SecretKey& key);
    void created();
    bool haveKey() const;
    Keys currentKeys() const;

    struct Waiter {
        bool create;
        std::function<void(const Keys&)> done;
    };
    enum class Phase { Unknown, Reading, Known, Creating };
    Phase m_phase = Phase::Unknown;
    std::vector<Waiter> m_waiters;

    std::unique_ptr<KeyBackend> m_store;
    std::unique_ptr<KeyBackend> m_file;
    KeyBackend::Answer m_storeAnswer;
    KeyBackend::Answer m_fileAnswer;
    bool m_createTried = false;
    QString m_createProblem;
};
