#include "check/FailurePolicy.h"

namespace FailurePolicy {

namespace {

// The classic numbers of connection refused, reset or closed, timed out,
// network down or unreachable, host unreachable, name not found (and its
// "try again" form) and a temporary failure.
constexpr int kPassingSocketErrors[] = {10061, 10054, 10060, 10050, 10051, 10065, 11001, 11002, 10035};

// The response code of an "-ERR [CODE] ..." answer, upper-cased; empty when it has none.
QByteArray responseCode(const QByteArray& answer) {
    if (!answer.startsWith("-ERR"))
        return QByteArray();
    const QByteArray rest = answer.mid(4).trimmed();
    if (!rest.startsWith('['))
        return QByteArray();
    const qsizetype close = rest.indexOf(']');
    if (close < 0 || close > 64)
        return QByteArray();
    return rest.left(close + 1).toUpper();
}

} // namespace

bool passes(const CheckReport& report) {
    switch (report.failure) {
    case CheckReport::Failure::Socket:
        for (int number : kPassingSocketErrors)
            if (report.socketNumber == number)
                return true;
        return false;
    case CheckReport::Failure::Pop3: {
        // RFC 3206 and 2449: the server's own trouble, the mailbox held by
        // another session, a login too soon after the last.
        const QByteArray code = responseCode(report.answer);
        return code == "[SYS/TEMP]" || code == "[IN-USE]" || code == "[LOGIN-DELAY]";
    }
    default:
        return false;
    }
}

QByteArray key(const CheckReport& report) {
    QByteArray k = QByteArray::number(int(report.failure));
    if (report.failure == CheckReport::Failure::Socket)
        k += ':' + QByteArray::number(report.socketNumber);
    else if (report.failure == CheckReport::Failure::Pop3)
        k += ':' + responseCode(report.answer);
    return k;
}

} // namespace FailurePolicy
