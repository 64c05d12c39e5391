#pragma once

#include "DovecotServer.h"

#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTemporaryDir>

// A throwaway CA and a server certificate for IP:127.0.0.1 and IP:127.0.0.2,
// made by the openssl tool through the same script as the Dovecot fixture.
// kind: good, wrong-name, expired or self-signed.
struct TestCertificates {
    QTemporaryDir dir;
    QList<QSslCertificate> ca;
    QSslCertificate server;
    QSslKey key;
    QString error;

    bool make(const QString& kind = QStringLiteral("good")) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("/bin/bash"),
                {DovecotServer::scriptPath(), QStringLiteral("certificates"), dir.path(), kind});
        if (!p.waitForFinished(30000) || p.exitCode() != 0) {
            error = QString::fromLocal8Bit(p.readAll());
            return false;
        }
        ca = QSslCertificate::fromPath(dir.filePath(QStringLiteral("ca.pem")), QSsl::Pem);
        const QList<QSslCertificate> own =
            QSslCertificate::fromPath(dir.filePath(QStringLiteral("server.pem")), QSsl::Pem);
        QFile keyFile(dir.filePath(QStringLiteral("server.key")));
        if (own.isEmpty() || ca.isEmpty() || !keyFile.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("openssl made no usable certificate");
            return false;
        }
        server = own.first();
        key = QSslKey(keyFile.readAll(), QSsl::Ec);
        return !key.isNull();
    }

    // A scripted server's answer to STLS: the answer line (and whatever
    // follows it in the same write), then the handshake with this server's
    // certificate. client is the QSslSocket the scripted server hands out.
    void answerStls(QTcpSocket* client, const QByteArray& answer = "+OK\r\n") const {
        auto* ssl = qobject_cast<QSslSocket*>(client);
        client->write(answer);
        client->flush();
        ssl->setLocalCertificate(server);
        ssl->setPrivateKey(key);
        ssl->startServerEncryption();
    }
};
