#pragma once

#include "message/CMessage.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

// A readable form of a raw CMessage: the MIME walk, with GMime. The message is only
// read; nothing here touches a file or the network. Safe to call from any thread.
namespace ReadableMessage {

struct Headers {
    QString sender;
    QString subject;
    // None when the Date header is missing or cannot be read.
    std::optional<QDateTime> date;
};

struct Attachment {
    QString name; // empty when the part names no file
    QString mimeType;
    qint64 size = 0; // bytes after the transfer encoding is undone
};

struct Content {
    // Line ends are "\n".
    QString text;
    QList<Attachment> attachments;
};

// The note given as the text of a message with no text part.
QString noTextNote();

Headers headersOf(const CMessage& message);

// The first text/plain part, else the first text/html part as plain text,
// else noTextNote(); and every attachment. Costs time in proportion to the
// message: call it off the UI thread for a large one.
Content contentOf(const CMessage& message);

} // namespace ReadableMessage
