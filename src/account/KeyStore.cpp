#include "KeyStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>
#include <qt6keychain/keychain.h>
#include <sodium.h>

namespace {

void wipe(QByteArray& bytes) {
    if (!bytes.isEmpty())
        sodium_memzero(bytes.data(), std::size_t(bytes.size()));
    bytes.clear();
}

constexpr QFileDevice::Permissions OwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

} // namespace

KeyStore& KeyStore::instance() {
    // Owned by the application object, so it goes before the event loop does.
    static QPointer<KeyStore> store;
    if (!store)
        store = new KeyStore(QCoreApplication::instance());
    return *store;
}

KeyStore::KeyStore(QObject* parent) : QObject(parent) {}

QString KeyStore::keyFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/quillmere/account.key");
}

void KeyStore::withKeys(bool create, std::function<void(const Keys&)> done) {
    m_waiters.push_back({create, std::move(done)});
    QMetaObject::invokeMethod(this, &KeyStore::advance, Qt::QueuedConnection);
}

void KeyStore::forget() {
    if (m_phase != Phase::Known)
        return; // a look-up under way fills the cache again anyway
    m_storeKey.reset();
    m_fileKey.reset();
    m_phase = Phase::Unknown;
}

KeyStore::Keys KeyStore::currentKeys() const {
    Keys keys;
    if (m_storeKey)
        keys.all.push_back(*m_storeKey);
    if (m_fileKey && !(m_storeKey && *m_storeKey == *m_fileKey))
        keys.all.push_back(*m_fileKey);
    if (keys.all.empty()) {
        QStringList why;
        if (!m_storeAnswered)
            why << QStringLiteral("The secret store did not answer (%1).").arg(m_storeProblem);
        else
            why << (m_storeProblem.isEmpty() ? QStringLiteral("The secret store holds no key for Quillmere.")
                                             : m_storeProblem);
        why << (m_fileProblem.isEmpty() ? QStringLiteral("There is no key file %1.").arg(keyFilePath())
                                        : m_fileProblem);
        if (!m_createProblem.isEmpty())
            why << m_createProblem;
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
        const bool haveKey = m_storeKey || m_fileKey;
        if (m_waiters.front().create && !haveKey && m_createProblem.isEmpty()) {
            startCreate();
            return;
        }
        Waiter waiter = std::move(m_waiters.front());
        m_waiters.erase(m_waiters.begin());
        const Keys keys = currentKeys();
        m_createProblem.clear();
        waiter.done(keys);
    }
    // Only a key found is worth keeping: without one, the next request looks
    // again, since a store may have been unlocked or a key file restored.
    if (!m_storeKey && !m_fileKey)
        m_phase = Phase::Unknown;
}

void KeyStore::startRead() {
    m_phase = Phase::Reading;
    m_storeAnswered = false;
    m_storeProblem.clear();
    m_storeKey.reset();
    m_createProblem.clear();
    auto* job = new QKeychain::ReadPasswordJob(QString::fromLatin1(ServiceName));
    job->setAutoDelete(true);
    job->setKey(QString::fromLatin1(EntryName));
    connect(job, &QKeychain::Job::finished, this, &KeyStore::readFinished);
    job->start();
}

void KeyStore::readFinished(QKeychain::Job* job) {
    auto* read = static_cast<QKeychain::ReadPasswordJob*>(job);
    switch (read->error()) {
    case QKeychain::NoError: {
        m_storeAnswered = true;
        QByteArray bytes = read->binaryData();
        SecretKey key;
        if (SecretKey::fromBytes(bytes, key))
            m_storeKey = key;
        else
            m_storeProblem = QStringLiteral("The secret store's entry for Quillmere holds no valid key.");
        wipe(bytes);
        break;
    }
    case QKeychain::EntryNotFound:
        m_storeAnswered = true;
        break;
    default:
        m_storeProblem = read->errorString();
        break;
    }
    // The key file is looked at even when the store has a key: a line sealed
    // while the store was away still needs the file's key to open.
    readKeyFile();
    m_phase = Phase::Known;
    advance();
}

void KeyStore::readKeyFile() {
    m_fileKey.reset();
    m_fileProblem.clear();
    m_fileInTheWay = false;
    const QString path = keyFilePath();
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return;
    m_fileInTheWay = true;
    if (info.isDir()) {
        m_fileProblem = QStringLiteral("The key file %1 is a folder.").arg(path);
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_fileProblem = QStringLiteral("The key file %1 cannot be read: %2.").arg(path, file.errorString());
        return;
    }
    QByteArray bytes = file.read(SecretKey::Size + 1);
    SecretKey key;
    if (SecretKey::fromBytes(bytes, key)) {
        m_fileKey = key;
        m_fileInTheWay = false;
        // Someone loosened its mode; it is meant for this user alone.
        constexpr QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                    QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                    QFileDevice::WriteOther | QFileDevice::ExeOther;
        if (file.permissions() & others)
            file.setPermissions(OwnerOnly);
    } else {
        m_fileProblem = QStringLiteral("The key file %1 is damaged (it must hold %2 bytes).")
                            .arg(path)
                            .arg(SecretKey::Size);
    }
    wipe(bytes);
}

void KeyStore::startCreate() {
    m_phase = Phase::Creating;
    const SecretKey key = SecretKey::generate();
    if (!m_storeAnswered) {
        storeInKeyFile(key);
        return;
    }
    auto* job = new QKeychain::WritePasswordJob(QString::fromLatin1(ServiceName));
    job->setAutoDelete(true);
    job->setKey(QString::fromLatin1(EntryName));
    QByteArray bytes = key.toBytes();
    job->setBinaryData(bytes);
    wipe(bytes);
    connect(job, &QKeychain::Job::finished, this,
            [this, key](QKeychain::Job* done) { writeFinished(done, key); });
    job->start();
}

void KeyStore::writeFinished(QKeychain::Job* job, const SecretKey& key) {
    if (job->error() == QKeychain::NoError) {
        m_storeKey = key;
        m_phase = Phase::Known;
        advance();
        return;
    }
    m_storeAnswered = false;
    m_storeProblem = job->errorString();
    storeInKeyFile(key);
}

void KeyStore::storeInKeyFile(const SecretKey& key) {
    const QString path = keyFilePath();
    const QString folder = QFileInfo(path).absolutePath();
    m_phase = Phase::Known;
    if (m_fileInTheWay) {
        // Never replace what is there: it may be the only key to an old line.
        m_createProblem = QStringLiteral("A new key would replace that key file, so none was made.");
        advance();
        return;
    }
    if (!QDir().mkpath(folder)) {
        m_createProblem = QStringLiteral("The folder %1 for the key file cannot be made.").arg(folder);
        advance();
        return;
    }
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QSaveFile file(path); // unbuffered, for the reason given in AccountFile::write
    QByteArray bytes = key.toBytes();
    const bool ok = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) &&
                    file.setPermissions(OwnerOnly) && file.write(bytes) == bytes.size() && file.commit();
    wipe(bytes);
    if (ok)
        m_fileKey = key;
    else
        m_createProblem =
            QStringLiteral("The key file %1 cannot be written: %2.").arg(path, file.errorString());
    advance();
}
