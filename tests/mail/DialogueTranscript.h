#pragma once

// Transcripts of the POP3 dialogue without a socket: server bytes in, client
// commands and outcomes out; shared by the tests of the dialogue and its plan.
#include "mail/Pop3Dialogue.h"

#include <QByteArrayList>
#include <QList>
#include <QSet>
#include <QStringList>

using Outcome = Pop3Dialogue::Outcome;

// What a dialogue said over a run of arrivals.
struct Transcript {
    QByteArray commands;         // everything the client would have sent, in order
    QStringList outcomes;        // the outcomes other than None, in order
    QList<QByteArray> texts;     // Step::text of each of those outcomes
    QList<QByteArray> uniqueIds; // Step::uniqueId of each message
};

// A null QByteArray among the arrivals stands for a new check started there,
// an empty one for a TLS handshake that succeeded there.
inline Transcript run(Pop3Dialogue& dialogue, const QList<QByteArray>& arrivals,
                      Pop3Dialogue::Tls tls = Pop3Dialogue::Tls::IfOffered,
                      const QSet<QByteArray>& taken = {}) {
    Transcript t;
    const auto note = [&t](const Pop3Dialogue::Step& step) {
        t.commands += step.command;
        if (step.outcome != Outcome::None) {
            t.outcomes << QString::fromLatin1(Pop3Dialogue::outcomeName(step.outcome));
            t.texts << step.text;
        }
        if (step.outcome == Outcome::Message)
            t.uniqueIds << step.uniqueId;
    };
    for (const QByteArray& arrival : arrivals) {
        if (arrival.isNull()) {
            dialogue.start("u", "p", tls, taken);
            continue;
        }
        if (arrival.isEmpty()) {
            note(dialogue.tlsStarted());
            continue;
        }
        // Pipelined answers in one arrival come out one Step each, as the session feeds them.
        QByteArrayView rest(arrival);
        for (;;) {
            const Pop3Dialogue::Step step = dialogue.feed(rest);
            note(step);
            if (step.rest == 0)
                break;
            rest = rest.last(step.rest);
        }
    }
    return t;
}

inline QList<QByteArray> byteByByte(const QList<QByteArray>& arrivals) {
    QList<QByteArray> bytes;
    for (const QByteArray& arrival : arrivals) {
        if (arrival.isEmpty())
            bytes << arrival;
        for (char c : arrival)
            bytes << QByteArray(1, c);
    }
    return bytes;
}

inline const QByteArray kGreeting = "+OK POP3 ready\r\n";
inline const QByteArray kNoCapa = "-ERR\r\n"; // a server from before CAPA
inline const QByteArray kOk = "+OK\r\n";
inline const QByteArray kLogin = "CAPA\r\nUSER u\r\nPASS p\r\nSTAT\r\n";
inline const QByteArray kNoUidl = "-ERR\r\n";
// Without CAPA, UIDL is tried once after STAT.
inline const QByteArray kLoginUidl = kLogin + "UIDL\r\n";
inline const QByteArray kHandshake = "";

inline QByteArray retrAnswer(const QByteArray& body) {
    return "+OK message follows\r\n" + body + ".\r\n";
}

// The answer to "LIST n" for a message sent as body (dot-stuffed): its size unstuffed.
inline QByteArray listAnswer(int number, const QByteArray& body) {
    qsizetype size = body.size() - (body.startsWith("..") ? 1 : 0);
    for (qsizetype at = body.indexOf("\n.."); at >= 0; at = body.indexOf("\n..", at + 1))
        --size;
    return "+OK " + QByteArray::number(number) + ' ' + QByteArray::number(size) + "\r\n";
}

// The commands for message n: its LIST, then its RETR.
inline QByteArray listRetr(int number) {
    const QByteArray n = QByteArray::number(number);
    return "LIST " + n + "\r\nRETR " + n + "\r\n";
}

// Both answers of message n without pipelining: two arrivals.
inline QList<QByteArray> fetchedApart(int number, const QByteArray& body) {
    return {listAnswer(number, body), retrAnswer(body)};
}

// Both answers of message n pipelined: one arrival.
inline QByteArray fetchedTogether(int number, const QByteArray& body) {
    return listAnswer(number, body) + retrAnswer(body);
}

// The answer to UIDL of a mailbox of three messages, named a, b and c.
inline const QByteArray kUidl3 = "+OK\r\n1 a\r\n2 b\r\n3 c\r\n.\r\n";
