#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>

// The system's trust anchors. Qt stops loading them on demand as soon as any
// anchor is set, so extra ones must come with all of these.
QList<QSslCertificate> systemAnchors();

// The configuration of a check: TLS 1.2 or later, the peer verified against
// `anchors` (empty: the system's, loaded on demand).
QSslConfiguration checkConfiguration(const QList<QSslCertificate>& anchors);

// Qt also takes an address written in the common name; an address on the
// server line must be among the certificate's IP addresses. A name: true
// (Qt's check is the whole check).
bool namesAddress(const QSslCertificate& certificate, const QString& host);
