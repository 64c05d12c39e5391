#pragma once

#include "mail/CaCertificates.h"

#include <QList>
#include <QSslCertificate>
#include <QString>

// A PEM file of extra CA certificates for one account (the cafile= setting),
// trusted besides the system's store.
namespace CaFile {

// Larger than any bundle of CA certificates (the whole system store is a few
// hundred KiB).
inline constexpr qsizetype MaxBytes = 4 * 1024 * 1024;

struct Loaded {
    QList<QSslCertificate> certificates;
    QString problem; // why the file cannot be used; empty when certificates holds at least one
};

// path as the setting gives it; a relative one is taken from folder (the
// account file's). Opened without blocking, so a FIFO cannot hang the start.
Loaded load(const QString& path, const QString& folder);

struct Found {
    CaCertificates anchors;
    QString problem; // as Loaded's
};
// The same file and the same checks, but its certificates left to be read
// when a TLS connection needs them: here only their PEM markers are looked for.
Found find(const QString& path, const QString& folder);

} // namespace CaFile
