/*
 * Watches one socket's TLS handshakes and turns what it saw into lines of advice. The
 * constructor's handlers copy the errors, the peer certificate and the verified name into members,
 * and a new connection attempt wipes them. After a failed check, lines() either answers a refusal
 * to log in without TLS or hands the stored state to the static explain(), which needs no socket.
 * The helpers in the unnamed namespace each build one sentence or filter one kind of text.
 */
#include "mail/TlsAdvice.h"

#include <QCryptographicHash>
#include <QSslSocket>
#include <QStringList>
#include <algorithm>

namespace {

// A text of the certificate, which the server chose: printable characters
// only, and not too long for a box.
QString shown(const QString& text) {
    QString out;
    for (const QChar c : text.left(TlsAdvice::MaxNameLength))
        out += c.isPrint() ? c : QChar(u'?');
    // The ellipsis comes on top of the limit: a text of 70 characters gives 64 and the ellipsis,
    // 65 in all.
    if (text.size() > TlsAdvice::MaxNameLength)
        out += QChar(0x2026);
    return out;
}

QString date(const QDateTime& time) {
    // Converted to UTC first, because the quoted 'UTC' is literal text and would otherwise label a
    // local time.
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'"));
}

bool any(const QList<QSslError>& errors, std::initializer_list<QSslError::SslError> kinds) {
    return std::any_of(errors.begin(), errors.end(), [&kinds](const QSslError& e) {
        return std::find(kinds.begin(), kinds.end(), e.error()) != kinds.end();
    });
}

// The certificate an error is about (an expired one may be in the chain).
QSslCertificate about(const QList<QSslError>& errors, QSslError::SslError kind,
                      const QSslCertificate& fallback) {
    // The first error of that kind that carries a certificate decides; the fallback serves when
    // none does.
    for (const QSslError& e : errors)
        if (e.error() == kind && !e.certificate().isNull())
            return e.certificate();
    return fallback;
}

QString trustLine(const QList<QSslError>& errors, const QSslCertificate& certificate, TlsAdvice::Trust trust,
                  const QString& caFile) {
    // Only a self-signed server certificate counts here. A self-signed one further up the chain
    // takes the other wording, as the server's own certificate then still has an issuer.
    const bool selfSigned = any(errors, {QSslError::SelfSignedCertificate});
    const QStringList issuer = certificate.issuerInfo(QSslCertificate::CommonName);
    // An issuer without a common name gives just "a CA", which still fits the sentence below.
    const QString by =
        issuer.isEmpty() ? QStringLiteral("a CA") : QStringLiteral("\"%1\", a CA").arg(shown(issuer.first()));
    const QString what =
        selfSigned
            ? QStringLiteral("The server's certificate is self-signed: no CA vouches for it.")
            : QStringLiteral("The server's certificate was issued by %1 this computer does not trust (a "
                             "private or company CA, perhaps).")
                  .arg(by);
    // What the user has to add: a self-signed certificate is its own root, otherwise it is the
    // issuing CA's.
    const QString cert =
        selfSigned ? QStringLiteral("that certificate") : QStringLiteral("the CA's certificate");
    // With a cafile= line already in place, advice to add one would mislead, so the text speaks of
    // that file. arg() applies to the new literal only, not to `what`, so a "%1" inside an
    // issuer's name is never taken for a placeholder.
    if (trust == TlsAdvice::Trust::AccountFile && !caFile.isEmpty())
        return what + QStringLiteral(" The file %1 named by the cafile= line of account.dat does not vouch "
                                     "for this server. If you trust it, add %2 (PEM) to that file, or "
                                     "copy it to /usr/local/share/ca-certificates/NAME.crt and run sudo "
                                     "update-ca-certificates to trust it for every program.")
                          .arg(shown(caFile), cert);
    // The remedy depends on where the account came from: a line in account.dat lasts, the --cafile
    // option holds for one run.
    const QString one =
        trust == TlsAdvice::Trust::AccountFile
            ? QStringLiteral("add the line cafile=/path/to/ca.pem (%1, PEM) after the third line "
                             "of account.dat to trust it for this account")
                  .arg(cert)
            : QStringLiteral("give %1 (PEM) with --cafile FILE to trust it for this run").arg(cert);
    return what +
           QStringLiteral(" If you trust it, %1, or copy it to "
                          "/usr/local/share/ca-certificates/NAME.crt and run sudo update-ca-certificates "
                          "to trust it for every program.")
               .arg(one);
}

// The entries of one kind, in the certificate's order (QMultiMap gives the
// values of a key last-inserted first).
QStringList entries(const QMultiMap<QSsl::AlternativeNameEntryType, QString>& names,
                    QSsl::AlternativeNameEntryType kind) {
    QStringList out = names.values(kind);
    std::reverse(out.begin(), out.end());
    return out;
}

QString namesLine(const QSslCertificate& certificate, const QString& host) {
    const auto alternatives = certificate.subjectAlternativeNames();
    QStringList names;
    for (const QString& name : entries(alternatives, QSsl::DnsEntry))
        names << shown(name);
    // The common name is listed only when the certificate has no DNS entries; IP entries do not
    // prevent this fallback.
    if (names.isEmpty())
        for (const QString& name : certificate.subjectInfo(QSslCertificate::CommonName))
            names << shown(name);
    for (const QString& address : entries(alternatives, QSsl::IpAddressEntry))
        names << QStringLiteral("IP ") + shown(address);
    if (names.isEmpty())
        return QStringLiteral("The server line names %1, and the certificate names no host at all.")
            .arg(shown(host));
    // Counted before the cut: 11 names leave 8 and "and 3 more", while exactly 8 are listed in
    // full.
    const qsizetype more = names.size() - TlsAdvice::MaxNames;
    if (more > 0) {
        names.resize(TlsAdvice::MaxNames);
        names << QStringLiteral("and %1 more").arg(more);
    }
    return QStringLiteral(
               "The server line names %1, but the certificate is for: %2. Write one of these on the "
               "server line if it is the same server.")
        .arg(shown(host), names.join(QStringLiteral(", ")));
}

} // namespace

TlsAdvice::TlsAdvice(QSslSocket* socket, QObject* parent) : QObject(parent), m_socket(socket) {
    // Only the start of an attempt clears the state. Closing and disconnecting do not, so the
    // details are still there when the failed check asks for them.
    connect(socket, &QSslSocket::stateChanged, this, [this](QAbstractSocket::SocketState state) {
        if (state == QAbstractSocket::HostLookupState || state == QAbstractSocket::ConnectingState)
            forget();
    });
    // Copied while the signal is being delivered, so that lines() never has to ask a socket that
    // may have been closed since. The list replaces the earlier one rather than adding to it.
    connect(socket, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
        m_errors = errors;
        m_certificate = m_socket->peerCertificate();
        m_host = m_socket->peerVerifyName();
    });
    // The handshake passed, but the caller may still refuse the certificate; m_accepted then makes
    // explain() write the line about names although no error reports a mismatch.
    connect(socket, &QSslSocket::encrypted, this, [this] {
        m_accepted = true;
        m_certificate = m_socket->peerCertificate();
        m_host = m_socket->peerVerifyName();
    });
}

// Resets what belongs to one connection. m_caFile stays, since it belongs to the account.
void TlsAdvice::forget() {
    m_errors.clear();
    m_certificate = QSslCertificate();
    m_host.clear();
    m_accepted = false;
}

// The cleartext refusal is tested first because it comes without a usable handshake, and the
// certificate test would then return nothing.
QString TlsAdvice::lines(Trust trust, const QString& reason, const QDateTime& now) const {
    if (refusedCleartext(reason))
        return cleartextLine(trust);
    if (m_certificate.isNull())
        return QString();
    return explain(m_errors, m_certificate, m_host, m_accepted, trust, now, m_caFile);
}

// Recognised by its exact wording, with anything allowed between the two parts, such as the
// server's name. If that sentence is reworded where it is produced, this test must change with it,
// or the advice on cleartext no longer appears.
bool TlsAdvice::refusedCleartext(const QString& reason) {
    return reason.startsWith(QLatin1String("The server ")) &&
           reason.endsWith(QLatin1String(" offers no TLS; the password was not sent."));
}

QString TlsAdvice::cleartextLine(Trust trust) {
    const QString risk = QStringLiteral("anyone on the way between here and the server can read it");
    return trust == Trust::AccountFile
               ? QStringLiteral("To send it in the clear all the same (%1), add the line cleartext=allow "
                                "after the third line of account.dat.")
                     .arg(risk)
               : QStringLiteral("To send it in the clear all the same (%1), give --allow-cleartext.")
                     .arg(risk);
}

QString TlsAdvice::explain(const QList<QSslError>& errors, const QSslCertificate& certificate,
                           const QString& host, bool accepted, Trust trust, const QDateTime& now,
                           const QString& caFile) {
    QStringList lines;
    // These errors often come several at a time for one cause, so the whole group yields a single
    // line.
    if (any(errors, {QSslError::SelfSignedCertificate, QSslError::SelfSignedCertificateInChain,
                     QSslError::UnableToGetIssuerCertificate, QSslError::UnableToGetLocalIssuerCertificate,
                     QSslError::UnableToVerifyFirstCertificate, QSslError::CertificateUntrusted,
                     QSslError::InvalidCaCertificate}))
        lines << trustLine(errors, certificate, trust, caFile);
    if (accepted || any(errors, {QSslError::HostNameMismatch}))
        lines << namesLine(certificate, host);
    // The clock is quoted beside the dates, since a wrong clock produces the same two errors as a
    // wrong certificate.
    const QString clock = QStringLiteral("this computer's clock says %1").arg(date(now));
    if (any(errors, {QSslError::CertificateExpired})) {
        // The dates must be those of the certificate that expired, which can be an intermediate
        // one; the server's own might look valid.
        const QSslCertificate c = about(errors, QSslError::CertificateExpired, certificate);
        lines << QStringLiteral("The certificate expired on %1 (it was valid from %2); %3.")
                     .arg(date(c.expiryDate()), date(c.effectiveDate()), clock);
    }
    if (any(errors, {QSslError::CertificateNotYetValid})) {
        const QSslCertificate c = about(errors, QSslError::CertificateNotYetValid, certificate);
        lines << QStringLiteral(
                     "The certificate is valid only from %1 (until %2); %3. If the clock is wrong, "
                     "set it right.")
                     .arg(date(c.effectiveDate()), date(c.expiryDate()), clock);
    }
    // Added whatever the errors were, so the result is never empty. It is the server's certificate
    // even when the dates above belong to another in the chain.
    lines << QStringLiteral(
                 "SHA-256 fingerprint of the server's certificate: %1 (compare it with the one your "
                 "provider publishes).")
                 .arg(fingerprint(certificate));
    return lines.join(u'\n');
}

// 32 bytes become 64 hex digits and 31 colons, 95 characters.
QString TlsAdvice::fingerprint(const QSslCertificate& certificate) {
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
}
