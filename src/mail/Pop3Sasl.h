#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

// The SASL pieces of a POP3 login (RFC 5034): which mechanism to use, and
// the client's messages of PLAIN (RFC 4616), OAUTHBEARER (RFC 7628) and
// XOAUTH2 (Google's and Microsoft's), each already base64 as sent.
namespace Pop3Sasl {

// The mechanism names of a CAPA "SASL" line's arguments, upper-cased.
QList<QByteArray> mechanismsOf(QByteArrayView arguments);
// Whether every mechanism offered takes a token, not a password.
bool onlyTokenMechanisms(const QList<QByteArray>& offered);

QByteArray plain(const QByteArray& login, const QByteArray& password);
QByteArray oauthBearer(const QByteArray& login, const QByteArray& token);
QByteArray xoauth2(const QByteArray& login, const QByteArray& token);

// The "status" of a failure challenge ("+ " and base64 of a JSON object);
// empty when the line carries none. Bounded and free of control bytes.
QByteArray challengeStatus(QByteArrayView line);

// The one-byte answer to a failure challenge (a single 0x01), base64.
inline constexpr char FailureAnswer[] = "AQ==\r\n";

} // namespace Pop3Sasl
