/*
 * Turns the path of a PEM file into CA certificates, either parsed at once or kept as text for
 * later. Both ways in share one reading step, which makes the path absolute and reads at most
 * MaxBytes; a problem found there ends the call with no certificates. Problem texts start with a
 * verb, so they read as sentences only after a subject.
 */
#include "mail/CaFile.h"

#include "platform/PrivateFile.h"

#include <QDir>

namespace CaFile {

namespace {

struct Text {
    QByteArray bytes;
    QString file;
    QString problem;
};

Text readText(const QString& path, const QString& folder) {
    Text text;
    // Joined to folder, an empty path would name the folder itself.
    if (path.isEmpty()) {
        text.problem = QStringLiteral("names no file.");
        return text;
    }
    // With folder "/etc/mail", "ca.pem" becomes "/etc/mail/ca.pem", while "/srv/ca.pem" stays as
    // it is.
    text.file = QDir(folder).absoluteFilePath(path);
    PrivateFile::Read read = PrivateFile::read(text.file, QStringLiteral("The CA file"), MaxBytes,
                                               {.followLinks = true, .ownerOnly = false});
    switch (read.outcome) {
    case PrivateFile::Read::Ok:
        text.bytes = std::move(read.bytes);
        break;
    case PrivateFile::Read::Absent:
        text.problem = QStringLiteral("names the CA file %1, which does not exist.").arg(text.file);
        break;
    default:
        text.problem = QStringLiteral("names a CA file that cannot be used: %1").arg(read.reason);
        break;
    }
    return text;
}

QString noCertificate(const QString& file) {
    return QStringLiteral("names the CA file %1, which holds no PEM certificate.").arg(file);
}

} // namespace

Loaded load(const QString& path, const QString& folder) {
    Loaded loaded;
    const Text text = readText(path, folder);
    loaded.problem = text.problem;
    if (!loaded.problem.isEmpty())
        return loaded;
    // fromData reports no error, so an empty list is the one sign that nothing could be parsed.
    loaded.certificates = QSslCertificate::fromData(text.bytes, QSsl::Pem);
    if (loaded.certificates.isEmpty())
        loaded.problem = noCertificate(text.file);
    return loaded;
}

Found find(const QString& path, const QString& folder) {
    Found found;
    Text text = readText(path, folder);
    found.problem = text.problem;
    if (!found.problem.isEmpty())
        return found;
    // The end marker is searched from the begin marker on, so one standing before it does not
    // count. What lies between is not parsed: a damaged certificate passes here, though load would
    // refuse a file holding nothing else.
    const qsizetype begin = text.bytes.indexOf("-----BEGIN CERTIFICATE-----");
    if (begin < 0 || text.bytes.indexOf("-----END CERTIFICATE-----", begin) < 0) {
        found.problem = noCertificate(text.file);
        return found;
    }
    found.anchors = CaCertificates::fromPem(std::move(text.bytes), text.file);
    return found;
}

} // namespace CaFile
