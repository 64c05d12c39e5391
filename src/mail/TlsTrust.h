#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>

// The configuration of a check: TLS 1.2 or later, the peer verified against
// `anchors` (empty: the system's, loaded on demand).
QSslConfiguration checkConfiguration(const QList<QSslCertificate>& anchors);

// Qt also takes an address written in the common name; an address on the
// server line must be among the certificate's IP addresses. A name: true
// (Qt's check is the whole check).
bool namesAddress(const QSslCertificate& certificate, const QString& host);
