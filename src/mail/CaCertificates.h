#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSslCertificate>
#include <QString>

// Extra CA certificates for a connection: given as certificates, or as the
// PEM text of a file, read into certificates only when a TLS connection
// first needs them. Reading one loads the TLS library, which a check of a
// plain server, or a start, should not pay for.
class CaCertificates {
public:
    CaCertificates() = default;
    CaCertificates(QList<QSslCertificate> certificates); // NOLINT: a list is a set of them
    // The bytes of `file`, which holds at least one PEM certificate's markers.
    static CaCertificates fromPem(QByteArray pem, QString file);

    bool isEmpty() const { return m_given.isEmpty() && m_files.isEmpty(); }
    // How many certificates were given, and files.
    qsizetype sources() const { return m_given.size() + m_files.size(); }
    CaCertificates& operator+=(const CaCertificates& other);
    friend CaCertificates operator+(CaCertificates a, const CaCertificates& b) { return a += b; }

    // All of them, read now. *problem names a file whose text holds no
    // certificate that can be read (its markers notwithstanding).
    QList<QSslCertificate> certificates(QString* problem) const;

private:
    QList<QSslCertificate> m_given;
    QList<QPair<QByteArray, QString>> m_files; // PEM text, the file it came from
};
