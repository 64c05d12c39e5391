#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The mailbox the end-to-end tests fetch: a plain message, one whose lines
// begin with dots (the server stuffs them, the client must undo it) and one
// with 8-bit header bytes. Every text is CR LF and ends with CR LF, which is
// the form the server hands back.
struct E2eMessage {
    QByteArray from;
    QByteArray subject;
    QByteArray date;
    QByteArray messageId;
    QByteArray body;

    QByteArray text() const {
        return "From: " + from + "\r\nTo: reader@example.org\r\nSubject: " + subject + "\r\nDate: " + date +
               "\r\nMessage-ID: " + messageId + "\r\n\r\n" + body;
    }
};

inline const QList<E2eMessage>& e2eMessages() {
    static const QList<E2eMessage> messages{
        {"Alice Example <alice@example.org>", "Plain first message", "Mon, 21 Dec 2026 10:00:00 +0000",
         "<first@example.org>", "Hello Bob,\r\nthis is the first message.\r\n"},
        {"Dot Sender <dots@example.org>", "Dots at line starts", "Mon, 21 Dec 2026 10:05:00 +0000",
         "<dots@example.org>", ".hidden at the start\r\n.\r\n..two dots\r\na line between\r\n. \r\n.\r\n"},
        {"J\xf6rg M\xfcller <joerg@example.org>",
         "Gr\xfc\xdf"
         "e aus K\xf6ln \xa4\xff",
         "Mon, 21 Dec 2026 10:10:00 +0000", "<eightbit@example.org>",
         "Sch\xf6ne Gr\xfc\xdf"
         "e\r\n"},
    };
    return messages;
}

inline QList<QByteArray> e2eTexts() {
    QList<QByteArray> texts;
    for (const E2eMessage& m : e2eMessages())
        texts << m.text();
    return texts;
}

// What a list cell shows for a plain header value: the value, isolated.
inline QString cell(const QByteArray& value) {
    return QChar(0x2068) + QString::fromLocal8Bit(value) + QChar(0x2069);
}
