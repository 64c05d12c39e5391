#include "SeenMail.h"

#include "frmMain.h"
#include "mail/Pop3Session.h"
#include "ui/MessageListView.h"

SeenMail::SeenMail(frmMain* window, const QString& path) : QObject(window), m_window(window), m_store(path) {
    if (const QString problem = m_store.load(); !problem.isEmpty())
        qWarning("Quillmere: %s", qPrintable(problem));
    attach(window->session());
    // An account with CA certificates of its own gets a new session once it is read.
    connect(window, &frmMain::sessionMade, this, [this] { attach(m_window->session()); });
    connect(window, &frmMain::checkStarted, this, &SeenMail::onCheckStarted);
    connect(window, &frmMain::checkEnded, this,
            [this](int /*addedRows*/, const QString& failure) { onEnded(failure); });
    window->setAnnounceFilter([this](const CMessage& m) {
        if (!m_fresh.remove(&m))
            return false;
        m_marked.insert(&m);
        emit markedChanged();
        return true;
    });
    connect(this, &SeenMail::markedChanged, window, [this] { m_window->messageList()->setMarked(m_marked); });
    m_messageCount = window->messages().Count();
}

void SeenMail::attach(Pop3Session* session) {
    session->setStlsServers(m_store.stlsServers());
    connect(session, &Pop3Session::stlsOffered, this, [this](const QString& serverKey) {
        m_store.addStlsServer(serverKey);
        save();
    });
    // After the window's own handler, which adds the message to the collection.
    connect(session, &Pop3Session::messageReceived, this, &SeenMail::onMessage);
}

void SeenMail::onCheckStarted(const QString& serverKey, const QByteArray& login) {
    m_account = SeenStore::accountKey(serverKey, login);
    m_baseline = !m_store.knows(m_account);
    m_checkIds.clear();
    m_checkNew = 0;
    m_messageCount = m_window->messages().Count();
}

void SeenMail::onMessage(const QByteArray& text, const QByteArray& uniqueId) {
    const QByteArray id = SeenStore::identity(uniqueId, text);
    m_checkIds.insert(id);
    const CMessages& messages = m_window->messages();
    const CMessage* added = nullptr;
    if (messages.Count() > m_messageCount)
        added = messages.Item(messages.Count()).get();
    m_messageCount = messages.Count();
    if (m_store.contains(m_account, id))
        return;
    m_store.add(m_account, id);
    if (m_baseline || !added)
        return;
    m_fresh.insert(added);
    ++m_checkNew;
}

void SeenMail::onEnded(const QString& failure) {
    if (m_account.isEmpty())
        return;
    if (failure.isEmpty()) {
        // A whole check tells what the server holds: ids gone from it are forgotten.
        QSet<QByteArray> present = m_checkIds;
        if (const QSet<QByteArray>* listed = m_window->session()->listedUniqueIds())
            for (const QByteArray& uid : *listed)
                present.insert(SeenStore::identity(uid, QByteArray()));
        m_store.keepOnly(m_account, present);
    }
    m_lastNew = m_checkNew;
    m_lastBaseline = m_baseline;
    // A failed first check sets the baseline all the same: what it took in was listed.
    m_store.addAccount(m_account);
    m_baseline = false;
    // What was not announced (a check asked for by the user) is not fresh later either.
    m_fresh.clear();
    save();
}

void SeenMail::save() {
    if (const QString problem = m_store.save(); !problem.isEmpty())
        qWarning("Quillmere: %s", qPrintable(problem));
}

void SeenMail::windowShown() {
    if (m_marked.isEmpty())
        return;
    m_marked.clear();
    emit markedChanged();
}
