#pragma once

#include <QByteArray>
#include <QString>

// Header values with RFC 2047 encoded words, decoded. Raw 8-bit text is read as
// UTF-8; invalid bytes, raw or inside a word, become U+FFFD.
namespace ReadableMessage {

// An unstructured value such as Subject, trimmed.
QString decodedText(const QByteArray& raw);

// An address list such as From, as GMime writes it back ("Name <addr>, ...");
// a value that holds no address is decoded as text.
QString decodedAddresses(const QByteArray& raw);

} // namespace ReadableMessage
