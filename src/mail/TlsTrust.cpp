#include "mail/TlsTrust.h"

#include <QHostAddress>
#include <QSslSocket>
#include <algorithm>

QList<QSslCertificate> systemAnchors() {
#ifdef Q_OS_LINUX
    // The distribution's one bundle file: Qt's own walk parses every file of
    // the folder, each certificate twice on Debian (Windows: Qt reads the
    // system store, nothing to add).
    for (const char* bundle : {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt"}) {
        const QList<QSslCertificate> all = QSslCertificate::fromPath(QString::fromLatin1(bundle), QSsl::Pem);
        if (!all.isEmpty())
            return all;
    }
#endif
    return QSslConfiguration::systemCaCertificates();
}

QSslConfiguration checkConfiguration(const QList<QSslCertificate>& anchors) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!anchors.isEmpty())
        tls.setCaCertificates(anchors);
    return tls;
}

bool namesAddress(const QSslCertificate& certificate, const QString& host) {
    const QHostAddress address(host);
    if (address.isNull())
        return true;
    const QList<QString> listed = certificate.subjectAlternativeNames().values(QSsl::IpAddressEntry);
    return std::any_of(listed.begin(), listed.end(),
                       [&address](const QString& entry) { return QHostAddress(entry).isEqual(address); });
}
