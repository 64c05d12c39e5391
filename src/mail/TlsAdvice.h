#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslError>
#include <QString>

class QSslSocket;

// Plain words for a refused TLS connection: what the common causes mean and
// what to do, and the fingerprint of the server's certificate, so the user can
// compare it with the one the provider publishes. It watches the socket's
// handshakes; a check that fails with a TLS error then asks it for the lines
// to show after the reasons.
class TlsAdvice : public QObject {
    Q_OBJECT
public:
    // Where the user can add trust for one account.
    enum class Trust { AccountFile, FetchOption };

    // Names, issuer and similar texts of a certificate shown at most this long.
    static constexpr qsizetype MaxNameLength = 64;
    static constexpr int MaxNames = 8;

    explicit TlsAdvice(QSslSocket* socket, QObject* parent = nullptr);

    // The file the account's cafile= line names (empty: none): advice then
    // speaks of that file instead of telling to add one.
    void setCaFile(const QString& path) { m_caFile = path; }

    // For a check that failed with reason: how to allow a login in the clear
    // when the server offered no TLS; else for the handshake of the connection
    // last opened, empty when it never got as far as a certificate.
    QString lines(Trust trust, const QString& reason = QString(),
                  const QDateTime& now = QDateTime::currentDateTimeUtc()) const;

    // errors as the handshake reported them; accepted: the handshake passed
    // and the certificate was refused afterwards (an address the certificate
    // does not list). caFile: as setCaFile. One line per kind of cause, then
    // the fingerprint.
    static QString explain(const QList<QSslError>& errors, const QSslCertificate& certificate,
                           const QString& host, bool accepted, Trust trust, const QDateTime& now,
                           const QString& caFile = QString());

    // Whether reason is the refusal to log in without TLS, and what to do about it.
    static bool refusedCleartext(const QString& reason);
    static QString cleartextLine(Trust trust);

    // "AB:CD:..." as `openssl x509 -fingerprint -sha256` writes it.
    static QString fingerprint(const QSslCertificate& certificate);

private:
    void forget();

    QSslSocket* m_socket;
    QList<QSslError> m_errors;
    QSslCertificate m_certificate;
    QString m_host;
    QString m_caFile;
    bool m_accepted = false;
};
