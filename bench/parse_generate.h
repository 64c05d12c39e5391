#pragma once

#include <QByteArray>

// Builds a mail text of exactly `size` bytes (at least a few hundred) the way a
// POP3 server hands it over: realistic headers with many Received lines, some
// folded, a blank line and a base64-like body, every line ended by CR LF.
inline QByteArray generateMessage(qsizetype size, int serial) {
    QByteArray text;
    text.reserve(size);
    text += "Return-Path: <bounce-" + QByteArray::number(serial) + "@lists.example.org>\r\n";
    // Small messages get a shorter relay path so that the body keeps some room.
    const bool small = size < 4096;
    const int hops = small ? 2 : 36;
    for (int hop = 0; hop < hops; ++hop) {
        text += "Received: from relay" + QByteArray::number(hop) + ".example.net (relay" +
                QByteArray::number(hop) + ".example.net [192.0.2." + QByteArray::number(hop % 250) +
                "])\r\n\tby mx.example.org (Postfix) with ESMTPS id 4F" +
                QByteArray::number(serial * 100 + hop, 16) +
                "\r\n\tfor <reader@example.org>; Tue, 22 Dec 2026 03:" + QByteArray::number(10 + hop % 50) +
                ":15 +0000 (UTC)\r\n";
    }
    if (!small)
        text += "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=example.org; s=2026;\r\n"
                "\th=from:to:subject:date:message-id; bh=47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=;\r\n"
                "\tb=dGhpcyBpcyBub3QgYSByZWFsIHNpZ25hdHVyZSBidXQgaXQgbG9va3MgbGlrZSBvbmU=\r\n";
    text += "Message-ID: <" + QByteArray::number(serial) + ".20261222035915@mail.example.org>\r\n";
    text += "Date: Tue, 22 Dec 2026 03:59:15 +0000\r\n"
            "From: \"Ann Example\" <ann@example.org>\r\n"
            "To: reader@example.org\r\n"
            "Cc: team@example.org, other@example.org\r\n"
            "Subject: =?UTF-8?Q?Quarterly_report_=E2=80=93_part?= " +
            QByteArray::number(serial) +
            "\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=UTF-8\r\n"
            "Content-Transfer-Encoding: base64\r\n"
            "X-Mailer: Example Mailer 4.2\r\n"
            "\r\n";
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    quint32 seed = 2463534242u + static_cast<quint32>(serial);
    while (text.size() < size) {
        const qsizetype line = qMin<qsizetype>(76, size - text.size());
        for (qsizetype i = 0; i < line - 2; ++i) {
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            text += alphabet[seed % 64];
        }
        text += line >= 2 ? "\r\n" : "\n";
    }
    text.resize(size);
    return text;
}
