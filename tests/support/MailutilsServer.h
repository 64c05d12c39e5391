#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <memory>

// A private GNU Mailutils pop3d on 127.0.0.1 and a free port, for one test,
// through scripts/mailutils-mailbox.sh (Debian's package unpacked, not
// installed; cached in the build folder). Needs root. Stopped by stop() or
// the destructor.
//
// Mailutils stores the messages in an mbox and adds headers of its own
// (X-IMAPbase, X-UID, Status) when it first closes it, so what RETR gives is
// not what was stored: compare with its raw answers (RawPop3).
class MailutilsServer {
public:
    MailutilsServer() = default;
    ~MailutilsServer();
    MailutilsServer(const MailutilsServer&) = delete;
    MailutilsServer& operator=(const MailutilsServer&) = delete;

    // No body line may begin with "From ".
    bool start(const QByteArray& user, const QByteArray& password, const QList<QByteArray>& messages);
    void stop();

    quint16 port() const { return m_port; }
    // The login to give: user@quillmere.test (a virtual domain of Mailutils).
    QByteArray login() const { return m_user + "@quillmere.test"; }
    QString errorString() const { return m_error; }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QByteArray m_user;
    quint16 m_port = 0;
    QString m_error;
};
