/*
 * Translates a Qt socket error into a number and an English sentence. Both public functions use
 * the same table lookup, so the two values for one error come from the same row. An error without
 * a row gets a shared fallback row, so a caller receives a usable number and text for it too.
 */
#include "mail/SocketErrors.h"

namespace {

// Each socket error with the classic socket number and a plain description.
struct SocketErrorText {
    QAbstractSocket::SocketError error;
    int number;
    // Points to a string literal, so nothing has to be freed.
    const char* description;
};

// Numbers repeat: 10061 stands for a refusal by the server or by the proxy, and 10053 for a proxy
// protocol error and three TLS errors. A number therefore cannot be turned back into one Qt error.
constexpr SocketErrorText kSocketErrors[] = {
    {QAbstractSocket::ConnectionRefusedError, 10061,
     "Connection refused: no POP3 server is listening on that host and port."},
    {QAbstractSocket::ProxyConnectionRefusedError, 10061, "Connection refused by the proxy server."},
    {QAbstractSocket::HostNotFoundError, 11001, "Host not found: the server name could not be resolved."},
    {QAbstractSocket::ProxyNotFoundError, 11001, "The proxy server was not found."},
    {QAbstractSocket::SocketTimeoutError, 10060, "The connection timed out."},
    {QAbstractSocket::ProxyConnectionTimeoutError, 10060, "The connection timed out."},
    {QAbstractSocket::RemoteHostClosedError, 10054,
     "The connection was closed by the server before the check was over."},
    {QAbstractSocket::ProxyConnectionClosedError, 10054,
     "The connection was closed by the server before the check was over."},
    {QAbstractSocket::NetworkError, 10051, "The network is unreachable."},
    {QAbstractSocket::SocketAccessError, 10013, "Permission denied for the network operation."},
    {QAbstractSocket::ProxyAuthenticationRequiredError, 10013, "The proxy server requires authentication."},
    {QAbstractSocket::SocketResourceError, 10055, "The system ran out of network resources."},
    {QAbstractSocket::DatagramTooLargeError, 10040, "The message was too long for the network."},
    {QAbstractSocket::AddressInUseError, 10048, "The local address is already in use."},
    {QAbstractSocket::SocketAddressNotAvailableError, 10049, "The local address is not available."},
    {QAbstractSocket::UnsupportedSocketOperationError, 10045,
     "The network operation is not supported on this system."},
    {QAbstractSocket::UnfinishedSocketOperationError, 10036, "A network operation is already in progress."},
    {QAbstractSocket::TemporaryError, 10035, "The network is temporarily unavailable."},
    {QAbstractSocket::OperationError, 10022,
     "The network operation is not allowed in the socket's present state."},
    {QAbstractSocket::ProxyProtocolError, 10053, "The connection to the proxy server failed."},
    {QAbstractSocket::SslHandshakeFailedError, 10053, "The secure connection failed."},
    {QAbstractSocket::SslInternalError, 10053, "The secure connection failed."},
    {QAbstractSocket::SslInvalidUserDataError, 10053, "The secure connection failed."},
};

// Kept apart from the table because it is the answer when the search finds nothing.
constexpr SocketErrorText kUnknownSocketError{QAbstractSocket::UnknownSocketError, 10050,
                                              "The network failed for an unknown reason."};

// The first matching row wins, so a second row for the same error would never be reached. The
// reference stays valid after the return because the table and the fallback row live as long as
// the program.
const SocketErrorText& socketErrorText(QAbstractSocket::SocketError error) {
    for (const SocketErrorText& e : kSocketErrors)
        if (e.error == error)
            return e;
    return kUnknownSocketError;
}

} // namespace

int socketErrorNumber(QAbstractSocket::SocketError error) {
    return socketErrorText(error).number;
}

QString socketErrorDescription(QAbstractSocket::SocketError error) {
    // The descriptions are read as Latin-1, so a new one should stay plain ASCII to be shown as
    // written.
    return QString::fromLatin1(socketErrorText(error).description);
}
