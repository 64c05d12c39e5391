/*
 * Turns one server line into a security mode, a host and a port, and turns such an address back
 * into a text key. The parser works from the left: an optional scheme picks the security mode and
 * the default port, then host and port are split apart, and the port is checked last. The result
 * is built in a local object, so a refused line leaves the caller's address as it was.
 */
#include "mail/ServerAddress.h"

#include <QHostAddress>

namespace {

// Letters, digits, '-', '.' and '_' (some internal names hold one): anything
// else in a name is a typing error, not a host.
bool isHostName(const QString& host) {
    for (const QChar c : host) {
        const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                        c == u'-' || c == u'.' || c == u'_';
        if (!ok)
            return false;
    }
    // An empty name would pass, so parse refuses an empty host before it asks here. A single dot
    // at the end, as in "mail.example.", is accepted.
    return !host.startsWith(u'.') && !host.startsWith(u'-') && !host.contains(QStringLiteral(".."));
}

// Five digits at most keep the value within 99999, so the conversion cannot overflow and the range
// test below refuses the rest. *port is written only on success; "00110" gives 110.
bool readPort(const QString& digits, quint16* port) {
    if (digits.isEmpty() || digits.size() > 5)
        return false;
    for (const QChar c : digits)
        if (c < u'0' || c > u'9')
            return false;
    const uint value = digits.toUInt();
    if (value < 1 || value > 65535)
        return false;
    *port = quint16(value);
    return true;
}

} // namespace

bool ServerAddress::parse(const QString& line, ServerAddress* out, QString* error, quint16 plainPort) {
    const auto failed = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    ServerAddress result;
    QString rest = line;
    quint16 defaultPort = plainPort;
    const qsizetype scheme = rest.indexOf(QStringLiteral("://"));
    if (scheme >= 0) {
        const QString name = rest.left(scheme).toLower();
        if (name == QStringLiteral("pop3s")) {
            result.security = Security::ImplicitTls;
            defaultPort = DefaultTlsPort;
        } else if (name != QStringLiteral("pop3")) {
            return failed(
                QStringLiteral("The server line names an unknown scheme \"%1\" (pop3:// or pop3s://).")
                    .arg(rest.left(scheme)));
        }
        rest = rest.mid(scheme + 3);
        // One trailing slash is how such addresses are often written.
        if (rest.endsWith(u'/'))
            rest.chop(1);
    }
    if (rest.isEmpty())
        return failed(QStringLiteral("The server line names no host."));
    for (const QChar c : rest)
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return failed(QStringLiteral("The server line holds a space or a control character."));

    QString portText;
    bool hasPort = false;
    if (rest.startsWith(u'[')) {
        const qsizetype close = rest.indexOf(u']');
        if (close < 0)
            return failed(
                QStringLiteral("The server line opens an IPv6 address with \"[\" but does not close it."));
        // With "[::1]:110" the bracket closes at 4, so three characters, "::1", are the host and
        // ":110" is left over.
        result.host = rest.mid(1, close - 1);
        QHostAddress address;
        // The protocol test refuses an IPv4 address in brackets, which setAddress alone would
        // take.
        if (!address.setAddress(result.host) || address.protocol() != QAbstractSocket::IPv6Protocol)
            return failed(QStringLiteral("The server line holds no IPv6 address between \"[\" and \"]\"."));
        const QString after = rest.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(u':'))
                return failed(
                    QStringLiteral("The server line has something other than \":port\" after \"]\"."));
            hasPort = true;
            portText = after.mid(1);
        }
    } else {
        const qsizetype colon = rest.indexOf(u':');
        if (colon >= 0) {
            if (rest.indexOf(u':', colon + 1) >= 0)
                return failed(
                    QStringLiteral("The server line holds more than one \":\"; write an IPv6 address "
                                   "in brackets."));
            hasPort = true;
            portText = rest.mid(colon + 1);
            rest = rest.left(colon);
        }
        if (rest.isEmpty())
            return failed(QStringLiteral("The server line names no host."));
        if (!isHostName(rest))
            return failed(QStringLiteral("The server line holds a character that no host name has."));
        result.host = rest;
    }
    if (result.host.isEmpty())
        return failed(QStringLiteral("The server line names no host."));
    result.port = defaultPort;
    // A colon with nothing after it is an error, not a request for the default port: hasPort is
    // set and readPort refuses the empty text.
    if (hasPort && !readPort(portText, &result.port))
        return failed(QStringLiteral("The port in the server line must be a number from 1 to 65535."));
    *out = result;
    return true;
}

QString ServerAddress::key() const {
    // Only an IPv6 host holds a colon, and the brackets keep its colons apart from the port's:
    // "::1" and 995 give "[::1]:995". Lower case makes two spellings of a name share one key; the
    // security mode is not part of it.
    const QString shown = host.contains(u':') ? u'[' + host + u']' : host;
    return shown.toLower() + u':' + QString::number(port);
}
