#pragma once

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTcpServer>

// What the fixtures of real servers share: a folder that the user nobody can
// reach, a free loopback port, and their shell scripts in scripts/.
namespace ServerPlaces {

// The mail processes run as nobody: every folder above the server's must be
// searchable by others, which a private TMPDIR (e.g. under /root) is not.
inline bool searchableByOthers(const QString& path) {
    QDir dir(QFileInfo(path).absoluteFilePath());
    for (;;) {
        if (!(QFileInfo(dir.path()).permissions() & QFileDevice::ExeOther))
            return false;
        if (dir.isRoot())
            return true;
        if (!dir.cdUp())
            return false;
    }
}

inline QString tempBase() {
    const QString preferred = QDir::tempPath();
    return searchableByOthers(preferred) ? preferred : QStringLiteral("/tmp");
}

// Another process may take it before the server binds it: retry on "in use".
inline quint16 freePort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

inline QString scriptPath(const QString& name) {
    const QByteArray source = qgetenv("QUILLMERE_SOURCE_DIR");
    if (!source.isEmpty())
        return QString::fromLocal8Bit(source) + QStringLiteral("/scripts/") + name;
    // Outside ctest: this file lives in tests/support/.
    return QFileInfo(QStringLiteral(__FILE__)).absolutePath() + QStringLiteral("/../../scripts/") + name;
}

// Runs one of the scripts to its end (a minute at most); output holds what
// it printed, both channels.
inline bool runScript(const QString& script, const QStringList& arguments, QString* output) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("/bin/bash"), QStringList{script} + arguments);
    const bool done = p.waitForFinished(60000);
    if (output)
        *output = QString::fromLocal8Bit(p.readAll()).trimmed();
    if (!done) {
        p.kill();
        p.waitForFinished();
        if (output)
            *output += QStringLiteral(" (%1 timed out)").arg(QFileInfo(script).fileName());
        return false;
    }
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace ServerPlaces
