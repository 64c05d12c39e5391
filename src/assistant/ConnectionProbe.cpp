/*
 * Tests a server line by running a Checker and turning its report into one Outcome. test() makes a
 * single attempt; tryCommonPorts() queues a second one for when no TLS server is found on the
 * first port. Control runs from start() through checkEnded() and attemptEnded() either to the next
 * attempt or to finish(), which posts finished() to the event loop. m_running tells whether a
 * report is still wanted, and m_generation whether a posted outcome is. The password stays in
 * memory between attempts and is wiped in finish() and cancel().
 */
#include "assistant/ConnectionProbe.h"

#include "check/CheckWording.h"
#include "check/Checker.h"
#include "platform/Wipe.h"

ConnectionProbe::ConnectionProbe(const QList<QSslCertificate>& extraCaCertificates, Ports ports,
                                 QObject* parent)
    : QObject(parent), m_ports(ports), m_extraCaCertificates(extraCaCertificates) {
    makeChecker(extraCaCertificates);
}

void ConnectionProbe::makeChecker(const QList<QSslCertificate>& certificates) {
    delete m_checker;
    Checker::Settings settings;
    settings.caCertificates = certificates;
    settings.timeouts.stall = TimeLimit;
    settings.timeouts.answer = TimeLimit;
    settings.keepMessages = false;
    settings.connectionTest = true;
    m_checker = new Checker(std::move(settings), this);
    connect(m_checker, &Checker::checkEnded, this, &ConnectionProbe::checkEnded);
}

void ConnectionProbe::setAccountCertificates(const QList<QSslCertificate>& certificates) {
    // The checker is about to be deleted, so the test using it has to end first.
    cancel();
    makeChecker(m_extraCaCertificates + certificates);
}

ConnectionProbe::~ConnectionProbe() {
    cancel();
}

QString ConnectionProbe::lineFor(const ServerAddress& address) {
    const bool tls = address.security == ServerAddress::Security::ImplicitTls;
    QString host = address.host.contains(u':') ? u'[' + address.host + u']' : address.host;
    const quint16 usual = tls ? ServerAddress::DefaultTlsPort : ServerAddress::DefaultPort;
    if (address.port != usual)
        host += u':' + QString::number(address.port);
    return tls ? QStringLiteral("pop3s://") + host : host;
}

bool ConnectionProbe::parseLine(const QString& serverLine, ServerAddress* address) {
    // Comes before finish(): cancel() raises the generation, and the other way round would drop
    // the BadLine outcome just posted.
    cancel();
    QString why;
    if (ServerAddress::parse(serverLine.trimmed(), address, &why))
        return true;
    finish({Kind::BadLine, QString(), QStringLiteral("The server line cannot be used: ") + why});
    return false;
}

void ConnectionProbe::test(const QString& serverLine, const QByteArray& login, const QByteArray& password) {
    ServerAddress address;
    if (!parseLine(serverLine, &address))
        return;
    m_commonPorts = false;
    m_login = login;
    m_password = password;
    start(address);
}

void ConnectionProbe::tryCommonPorts(const QString& serverLine, const QByteArray& login,
                                     const QByteArray& password) {
    ServerAddress address;
    if (!parseLine(serverLine, &address))
        return;
    // Just the host is taken from the line; a port or scheme written there plays no part.
    ServerAddress tls{ServerAddress::Security::ImplicitTls, address.host, m_ports.tls};
    ServerAddress plain{ServerAddress::Security::StartTlsIfOffered, address.host, m_ports.plain};
    m_commonPorts = true;
    m_findings.clear();
    m_attempts = {plain};
    m_login = login;
    m_password = password;
    start(tls);
}

void ConnectionProbe::start(const ServerAddress& address) {
    m_current = address;
    // Set before check(), as checkEnded() ignores reports while this is false.
    m_running = true;
    m_checker->setAccount(address, m_login, m_password);
    m_checker->check();
}

void ConnectionProbe::checkEnded(const CheckReport& report) {
    if (!m_running || report.outcome == CheckReport::Outcome::Abandoned)
        return;
    const QString text = CheckWording::testOutcome(report);
    switch (report.failure) {
    case CheckReport::Failure::None:
        attemptEnded(Kind::Ok, text, true);
        return;
    case CheckReport::Failure::Pop3:
        // A refusal still means that a POP3 server spoke, so the search over the ports stops here.
        attemptEnded(report.loginRefused ? Kind::LoginRefused : Kind::Refused, text, true);
        return;
    case CheckReport::Failure::Socket:
        attemptEnded(Kind::NoConnection, text, false);
        return;
    case CheckReport::Failure::Tls:
        // A certificate shown: a server that speaks TLS is there, trusted or not.
        attemptEnded(Kind::TlsFailed, text, !report.advice.isEmpty());
        return;
    case CheckReport::Failure::NoTls:
        attemptEnded(Kind::NoTls, text, false);
        return;
    default:
        // The session would not start: the login or password holds a line break.
        attemptEnded(Kind::LoginRefused,
                     QStringLiteral("The login and the password must not hold a line break."), false);
        return;
    }
}

// Say the TLS port gives no connection: spoke is false and the plain port is still queued, so it
// is started. If that logs in, the outcome carries both findings and the plain port's line. For a
// single test, spoke has no effect.
void ConnectionProbe::attemptEnded(Kind kind, const QString& text, bool spoke) {
    if (!m_running)
        return;
    m_running = false;
    if (!m_commonPorts) {
        finish({kind, lineFor(m_current), text});
        return;
    }
    // The port is filled in first, then the other two in one pass, so a "%1" inside text stays as
    // it is.
    m_findings << QStringLiteral("Port %1 with %2: %3")
                      .arg(m_current.port)
                      .arg(m_current.security == ServerAddress::Security::ImplicitTls
                               ? QStringLiteral("TLS")
                               : QStringLiteral("STLS"),
                           text);
    // A POP3 server that speaks TLS is found, whether or not it took the
    // login: it is the port to use. Elsewhere the next port is tried.
    if (!spoke && !m_attempts.isEmpty()) {
        start(m_attempts.takeFirst());
        return;
    }
    Outcome outcome{kind, spoke ? lineFor(m_current) : QString(), m_findings.join(u'\n')};
    outcome.text += spoke
                        ? QStringLiteral("\nThe server line to use: %1").arg(outcome.serverLine)
                        : QStringLiteral("\nNo common port answered with TLS: ask the provider for its POP3 "
                                         "server line.");
    finish(outcome);
}

// Ends the test but delivers later: the receiver can then start another test or change the
// certificates, which deletes the checker, without still being inside the checker's own signal.
void ConnectionProbe::finish(Outcome outcome) {
    wipe(m_password);
    // The checker lets go of its copy too.
    m_checker->setAccount(ServerAddress(), QByteArray(), QByteArray());
    m_attempts.clear();
    QMetaObject::invokeMethod(
        this,
        [this, outcome, generation = m_generation] {
            // A cancel or a new test since the posting has raised the generation, and the outcome
            // is dropped.
            if (generation == m_generation)
                emit finished(outcome);
        },
        Qt::QueuedConnection);
}

void ConnectionProbe::cancel() {
    ++m_generation;
    // Cleared before abandonCheck(), so a report that call brings about is ignored.
    m_running = false;
    m_attempts.clear();
    wipe(m_password);
    m_checker->abandonCheck();
}
