/*
 * Runs a throwaway Dovecot for a test by driving a shell script. start() makes a temporary folder,
 * writes the messages out as files, picks free ports and hands everything to the script; stop()
 * has the script end the server and then deletes the folder. The folder is the shared state: the
 * paths, log and pid are all read from below it. It outlives a failed start() so that the log can
 * still be read, and goes at the next stop() or start().
 */
#include "DovecotServer.h"
#include "ServerPlaces.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>

#include <pwd.h>
#include <unistd.h>

using ServerPlaces::freePort;
using ServerPlaces::tempBase;

DovecotServer::DovecotServer() = default;

DovecotServer::~DovecotServer() {
    stop();
}

QString DovecotServer::scriptPath() {
    return ServerPlaces::scriptPath(QStringLiteral("dovecot-mailbox.sh"));
}

QString DovecotServer::folder() const {
    return m_dir ? m_dir->path() + QStringLiteral("/server") : QString();
}

QString DovecotServer::caFile() const {
    return m_tls == Tls::None || !m_dir ? QString() : folder() + QStringLiteral("/tls/ca.pem");
}

QString DovecotServer::certificateFile() const {
    return m_tls == Tls::None || !m_dir ? QString() : folder() + QStringLiteral("/tls/server.pem");
}

QString DovecotServer::maildir(const QByteArray& login) const {
    return m_dir ? folder() + QStringLiteral("/home/%1/Maildir").arg(QString::fromUtf8(login)) : QString();
}

bool DovecotServer::deliver(const QByteArray& login, const QByteArray& text, const QString& name) const {
    if (!m_dir)
        return false;
    const QString file = maildir(login) + QStringLiteral("/new/") + name;
    if (!writeRaw(file, text))
        return false;
    // The file is created by the test's own user, so it is handed over to the mail user. Changing
    // the owner to someone else needs root on Linux; without it this returns false.
    const passwd* nobody = ::getpwnam("nobody");
    return nobody && ::chown(QFile::encodeName(file).constData(), nobody->pw_uid, nobody->pw_gid) == 0;
}

QByteArray DovecotServer::log() const {
    QFile f(folder() + QStringLiteral("/dovecot.log"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

qint64 DovecotServer::pid() const {
    QFile f(folder() + QStringLiteral("/run/master.pid"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toLongLong() : 0;
}

bool DovecotServer::isProcessAlive(qint64 pid) {
    if (pid <= 0)
        return false;
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray stat = f.readAll();
    // The stat line reads "41 (imap) Z ...": pid, name in brackets, state. The name may itself
    // hold brackets or spaces, so the search is for the last ")". Here that is index 8, and index
    // 10 holds the state, Z for a zombie.
    const qsizetype close = stat.lastIndexOf(')');
    return close >= 0 && stat.size() > close + 2 && stat[close + 2] != 'Z';
}

bool DovecotServer::runScript(const QStringList& arguments, QString* output) {
    return ServerPlaces::runScript(scriptPath(), arguments, output);
}

bool DovecotServer::start(const QByteArray& login, const QByteArray& password,
                          const QList<QByteArray>& messages) {
    return start(QList<Mailbox>{Mailbox{login, password, messages}});
}

bool DovecotServer::start(const QList<Mailbox>& users) {
    // Ends an earlier run first, which also removes its folder and log. The TLS and sign-in
    // choices are kept and apply to this run.
    stop();
    m_error.clear();
    if (users.isEmpty()) {
        m_error = QStringLiteral("no mailbox given");
        return false;
    }
    if (!QFileInfo::exists(scriptPath())) {
        m_error = QStringLiteral("script not found: ") + scriptPath();
        return false;
    }
    m_dir = std::make_unique<QTemporaryDir>(tempBase() + QStringLiteral("/quillmere-dovecot-XXXXXX"));
    if (!m_dir->isValid()) {
        m_error = QStringLiteral("cannot create a temporary folder: ") + m_dir->errorString();
        return false;
    }
    // QTemporaryDir opens the folder to its owner alone, but the homes below it belong to another
    // user, who has to get through: hence 0755.
    QFile::setPermissions(m_dir->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                             QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                             QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                             QFileDevice::ExeOther);

    QStringList mailboxArgs;
    for (const Mailbox& user : users) {
        // "-" holds the place of the source folder when a mailbox has no messages, so that each
        // mailbox still takes three arguments.
        QString source = QStringLiteral("-");
        if (!user.messages.isEmpty()) {
            source = m_dir->path() + QStringLiteral("/source/") + QString::fromLocal8Bit(user.login);
            if (!QDir().mkpath(source)) {
                m_error = QStringLiteral("cannot create ") + source;
                return false;
            }
            for (qsizetype i = 0; i < user.messages.size(); ++i) {
                // Numbered from 1 in list order, so messages[0] becomes 1.eml.
                QFile f(source + QStringLiteral("/%1.eml").arg(i + 1));
                if (!f.open(QIODevice::WriteOnly) || f.write(user.messages[i]) != user.messages[i].size()) {
                    m_error = QStringLiteral("cannot write ") + f.fileName();
                    return false;
                }
            }
        }
        mailboxArgs << QString::fromLocal8Bit(user.login) << QString::fromLocal8Bit(user.password) << source;
    }

    // Another process may take the probed port before Dovecot binds it.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const quint16 port = freePort();
        quint16 tlsPort = 0;
        // Draws again until the TLS port differs from the plain one, since two listeners cannot
        // share a port.
        while (m_tls != Tls::None && (tlsPort == 0 || tlsPort == port))
            tlsPort = freePort();
        if (port == 0) {
            m_error = QStringLiteral("no free port on 127.0.0.1");
            return false;
        }
        QStringList tlsArgs;
        if (m_tls != Tls::None) {
            // Indexed by the value of Tls, so the order must follow the enum: Expired is 3 and
            // gives "expired". The empty entry for None only keeps the count right.
            static const char* const kinds[] = {"", "good", "wrong-name", "expired", "self-signed"};
            tlsArgs << QStringLiteral("--tls") << QString::number(tlsPort) << QStringLiteral("--cert")
                    << QString::fromLatin1(kinds[int(m_tls)]);
        }
        // These options share the list with the TLS ones and are added with or without TLS. For
        // Password nothing is passed.
        if (m_auth != Auth::Password)
            tlsArgs << QStringLiteral("--auth")
                    << QString::fromLatin1(m_auth == Auth::OAuth2       ? "oauth2"
                                           : m_auth == Auth::OAuth2Only ? "oauth2-only"
                                                                        : "xoauth2-only")
                    << QStringLiteral("--oauth2-keys") << m_keyFolder;
        QString output;
        // Options go first, then the server folder and port, then login, password and source for
        // each mailbox.
        if (runScript(QStringList{QStringLiteral("start")} + tlsArgs +
                          QStringList{folder(), QString::number(port)} + mailboxArgs,
                      &output)) {
            m_port = port;
            m_tlsPort = tlsPort;
            m_running = true;
            return true;
        }
        m_error = output;
        // The script leaves nothing running on failure, but make sure.
        runScript({QStringLiteral("stop"), folder()}, nullptr);
        // Only a port taken in the meantime is worth another try with new ports; any other failure
        // would repeat, so the loop ends.
        if (!output.contains(QStringLiteral("already in use")) &&
            !output.contains(QStringLiteral("Address in use")))
            break;
    }
    // Only the last 2000 bytes, to keep the failure message readable. It works because m_dir is
    // still there.
    const QByteArray tail = log().right(2000);
    if (!tail.isEmpty())
        m_error += QStringLiteral("\nDovecot log:\n") + QString::fromLocal8Bit(tail);
    return false;
}

void DovecotServer::stop() {
    if (m_dir) {
        QString output;
        // Must run before the folder is deleted, as the script is told which server to stop by
        // that folder.
        if (!runScript({QStringLiteral("stop"), folder()}, &output))
            qWarning("DovecotServer: stop failed: %s", qPrintable(output));
    }
    m_running = false;
    m_port = 0;
    m_tlsPort = 0;
    m_dir.reset();
}
