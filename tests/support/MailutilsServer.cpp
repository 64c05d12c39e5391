/*
 * Runs a mail server for one test by way of a shell script. start() writes the messages to files
 * in a fresh temporary folder and has the script serve them at a free port; stop() has the script
 * end the server and then removes the folder.
 */
#include "MailutilsServer.h"

#include "ServerPlaces.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>

namespace {

QString script() {
    return ServerPlaces::scriptPath(QStringLiteral("mailutils-mailbox.sh"));
}

} // namespace

MailutilsServer::~MailutilsServer() {
    stop();
}

bool MailutilsServer::start(const QByteArray& user, const QByteArray& password,
                            const QList<QByteArray>& messages) {
    stop();
    m_error.clear();
    m_user = user;
    m_dir = std::make_unique<QTemporaryDir>(ServerPlaces::tempBase() +
                                            QStringLiteral("/quillmere-mailutils-XXXXXX"));
    if (!m_dir->isValid()) {
        m_error = QStringLiteral("cannot create a temporary folder: ") + m_dir->errorString();
        return false;
    }
    // Others may pass through the folder but not list it, so a process of another user can reach
    // the paths below.
    QFile::setPermissions(m_dir->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                             QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                                             QFileDevice::ExeOther);
    const QString source = m_dir->filePath(QStringLiteral("source"));
    if (!QDir().mkpath(source)) {
        m_error = QStringLiteral("cannot create ") + source;
        return false;
    }
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const QString file = source + QStringLiteral("/%1.eml").arg(i + 1);
        if (!writeRaw(file, messages[i])) {
            m_error = QStringLiteral("cannot write ") + file;
            return false;
        }
    }
    // The port is free only when looked up, and another program may take it before the server
    // does. Only an "in use" error is worth another port.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const quint16 port = ServerPlaces::freePort();
        if (ServerPlaces::runScript(script(),
                                    {QStringLiteral("start"), m_dir->filePath(QStringLiteral("server")),
                                     QString::number(port), QString::fromLocal8Bit(user),
                                     QString::fromLocal8Bit(password), source},
                                    &m_error)) {
            m_port = port;
            return true;
        }
        // Clears up a half-started server; without an output string, m_error keeps the reason of
        // the failed start.
        ServerPlaces::runScript(script(), {QStringLiteral("stop"), m_dir->filePath(QStringLiteral("server"))},
                                nullptr);
        if (!m_error.contains(QStringLiteral("in use")))
            break;
    }
    return false;
}

void MailutilsServer::stop() {
    // The script needs the server's folder, so it runs before m_dir is reset.
    if (m_dir)
        ServerPlaces::runScript(script(), {QStringLiteral("stop"), m_dir->filePath(QStringLiteral("server"))},
                                nullptr);
    m_port = 0;
    m_dir.reset();
}
