/*
 * Tells news from known mail by comparing each message's identity with a store kept per account. A
 * check calls begin(), then take() for each message, then end(), which settles what the store
 * keeps and saves it. The account and the baseline flag set by begin() steer both later calls.
 */
#include "check/SeenMemory.h"

#include "mail/Pop3Session.h"

SeenMemory::SeenMemory(const QString& path) : m_store(path) {
    if (const QString problem = m_store.load(); !problem.isEmpty())
        qWarning("Quillmere: %s", qPrintable(problem));
}

// The handler uses this object, so it must outlive the session or the context, whichever goes
// first.
void SeenMemory::attach(Pop3Session* session, QObject* context) {
    session->setStlsServers(m_store.stlsServers());
    QObject::connect(session, &Pop3Session::stlsOffered, context, [this](const QString& serverKey) {
        m_store.addStlsServer(serverKey);
        save();
    });
}

void SeenMemory::begin(const QString& serverKey, const QByteArray& login) {
    m_account = SeenStore::accountKey(serverKey, login);
    m_baseline = !m_store.knows(m_account);
    m_checkIds.clear();
    m_checkOrder.clear();
    m_checkNew = 0;
}

// With A stored and the baseline set, taking A, B, B gives false, true, false and one news. An
// unlisted message is stored too, so it is not news later either.
bool SeenMemory::take(const QByteArray& text, const QByteArray& uniqueId, bool listed) {
    const QByteArray id = SeenStore::identity(uniqueId, text);
    if (!m_checkIds.contains(id)) {
        m_checkIds.insert(id);
        m_checkOrder.append(id);
    }
    // Kept once the check got the list: an account has no state before that.
    if (m_baseline || m_store.contains(m_account, id))
        return false;
    m_store.add(m_account, id);
    if (!listed)
        return false;
    ++m_checkNew;
    return true;
}

void SeenMemory::end(bool whole, const UniqueIdSet* listed) {
    if (m_account.isEmpty())
        return;
    // Failed before the list came (a refused login, a server down): no
    // state yet, and the first check that gets the list sets the baseline.
    if (m_baseline && !whole && !listed)
        return;
    // Listed messages that were never taken join the baseline as well, so a check that broke off
    // after the list does not announce them next time.
    if (m_baseline) {
        for (const QByteArray& id : std::as_const(m_checkOrder))
            m_store.add(m_account, id);
        if (listed)
            for (const QByteArray& uid : *listed)
                m_store.add(m_account, SeenStore::identity(uid, QByteArray()));
        m_store.addAccount(m_account);
    } else if (whole) {
        // With A, B and C stored, B and C listed and C taken, A is dropped. A check that was not
        // whole drops nothing.
        QSet<QByteArray> present = m_checkIds;
        if (listed)
            for (const QByteArray& uid : *listed)
                present.insert(SeenStore::identity(uid, QByteArray()));
        m_store.keepOnly(m_account, present);
    }
    save();
}

void SeenMemory::save() {
    if (const QString problem = m_store.save(); !problem.isEmpty())
        qWarning("Quillmere: %s", qPrintable(problem));
}
