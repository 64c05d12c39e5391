/*
 * Runs a Python authorization server as a child process and talks to it over its pipes. start()
 * launches the script and takes three ports from its first line of output; the URLs hold the main
 * port, so they are of use only after that. Later requests go through command(), one line out and
 * one line back, and list(), grants() and tokens() parse that answer as a JSON array.
 */
#include "OAuth2Server.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

QString scriptPath() {
    const QByteArray source = qgetenv("QUILLMERE_SOURCE_DIR");
    if (!source.isEmpty())
        return QString::fromLocal8Bit(source) + QStringLiteral("/tests/support/oauth2_server.py");
    return QFileInfo(QStringLiteral(__FILE__)).absolutePath() + QStringLiteral("/oauth2_server.py");
}

// Waits for one whole line of the server's stdout.
QByteArray readLine(QProcess& process) {
    // The limit holds for each wait for more output, not for the whole line. An empty result means
    // that a wait failed, by timeout or because the process ended.
    while (!process.canReadLine()) {
        if (!process.waitForReadyRead(15000))
            return QByteArray();
    }
    return process.readLine().trimmed();
}

} // namespace

OAuth2Server::OAuth2Server() : m_dir(QStringLiteral("/tmp/quillmere-oauth2-XXXXXX")) {}

OAuth2Server::~OAuth2Server() {
    if (m_process.state() != QProcess::NotRunning) {
        // Closing stdin gives the server 5 s to end by itself before it is killed. m_dir is
        // destroyed after this body, so the key folder outlasts the process.
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

QString OAuth2Server::keyFolder() const {
    return m_dir.path() + QStringLiteral("/keys");
}

QUrl OAuth2Server::authorizeUrl() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1/authorize").arg(m_port));
}

QUrl OAuth2Server::tokenUrl() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1/token").arg(m_port));
}

QUrl OAuth2Server::url(const QString& path) const {
    // The port goes in first, so that a "%20" in path is not taken for a place marker by the next
    // arg().
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path));
}

QStringList OAuth2Server::list(const QByteArray& listCommand) {
    QStringList result;
    // An empty answer parses to an empty array, so a failed read looks the same as an empty list.
    for (const QJsonValue& v : QJsonDocument::fromJson(command(listCommand)).array())
        result << v.toString();
    return result;
}

bool OAuth2Server::start() {
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder: ") + m_dir.errorString();
        return false;
    }
    // Dovecot's auth process must reach the keys.
    QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                            QFileDevice::ExeOther);
    // Keeps stdout for the answers alone; what the server writes to stderr appears on the test's
    // own.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("/usr/bin/python3"), {scriptPath(), keyFolder()});
    const QByteArray line = readLine(m_process);
    if (!line.startsWith("port ")) {
        m_error = QStringLiteral("the authorization server did not start: ") + QString::fromLocal8Bit(line);
        return false;
    }
    // "port N microsoft-pop M gmail-pop G"
    const QList<QByteArray> words = line.split(' ');
    // With "port 4000 microsoft-pop 4001 gmail-pop 4002", words 1, 3 and 5 are the numbers.
    // value() yields an empty array past the end, which converts to 0, so a short line makes
    // start() return false.
    m_port = quint16(words.value(1).toUInt());
    m_microsoftPop = quint16(words.value(3).toUInt());
    m_gmailPop = quint16(words.value(5).toUInt());
    return m_port != 0 && m_microsoftPop != 0 && m_gmailPop != 0;
}

QByteArray OAuth2Server::command(const QByteArray& line) {
    m_process.write(line + '\n');
    return readLine(m_process);
}

QStringList OAuth2Server::grants() {
    QStringList result;
    for (const QJsonValue& v : QJsonDocument::fromJson(command("log")).array())
        result << v.toString();
    return result;
}

QList<QByteArray> OAuth2Server::tokens(const QByteArray& listCommand) {
    QList<QByteArray> result;
    for (const QJsonValue& v : QJsonDocument::fromJson(command(listCommand)).array())
        result << v.toString().toUtf8();
    return result;
}
