/*
 * Reads a PEM file of limited size into certificates, or says in Loaded::problem why there are
 * none, as a phrase without a subject that begins at the verb.
 */
#include "mail/CaFile.h"

#include "platform/PrivateFile.h"

#include <QDir>

namespace CaFile {

Loaded load(const QString& path, const QString& folder) {
    Loaded loaded;
    // An empty path is caught before it is joined, since with folder it would name the folder
    // itself.
    if (path.isEmpty()) {
        loaded.problem = QStringLiteral("names no file.");
        return loaded;
    }
    const QString file = QDir(folder).absoluteFilePath(path);
    const PrivateFile::Read read = PrivateFile::read(file, QStringLiteral("The CA file"), MaxBytes,
                                                     {.followLinks = true, .ownerOnly = false});
    switch (read.outcome) {
    case PrivateFile::Read::Ok:
        break;
    case PrivateFile::Read::Absent:
        loaded.problem = QStringLiteral("names the CA file %1, which does not exist.").arg(file);
        return loaded;
    default:
        loaded.problem = QStringLiteral("names a CA file that cannot be used: %1").arg(read.reason);
        return loaded;
    }
    loaded.certificates = QSslCertificate::fromData(read.bytes, QSsl::Pem);
    // fromData() reports no error, only an empty list.
    if (loaded.certificates.isEmpty())
        loaded.problem = QStringLiteral("names the CA file %1, which holds no PEM certificate.").arg(file);
    return loaded;
}

} // namespace CaFile
