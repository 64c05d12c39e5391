#pragma once

#include <QByteArray>
#include <QString>

namespace ReadableMessage {

// Bytes in `charset` to Unicode; invalid or cut sequences become U+FFFD. An
// unknown or missing charset is read as UTF-8. Stateful charsets (ISO-2022-JP)
// are ended properly.
QString toUnicode(const QByteArray& bytes, const char* charset);

} // namespace ReadableMessage
