#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <deque>

// What the program remembers across runs, in one file of the user's state
// folder: per account (server and login, kept only as a hash) the identities
// of the messages already listed or announced, and the servers that offered
// STLS. Identities only: a UIDL unique-id, or a hash of the message text;
// never mail text, senders or subjects. Bounded: at most MaxIdsPerAccount
// ids per account and MaxBytes in all, the oldest going first. A damaged or
// unreadable file is set aside as ".bad" and reported; everything then starts
// afresh (a new baseline, so no flood of "new" mail).
class SeenStore {
public:
    static constexpr qsizetype MaxIdsPerAccount = 100000;
    static constexpr qsizetype MaxBytes = 8 * 1024 * 1024;

    // path: the file; empty keeps everything in memory only.
    explicit SeenStore(const QString& path);

    // $XDG_STATE_HOME/quillmere/state (the folder is made 0700 at the first
    // save); empty, with the reason in *problem, when there is no place.
    static QString defaultPath(QString* problem);

    // Reads the file. Empty when it was absent or read; else what went wrong
    // (the file was then set aside, or could not be).
    QString load();
    // Writes the file whole (atomically, mode 0600), unless nothing changed
    // since it was read or written. Empty on success, else why not.
    QString save();
    QString path() const { return m_path; }

    // The account's key: a hash of the server's host:port and the login.
    static QByteArray accountKey(const QString& serverKey, const QByteArray& login);
    // A message's identity: its unique-id when the server gave one, else a hash of its text.
    static QByteArray identity(const QByteArray& uniqueId, const QByteArray& text);

    // Whether a check of the account ever got the mailbox's list (else the
    // next check that gets it is the baseline); the caller adds nothing for
    // an account before that.
    bool knows(const QByteArray& account) const { return m_accounts.contains(account); }
    bool contains(const QByteArray& account, const QByteArray& id) const;
    // Marks the account as known and the id as seen (the newest).
    void add(const QByteArray& account, const QByteArray& id);
    void addAccount(const QByteArray& account);
    // Forgets the account's ids that are not in `present` (those on the server now).
    void keepOnly(const QByteArray& account, const QSet<QByteArray>& present);
    qsizetype idCount(const QByteArray& account) const;

    const QSet<QString>& stlsServers() const { return m_stlsServers; }
    void addStlsServer(const QString& serverKey);

    QByteArray serialized() const;

private:
    struct Account {
        std::deque<QByteArray> order; // oldest first
        QSet<QByteArray> ids;
    };
    bool parse(const QByteArray& bytes);
    void trim();
    QString setAside(const QString& why);

    QString m_path;
    QHash<QByteArray, Account> m_accounts;
    QSet<QString> m_stlsServers;
    bool m_changed = false; // since the file was read or written
};
