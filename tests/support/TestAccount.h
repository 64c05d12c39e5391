#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// Writes an account.dat with exactly these bytes into folder.
inline bool writeAccountBytes(const QString& folder, const QByteArray& bytes) {
    QFile f(folder + QStringLiteral("/account.dat"));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(bytes) == bytes.size();
}
