#pragma once

#include "mail/SeenStore.h"

#include <QObject>
#include <QSet>

class CMessage;
class Pop3Session;
class frmMain;

// Remembers across runs which mail was already listed or announced, so that
// only mail never seen before is announced and counted. The first check of
// an account with no state yet sets the baseline and announces nothing. The
// rows of announced mail stay marked until the window is shown again. Also
// keeps the session's memory of servers that offered STLS.
class SeenMail : public QObject {
    Q_OBJECT
public:
    // path: the state file (SeenStore::defaultPath()); empty keeps nothing.
    SeenMail(frmMain* window, const QString& path);

    // Of the last check that ended: the messages never seen before, and
    // whether it set the account's baseline.
    int lastNew() const { return m_lastNew; }
    bool lastWasBaseline() const { return m_lastBaseline; }

    const QSet<const CMessage*>& marked() const { return m_marked; }
    const SeenStore& store() const { return m_store; }

    // The user sees the list: the marks go.
    void windowShown();

signals:
    void markedChanged();

private:
    void attach(Pop3Session* session);
    void onCheckStarted(const QString& serverKey, const QByteArray& login);
    void onMessage(const QByteArray& text, const QByteArray& uniqueId);
    void onEnded(const QString& failure);
    void save();

    frmMain* m_window;
    SeenStore m_store;
    QByteArray m_account;
    bool m_baseline = false;
    QSet<QByteArray> m_checkIds;    // identities taken by the check under way
    QSet<const CMessage*> m_fresh;  // never seen, not listed yet
    QSet<const CMessage*> m_marked; // announced since the window was last shown
    qsizetype m_messageCount = 0;   // of the window's collection, after the last message
    int m_checkNew = 0;
    int m_lastNew = 0;
    bool m_lastBaseline = false;
};
