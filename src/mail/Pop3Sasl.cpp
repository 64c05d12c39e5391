/*
 * Builds the client's SASL messages for a POP3 login and reads the server's side of the exchange,
 * keeping no state between calls. Offered names are split and upper-cased first, because the later
 * choice of mechanism compares them exactly. Each login message is joined as raw bytes and leaves
 * through one base64 step, without a line end; the answer to a failure challenge already carries
 * its own.
 */
#include "mail/Pop3Sasl.h"

#include "platform/Wipe.h"
#include "text/SafeText.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

QByteArray encoded(QByteArray raw) {
    QByteArray line = raw.toBase64();
    wipe(raw);
    return line;
}

// RFC 7628 3.1: "," and "=" in the authzid become "=2C" and "=3D".
QByteArray saslName(const QByteArray& login) {
    // One pass over the input, so an "=" written by an escape is not escaped again: "a,b=c"
    // becomes "a=2Cb=3Dc".
    QByteArray out;
    for (char c : login) {
        if (c == ',')
            out += "=2C";
        else if (c == '=')
            out += "=3D";
        else
            out += c;
    }
    return out;
}

} // namespace

QList<QByteArray> Pop3Sasl::mechanismsOf(QByteArrayView arguments) {
    QList<QByteArray> names;
    // Splitting empty arguments still yields one empty word, hence the check below.
    for (const QByteArray& word : arguments.toByteArray().simplified().split(' ')) {
        if (!word.isEmpty())
            names << word.toUpper();
    }
    return names;
}

bool Pop3Sasl::onlyTokenMechanisms(const QList<QByteArray>& offered) {
    // Without this, an empty list would pass the loop and count as token-only.
    if (offered.isEmpty())
        return false;
    for (const QByteArray& name : offered) {
        if (name != "OAUTHBEARER" && name != "XOAUTH2")
            return false;
    }
    return true;
}

QByteArray Pop3Sasl::plain(const QByteArray& login, const QByteArray& password) {
    // The leading NUL leaves the authorization identity empty: "a" and "b" give "AGEAYg==".
    return encoded('\0' + login + '\0' + password);
}

QByteArray Pop3Sasl::oauthBearer(const QByteArray& login, const QByteArray& token, const QByteArray& host,
                                 quint16 port) {
    QByteArray pairs;
    // A host with a byte that would end a pair is not one the client connected to.
    if (!host.isEmpty() && !host.contains('\x01'))
        pairs += "host=" + host + '\x01';
    if (port != 0)
        pairs += "port=" + QByteArray::number(port) + '\x01';
    return encoded("n,a=" + saslName(login) + ",\x01" + pairs + "auth=Bearer " + token + "\x01\x01");
}

QByteArray Pop3Sasl::tokenMechanism(const QList<QByteArray>& offered, bool prefersXoauth2) {
    if (prefersXoauth2 && offered.contains("XOAUTH2"))
        return "XOAUTH2";
    return offered.contains("OAUTHBEARER") ? "OAUTHBEARER" : "XOAUTH2";
}

QByteArray Pop3Sasl::failureAnswer(const QByteArray& mechanism) {
    return mechanism == "OAUTHBEARER" ? QByteArrayLiteral("AQ==\r\n") : QByteArrayLiteral("\r\n");
}

QByteArray Pop3Sasl::xoauth2(const QByteArray& login, const QByteArray& token) {
    // The literal is split after \x01 because a hex escape would also swallow the "a" of "auth".
    return encoded("user=" + login +
                   "\x01"
                   "auth=Bearer " +
                   token + "\x01\x01");
}

QByteArray Pop3Sasl::challengeStatus(QByteArrayView line) {
    QByteArray data = line.toByteArray().trimmed();
    if (!data.startsWith('+'))
        return {};
    // A bare "+" decodes to nothing, which parses to no object and so gives an empty status.
    const auto decoded =
        QByteArray::fromBase64Encoding(data.mid(1).trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return {};
    const QJsonValue status = QJsonDocument::fromJson(*decoded).object().value(QLatin1String("status"));
    const QByteArray text = status.isString()   ? status.toString().toUtf8()
                            : status.isDouble() ? QByteArray::number(status.toInt())
                                                : QByteArray();
    return SafeText::escapeControls(text.left(100));
}
