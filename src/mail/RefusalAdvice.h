#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// A line of advice for the refusals users meet most, matched on the server's
// text and response codes (RFC 2449, RFC 3206). Empty when there is none.
namespace RefusalAdvice {

struct Context {
    bool passwordLogin = true;    // the account logs in with a password, not a token
    QList<QByteArray> mechanisms; // the SASL mechanisms CAPA listed
};

QString forAnswer(const QByteArray& answer, const Context& context);

} // namespace RefusalAdvice
