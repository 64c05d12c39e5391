#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <sys/stat.h>

// Small file helpers that bypass the code under test.
inline bool writeRaw(const QString& file, const QByteArray& bytes) {
    QFile f(file);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A file only its owner may read, as a password or token file should be.
inline bool writePrivate(const QString& file, const QByteArray& bytes) {
    return writeRaw(file, bytes) && QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
}

inline QByteArray readRaw(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Permission bits, or -1 when the path does not exist.
inline int modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Writes an account.dat with exactly these bytes into folder.
inline bool writeAccountBytes(const QString& folder, const QByteArray& bytes) {
    return writeRaw(folder + QStringLiteral("/account.dat"), bytes);
}
