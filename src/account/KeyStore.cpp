#include "KeyStore.h"

#include "KeyFileBackend.h"
#include "SecretStoreBackend.h"

#include <QCoreApplication>
#include <QPointer>

using Outcome = KeyBackend::Outcome;

KeyStore& KeyStore::instance() {
    // Owned by the application object, so it goes before the event loop does.
    static QPointer<KeyStore> store;
    if (!store)
        store = new KeyStore(QCoreApplication::instance());
    return *store;
}

KeyStore::KeyStore(QObject* parent)
    : QObject(parent), m_store(std::make_unique<SecretStoreBackend>()),
      m_file(std::make_unique<KeyFileBackend>()) {}

void KeyStore::setBackends(std::unique_ptr<KeyBackend> store, std::unique_ptr<KeyBackend> file) {
    m_store = std::move(store);
    m_file = std::move(file);
    m_storeAnswer = {};
    m_fileAnswer = {};
    m_phase = Phase::Unknown;
}

void KeyStore::withKeys(bool create, std::function<void(const Keys&)> done) {
    m_waiters.push_back({create, std::move(done)});
    QMetaObject::invokeMethod(this, &KeyStore::advance, Qt::QueuedConnection);
}

void KeyStore::forget() {
    if (m_phase != Phase::Known)
        return; // a look-up under way fills the cache again anyway
    m_storeAnswer = {};
    m_fileAnswer = {};
    m_phase = Phase::Unknown;
}

bool KeyStore::haveKey() const {
    return m_storeAnswer.outcome == Outcome::Ok || m_fileAnswer.outcome == Outcome::Ok;
}

KeyStore::Keys KeyStore::currentKeys() const {
    Keys keys;
    if (m_storeAnswer.outcome == Outcome::Ok)
        keys.all.push_back(m_storeAnswer.key);
    if (m_fileAnswer.outcome == Outcome::Ok &&
        !(keys.all.size() == 1 && keys.all.front() == m_fileAnswer.key))
        keys.all.push_back(m_fileAnswer.key);
    if (keys.all.empty()) {
        QStringList why{m_storeAnswer.reason, m_fileAnswer.reason, m_createProblem};
        why.removeAll(QString());
        keys.problem = why.join(QLatin1Char(' '));
    }
    return keys;
}

void KeyStore::advance() {
    if (m_phase == Phase::Reading || m_phase == Phase::Creating)
        return; // the job under way calls back here
    if (m_waiters.empty())
        return;
    if (m_phase == Phase::Unknown) {
        startRead();
        return;
    }
    while (!m_waiters.empty()) {
        if (m_waiters.front().create && !haveKey() && !m_createTried) {
            startCreate();
            return;
        }
        Waiter waiter = std::move(m_waiters.front());
        m_waiters.erase(m_waiters.begin());
        const Keys keys = currentKeys();
        m_createTried = false;
        m_createProblem.clear();
        waiter.done(keys);
    }
    // Only a key found is worth keeping: without one, the next request looks
    // again, since a store may have been unlocked or a key file restored.
    if (!haveKey())
        m_phase = Phase::Unknown;
}

void KeyStore::startRead() {
    m_phase = Phase::Reading;
    m_createTried = false;
    m_createProblem.clear();
    m_store->read([this](const KeyBackend::Answer& store) {
        m_storeAnswer = store;
        // The key file is looked at even when the store has a key: a line
        // sealed while the store was away still needs the file's key to open.
        m_file->read([this](const KeyBackend::Answer& file) {
            m_fileAnswer = file;
            m_phase = Phase::Known;
            advance();
        });
    });
}

void KeyStore::startCreate() {
    m_phase = Phase::Creating;
    m_createTried = true;
    const SecretKey key = SecretKey::generate();
    // A store that answered holds no key, or a useless one: the new key goes
    // there, in place of the useless one.
    const bool storeAnswered =
        m_storeAnswer.outcome == Outcome::NotFound || m_storeAnswer.outcome == Outcome::Damaged;
    if (!storeAnswered) {
        storeInKeyFile(key);
        return;
    }
    m_store->write(key, [this, key](const KeyBackend::Answer& written) {
        if (written.outcome == Outcome::Ok) {
            m_storeAnswer = written;
            created();
            return;
        }
        m_storeAnswer = written;
        storeInKeyFile(key);
    });
}

void KeyStore::storeInKeyFile(const SecretKey& key) {
    switch (m_fileAnswer.outcome) {
    case Outcome::NotFound:
        break;
    case Outcome::Unavailable:
        created(); // the read's reason says why there is no file
        return;
    default:
        // Never replace what is there: it may be the only key to an old line.
        m_createProblem = QStringLiteral("A new key would replace that key file, so none was made.");
        created();
        return;
    }
    m_file->write(key, [this](const KeyBackend::Answer& written) {
        if (written.outcome == Outcome::Ok)
            m_fileAnswer = written;
        else
            m_createProblem = written.reason;
        created();
    });
}

void KeyStore::created() {
    m_phase = Phase::Known;
    advance();
}
