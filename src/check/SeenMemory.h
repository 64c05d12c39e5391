#pragma once

#include "mail/SeenStore.h"
#include "mail/UniqueIdSet.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

class Pop3Session;
class QObject;

// Remembers across runs which mail was already listed or announced, so that
// only mail never seen before is announced and counted. The first check that
// gets the mailbox's list of an account with no state yet sets the baseline
// and announces nothing (a check that failed before it leaves no state). Also
// keeps the session's memory of servers that offered STLS.
class SeenMemory {
public:
    // path: the state file (SeenStore::defaultPath()); empty keeps nothing.
    explicit SeenMemory(const QString& path);

    // The session is told the servers known to offer STLS; it tells of new ones.
    void attach(Pop3Session* session, QObject* context);

    // A check of this account begins.
    void begin(const QString& serverKey, const QByteArray& login);
    // A message the check took (listed: it got a row of its own): whether it
    // is news, never seen before by an account that has its baseline already.
    bool take(const QByteArray& text, const QByteArray& uniqueId, bool listed);
    // The check ended; whole: it listed what the server holds (listed: every
    // unique-id there, or null), so ids gone from it are forgotten. A check
    // that failed may still have the list (listed).
    void end(bool whole, const UniqueIdSet* listed);

    // Of the check under way or the last one ended: messages never seen
    // before, and whether it set the account's baseline.
    int news() const { return m_checkNew; }
    bool isBaseline() const { return m_baseline; }

    const SeenStore& store() const { return m_store; }

private:
    void save();

    SeenStore m_store;
    QByteArray m_account;
    bool m_baseline = false;
    QSet<QByteArray> m_checkIds;    // identities taken by the check under way
    QList<QByteArray> m_checkOrder; // the same, in the order taken
    int m_checkNew = 0;
};
