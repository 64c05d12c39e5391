/*
 * Sets the TLS rules for a check and tests whether a certificate lists a numeric host.
 */
#include "mail/TlsTrust.h"

#include <QHostAddress>
#include <QSslSocket>
#include <algorithm>

QSslConfiguration checkConfiguration(const QList<QSslCertificate>& anchors) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // Replaces the CA list instead of adding to it.
    if (!anchors.isEmpty())
        tls.setCaCertificates(anchors);
    return tls;
}

bool namesAddress(const QSslCertificate& certificate, const QString& host) {
    const QHostAddress address(host);
    if (address.isNull())
        return true;
    const QList<QString> listed = certificate.subjectAlternativeNames().values(QSsl::IpAddressEntry);
    // Compares addresses, not texts, so "::1" matches "0:0:0:0:0:0:0:1".
    return std::any_of(listed.begin(), listed.end(),
                       [&address](const QString& entry) { return QHostAddress(entry).isEqual(address); });
}
