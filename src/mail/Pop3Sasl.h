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
// With the host and port the client connected to (RFC 7628 3.1), as
// working clients send them; left out when unknown (empty host, port 0).
QByteArray oauthBearer(const QByteArray& login, const QByteArray& token, const QByteArray& host = {},
                       quint16 port = 0);
QByteArray xoauth2(const QByteArray& login, const QByteArray& token);

// The "status" of a failure challenge ("+ " and base64 of a JSON object);
// empty when the line carries none. Bounded and free of control bytes.
QByteArray challengeStatus(QByteArrayView line);

// The mechanism for a token: OAUTHBEARER when listed, unless the provider
// documents XOAUTH2 (Google); else XOAUTH2, which Microsoft takes without
// listing it first in every case.
QByteArray tokenMechanism(const QList<QByteArray>& offered, bool prefersXoauth2);

// The answer to a failure challenge, line end included: for OAUTHBEARER a
// single 0x01 (RFC 7628 3.2.3), for XOAUTH2 an empty line (as Google and
// Microsoft document), so the server ends with its "-ERR".
QByteArray failureAnswer(const QByteArray& mechanism);
// OAUTHBEARER's, for callers that name it.
inline constexpr char FailureAnswer[] = "AQ==\r\n";

} // namespace Pop3Sasl
