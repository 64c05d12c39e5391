/*
 * Remembers, per account, which messages were already seen, together with a set of server keys,
 * and keeps both in a line-based text file. load() replaces the memory with the file's content
 * only if parse() accepts every line; the adding and pruning methods then work in memory and set
 * m_changed, and save() writes only when that is set. Each account holds its ids twice, in a set
 * for lookup and in a sequence from oldest to newest, and every change must keep the two equal.
 * Size limits are met by dropping the oldest ids first.
 */
#include "mail/SeenStore.h"

#include "platform/PrivateFile.h"
#include "platform/UserFolders.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>

namespace {

// Version 1 also wrote an account whose first check failed, with no ids:
// read as one with no state yet.
const QByteArray kHeader = "quillmere-state 2";
const QByteArray kHeaderWithAttempts = "quillmere-state 1";
// A unique-id is 1 to 70 printable characters; a hash is 43.
constexpr qsizetype kMaxIdBytes = 72;
constexpr qsizetype kMaxServerBytes = 300;

// Refusing spaces and control characters keeps each stored value on one line of the file.
bool printable(QByteArrayView text, qsizetype maxBytes) {
    return !text.isEmpty() && text.size() <= maxBytes &&
           std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 127; });
}

// The colon in second place keeps an id line distinct from the "a " and "s " lines, which have a
// space there.
bool isIdentity(QByteArrayView line) {
    return (line.startsWith("u:") || line.startsWith("h:")) && printable(line, kMaxIdBytes);
}

} // namespace

SeenStore::SeenStore(const QString& path) : m_path(path) {}

// On failure the path is empty, which turns load() and save() into no-ops; problem may be null.
QString SeenStore::defaultPath(QString* problem) {
    const UserFolders::Place state = UserFolders::stateHome();
    if (state.path.isEmpty()) {
        if (problem)
            *problem = state.problem;
        return QString();
    }
    return state.path + QStringLiteral("/quillmere/state");
}

// The line feed keeps server and login apart, so "ab" with "c" and "a" with "bc" hash differently.
// The result is 64 hex digits, the length parse() insists on.
QByteArray SeenStore::accountKey(const QString& serverKey, const QByteArray& login) {
    return QCryptographicHash::hash(serverKey.toUtf8() + '\n' + login, QCryptographicHash::Sha256).toHex();
}

// An empty, overlong or unprintable unique-id falls back to a hash of the message text. The prefix
// takes 2 of the 72 bytes, leaving 70 for the unique-id, and stops a unique-id from ever equaling
// a hash.
QByteArray SeenStore::identity(const QByteArray& uniqueId, const QByteArray& text) {
    if (printable(uniqueId, kMaxIdBytes - 2))
        return "u:" + uniqueId;
    return "h:" + QCryptographicHash::hash(text, QCryptographicHash::Sha256)
                      .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

bool SeenStore::contains(const QByteArray& account, const QByteArray& id) const {
    const auto it = m_accounts.constFind(account);
    return it != m_accounts.cend() && it->ids.contains(id);
}

qsizetype SeenStore::idCount(const QByteArray& account) const {
    const auto it = m_accounts.constFind(account);
    return it == m_accounts.cend() ? 0 : it->ids.size();
}

// An account without ids is a state of its own: it is written to the file and read back.
void SeenStore::addAccount(const QByteArray& account) {
    if (m_accounts.contains(account))
        return;
    m_accounts.insert(account, {});
    m_changed = true;
}

// Creates the account if needed. An id already held keeps its age; it does not move to the newest
// end.
void SeenStore::add(const QByteArray& account, const QByteArray& id) {
    Account& a = m_accounts[account];
    if (a.ids.contains(id))
        return;
    m_changed = true;
    a.ids.insert(id);
    a.order.push_back(id);
    while (qsizetype(a.order.size()) > MaxIdsPerAccount) {
        a.ids.remove(a.order.front());
        a.order.pop_front();
    }
}

// Expects the complete list, in the form identity() returns: ids missing from it are forgotten,
// and an empty set leaves the account with none.
void SeenStore::keepOnly(const QByteArray& account, const QSet<QByteArray>& present) {
    const auto it = m_accounts.find(account);
    if (it == m_accounts.end())
        return;
    Account& a = *it;
    if (std::erase_if(a.order, [&](const QByteArray& id) { return !present.contains(id); }) == 0)
        return;
    m_changed = true;
    a.ids = QSet<QByteArray>(a.order.begin(), a.order.end());
}

// A key that parse() would reject is not stored, since one bad line makes the whole file
// unreadable.
void SeenStore::addStlsServer(const QString& serverKey) {
    if (printable(serverKey.toUtf8(), kMaxServerBytes) && !m_stlsServers.contains(serverKey)) {
        m_stlsServers.insert(serverKey);
        m_changed = true;
    }
}

// The oldest ids of the largest account go until the whole fits.
void SeenStore::trim() {
    // Counts exactly what serialized() writes: 3 extra bytes for "s " and the line end, and 67 for
    // "a ", 64 digits and the line end.
    qsizetype bytes = kHeader.size() + 1;
    for (const QString& s : std::as_const(m_stlsServers))
        bytes += s.toUtf8().size() + 3;
    for (const Account& a : std::as_const(m_accounts)) {
        bytes += 67;
        for (const QByteArray& id : a.order)
            bytes += id.size() + 1;
    }
    while (bytes > MaxBytes) {
        Account* largest = nullptr;
        // Chosen again for each id dropped, by number of ids and not bytes: accounts with 5 and 3
        // ids come down to 3 and 3 before the second loses one.
        for (Account& a : m_accounts)
            if (!largest || a.order.size() > largest->order.size())
                largest = &a;
        // With no ids left to drop, the loop must stop even if the rest is over the bound.
        if (!largest || largest->order.empty())
            return;
        m_changed = true;
        bytes -= largest->order.front().size() + 1;
        largest->ids.remove(largest->order.front());
        largest->order.pop_front();
    }
}

QByteArray SeenStore::serialized() const {
    QByteArray out = kHeader + '\n';
    QStringList servers(m_stlsServers.cbegin(), m_stlsServers.cend());
    servers.sort();
    for (const QString& s : servers)
        out += "s " + s.toUtf8() + '\n';
    for (auto it = m_accounts.cbegin(); it != m_accounts.cend(); ++it) {
        out += "a " + it.key() + '\n';
        for (const QByteArray& id : it->order)
            out += id + '\n';
    }
    return out;
}

bool SeenStore::parse(const QByteArray& bytes) {
    QHash<QByteArray, Account> accounts;
    QSet<QString> servers;
    // A file cut off in the middle of a line fails here.
    if (!bytes.endsWith('\n'))
        return false;
    const QList<QByteArray> lines = bytes.left(bytes.size() - 1).split('\n');
    const bool withAttempts = lines.value(0) == kHeaderWithAttempts;
    if (lines.value(0) != kHeader && !withAttempts)
        return false;
    Account* current = nullptr;
    // Ids belong to the last "a " line above them. An id before any account, a repeated id within
    // one or a blank line rejects the file. The pointer stays good because the map grows only
    // where the pointer is set anew.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        if (line.startsWith("s ") && printable(line.sliced(2), kMaxServerBytes)) {
            servers.insert(QString::fromUtf8(line.sliced(2)));
        } else if (line.startsWith("a ") && line.size() == 66 &&
                   std::all_of(line.begin() + 2, line.end(), isxdigit)) {
            current = &accounts[line.sliced(2)];
        } else if (current && isIdentity(line) && !current->ids.contains(line)) {
            current->ids.insert(line);
            current->order.push_back(line);
        } else {
            return false;
        }
    }
    if (withAttempts)
        for (auto it = accounts.begin(); it != accounts.end();)
            it = it->ids.isEmpty() ? accounts.erase(it) : std::next(it);
    // Reached only when every line passed, so a rejected file leaves the members untouched.
    m_accounts = std::move(accounts);
    m_stlsServers = std::move(servers);
    m_changed = false;
    return true;
}

QString SeenStore::setAside(const QString& why) {
    m_accounts.clear();
    m_stlsServers.clear();
    m_changed = true;
    const QString bad = m_path + QStringLiteral(".bad");
    // QFile::rename does not overwrite, so an earlier ".bad" file has to go first.
    QFile::remove(bad);
    if (!QFile::rename(m_path, bad))
        return QStringLiteral("%1 It could not be set aside as %2; it is left alone and nothing is kept.")
            .arg(why, bad);
    return QStringLiteral("%1 It was set aside as %2; what was seen starts afresh.").arg(why, bad);
}

QString SeenStore::load() {
    if (m_path.isEmpty())
        return QString();
    // Twice the bound leaves room for a file written by a later, roomier version.
    const PrivateFile::Read read = PrivateFile::read(m_path, QStringLiteral("The state file"), 2 * MaxBytes);
    switch (read.outcome) {
    case PrivateFile::Read::Absent:
        return QString();
    case PrivateFile::Read::Ok:
        if (parse(read.bytes)) {
            // The file may be up to twice the bound; trimming marks the store changed if anything
            // was dropped.
            trim();
            return QString();
        }
        return setAside(QStringLiteral("The state file %1 is damaged.").arg(m_path));
    default:
        return setAside(read.reason);
    }
}

QString SeenStore::save() {
    if (m_path.isEmpty())
        return QString();
    // Must come before the test of m_changed, which trimming may set.
    trim();
    if (!m_changed)
        return QString();
    // Made when first needed, so a run that remembers nothing leaves nothing.
    const QString folder = QFileInfo(m_path).absolutePath();
    QString why = PrivateFile::makeFolder(folder);
    if (why.isEmpty())
        why = PrivateFile::checkOwnFolder(folder);
    if (!why.isEmpty())
        return QStringLiteral("The state file %1 cannot be written: %2").arg(m_path, why);
    // QSaveFile replaces the old file only at commit(), so a failed write leaves that one whole,
    // and m_changed stays set for another try.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("The state file %1 cannot be written: %2").arg(m_path, file.errorString());
    // The ids are the user's alone, whatever the umask.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(serialized()) < 0 || !file.commit())
        return QStringLiteral("The state file %1 cannot be written: %2").arg(m_path, file.errorString());
    m_changed = false;
    return QString();
}
