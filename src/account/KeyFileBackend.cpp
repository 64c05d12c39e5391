/*
 * Keeps the key's bytes in one file and turns what PrivateFile reports into the outcomes of
 * KeyBackend. Both read() and write() do their work directly and run done once, before they
 * return. The path is the one given to the constructor or, when that is empty, the default place.
 */
#include "KeyFileBackend.h"

#include "platform/PrivateFile.h"
#include "platform/UserFolders.h"

#include <QFileInfo>

namespace {

QString what() {
    return QStringLiteral("The key file");
}

} // namespace

KeyFileBackend::KeyFileBackend(QString path) : m_path(std::move(path)) {}

QString KeyFileBackend::defaultPath(QString* problem) {
    const UserFolders::Place config = UserFolders::configHome();
    if (problem)
        *problem = config.path.isEmpty()
                       ? QStringLiteral("There is no place for a key file: %1").arg(config.problem)
                       : QString();
    return config.path.isEmpty() ? QString() : config.path + QStringLiteral("/quillmere/account.key");
}

void KeyFileBackend::read(Done done) {
    Answer answer;
    // When there is no default place, defaultPath() has already put the cause in answer.reason.
    const QString path = m_path.isEmpty() ? defaultPath(&answer.reason) : m_path;
    if (path.isEmpty()) {
        answer.outcome = Outcome::Unavailable;
        done(answer);
        return;
    }
    PrivateFile::Read file = PrivateFile::read(path, what(), qsizetype(SecretKey::Size));
    switch (file.outcome) {
    case PrivateFile::Read::Ok:
        if (SecretKey::fromBytes(file.bytes, answer.key)) {
            answer.outcome = Outcome::Ok;
            break;
        }
        // Bytes that make no key get the same answer as a file over the size limit.
        [[fallthrough]];
    case PrivateFile::Read::TooLarge:
        answer.outcome = Outcome::Damaged;
        answer.reason = QStringLiteral("The key file %1 is damaged (it must hold %2 bytes).")
                            .arg(path)
                            .arg(SecretKey::Size);
        break;
    case PrivateFile::Read::Absent:
        answer.outcome = Outcome::NotFound;
        answer.reason = QStringLiteral("There is no key file %1.").arg(path);
        break;
    case PrivateFile::Read::Untrusted:
        answer.outcome = Outcome::Untrusted;
        answer.reason = file.reason + QStringLiteral(" It is not used.");
        break;
    case PrivateFile::Read::Failed:
        // A file that could not be read counts as Damaged, not NotFound, since NotFound would
        // allow a new key in its place.
        answer.outcome = Outcome::Damaged;
        answer.reason = file.reason;
        break;
    }
    wipe(file.bytes);
    done(answer);
}

void KeyFileBackend::write(const SecretKey& key, Done done) {
    Answer answer;
    const QString path = m_path.isEmpty() ? defaultPath(&answer.reason) : m_path;
    // Set first so that a missing path and a failed step both report it; below, an empty reason is
    // what marks success.
    answer.outcome = Outcome::WriteFailed;
    if (path.isEmpty()) {
        done(answer);
        return;
    }
    answer.reason = PrivateFile::makeFolder(QFileInfo(path).absolutePath());
    if (answer.reason.isEmpty()) {
        QByteArray bytes = key.toBytes();
        answer.reason = PrivateFile::createNewWhole(path, what(), bytes);
        wipe(bytes);
    }
    if (answer.reason.isEmpty()) {
        answer.outcome = Outcome::Ok;
        answer.key = key;
    }
    done(answer);
}
