#pragma once

#include <QString>

// Where a check connects and how: the server line of the account file.
//   host | host:port | pop3://host[:port]    plain, STLS when offered (port 110)
//   pop3s://host[:port]                      TLS from the first byte (port 995)
// host is a name, an IPv4 address or [IPv6]; the port is 1..65535.
struct ServerAddress {
    enum class Security { StartTlsIfOffered, ImplicitTls };

    Security security = Security::StartTlsIfOffered;
    QString host; // IPv6 without its brackets
    quint16 port = 0;

    static constexpr quint16 DefaultPort = 110;
    static constexpr quint16 DefaultTlsPort = 995;

    // Reads a server line. plainPort is used when a plain form names no port.
    // On failure returns false and *error says what is wrong (one short line).
    static bool parse(const QString& line, ServerAddress* out, QString* error,
                      quint16 plainPort = DefaultPort);

    // host:port as the downgrade memory keys it; IPv6 in brackets.
    QString key() const;
};
