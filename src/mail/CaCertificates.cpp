/*
 * Keeps certificates and PEM text side by side and decodes the text only when certificates() is
 * called.
 */
#include "mail/CaCertificates.h"

CaCertificates::CaCertificates(QList<QSslCertificate> certificates) : m_given(std::move(certificates)) {}

CaCertificates CaCertificates::fromPem(QByteArray pem, QString file) {
    CaCertificates anchors;
    anchors.m_files.append({std::move(pem), std::move(file)});
    return anchors;
}

CaCertificates& CaCertificates::operator+=(const CaCertificates& other) {
    m_given += other.m_given;
    m_files += other.m_files;
    return *this;
}

// A file without a readable certificate adds nothing and does not stop the others. Each such file
// overwrites *problem, so the last one is named; problem may be null.
QList<QSslCertificate> CaCertificates::certificates(QString* problem) const {
    QList<QSslCertificate> all = m_given;
    for (const auto& [pem, file] : m_files) {
        const QList<QSslCertificate> read = QSslCertificate::fromData(pem, QSsl::Pem);
        if (read.isEmpty() && problem)
            *problem = QStringLiteral("The CA file %1 holds no certificate that can be read.").arg(file);
        all += read;
    }
    return all;
}
