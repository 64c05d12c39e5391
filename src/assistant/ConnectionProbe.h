#pragma once

#include "check/CheckReport.h"
#include "mail/ServerAddress.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <chrono>

class Checker;

// The ports "try the common ports" tries, in order (tests point them elsewhere).
struct ProbePorts {
    quint16 tls = ServerAddress::DefaultTlsPort; // TLS from the first byte
    quint16 plain = ServerAddress::DefaultPort;  // STLS
};

// The set-up assistant's "Test": one check of a Checker made for connection
// tests (TLS, the login, STAT, QUIT), nothing fetched, nothing kept. A plain
// server line must get STLS: a test never sends the password in the clear.
// Its outcome is worded by CheckWording, with the advice lines the program's
// boxes give.
class ConnectionProbe : public QObject {
    Q_OBJECT
public:
    using Ports = ProbePorts;
    // Far shorter than a check's: the user is waiting for the answer.
    static constexpr std::chrono::seconds TimeLimit{20};

    explicit ConnectionProbe(const QList<QSslCertificate>& extraCaCertificates = {}, Ports ports = {},
                             QObject* parent = nullptr);
    ~ConnectionProbe() override;

    enum class Kind {
        Ok,           // logged in
        LoginRefused, // the server refused the login or password
        Refused,      // another "-ERR"
        NoConnection, // nothing answered, or the connection broke
        TlsFailed,    // handshake failed or the certificate was refused
        NoTls,        // the server offers no TLS: the password was not sent
        BadLine,      // the server line cannot be read: nothing was tried
    };
    struct Outcome {
        Kind kind = Kind::BadLine;
        // The server line tested; for the common ports, the one that answered
        // (empty when none did).
        QString serverLine;
        QString text; // for the user: a line per finding, plain text
    };

    // Tests serverLine with login and password; finished() follows, also for a
    // line that cannot be read (then at once, from the event loop).
    void test(const QString& serverLine, const QByteArray& login, const QByteArray& password);
    // The host of serverLine on the TLS port, then on the plain port with STLS;
    // stops at the first where a POP3 server speaks TLS, and says what each gave.
    void tryCommonPorts(const QString& serverLine, const QByteArray& login, const QByteArray& password);
    // The CA certificates of the account's cafile= line, trusted besides
    // the system's and those given at construction, as the checks will.
    void setAccountCertificates(const QList<QSslCertificate>& certificates);
    // Gives a test up: no finished() follows.
    void cancel();
    bool isRunning() const { return m_running; }

    // The server line of an address as a user writes it: no port when it is the usual one.
    static QString lineFor(const ServerAddress& address);

signals:
    void finished(const ConnectionProbe::Outcome& outcome);

private:
    void makeChecker(const QList<QSslCertificate>& certificates);
    // The probe under way ends; false (and a BadLine finding) when the line cannot be used.
    bool parseLine(const QString& serverLine, ServerAddress* address);
    void start(const ServerAddress& address);
    void checkEnded(const CheckReport& report);
    void attemptEnded(Kind kind, const QString& text, bool spoke);
    void finish(Outcome outcome);

    Ports m_ports;
    QList<QSslCertificate> m_extraCaCertificates;
    Checker* m_checker = nullptr;
    QByteArray m_login;
    QByteArray m_password;
    QList<ServerAddress> m_attempts; // still to try after the current one
    ServerAddress m_current;
    QStringList m_findings; // of the common ports, one line per port tried
    bool m_commonPorts = false;
    bool m_running = false;
    quint64 m_generation = 0; // an outcome of a test given up is dropped
};
