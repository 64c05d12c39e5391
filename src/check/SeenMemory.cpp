#include "check/SeenMemory.h"

#include "mail/Pop3Session.h"

SeenMemory::SeenMemory(const QString& path) : m_store(path) {
    if (const QString problem = m_store.load(); !problem.isEmpty())
        qWarning("Quillmere: %s", qPrintable(problem));
}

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
    m_checkNew = 0;
}

bool SeenMemory::take(const QByteArray& text, const QByteArray& uniqueId, bool listed) {
    const QByteArray id = SeenStore::identity(uniqueId, text);
    m_checkIds.insert(id);
    if (m_store.contains(m_account, id))
        return false;
    m_store.add(m_account, id);
    if (m_baseline || !listed)
        return false;
    ++m_checkNew;
    return true;
}

void SeenMemory::end(bool whole, const UniqueIdSet* listed) {
    if (m_account.isEmpty())
        return;
    if (whole) {
        QSet<QByteArray> present = m_checkIds;
        if (listed)
            for (const QByteArray& uid : *listed)
                present.insert(SeenStore::identity(uid, QByteArray()));
        m_store.keepOnly(m_account, present);
    }
    // A failed first check sets the baseline all the same: what it took in was listed.
    m_store.addAccount(m_account);
    save();
}

void SeenMemory::save() {
    if (const QString problem = m_store.save(); !problem.isEmpty())
        qWarning("Quillmere: %s", qPrintable(problem));
}
