#include "assistant/ConnectionProbe.h"

#include "mail/Pop3Session.h"
#include "mail/TlsAdvice.h"
#include "platform/Wipe.h"
#include "text/SafeText.h"

#include <QSslSocket>

namespace {

QString describe(const ServerAddress& address) {
    return QStringLiteral("%1 port %2%3")
        .arg(address.host)
        .arg(address.port)
        .arg(address.security == ServerAddress::Security::ImplicitTls ? QStringLiteral(" (TLS)")
                                                                      : QStringLiteral(" (STLS)"));
}

QString serverText(QByteArray answer) {
    while (answer.endsWith('\n') || answer.endsWith('\r'))
        answer.chop(1);
    return QString::fromLocal8Bit(SafeText::cut(answer));
}

bool isLoginState(int state) {
    return state == Pop3Dialogue::StateUser || state == Pop3Dialogue::StatePass ||
           state == Pop3Dialogue::StateAuth || state == Pop3Dialogue::StateAuthResponse ||
           state == Pop3Dialogue::StateAuthCancel;
}

} // namespace

ConnectionProbe::ConnectionProbe(const QList<QSslCertificate>& extraCaCertificates, Ports ports,
                                 QObject* parent)
    : QObject(parent), m_ports(ports), m_socket(new QSslSocket(this)) {
    Pop3Session::Timeouts limits;
    limits.stall = TimeLimit;
    limits.answer = TimeLimit;
    m_session = new Pop3Session(m_socket, limits, extraCaCertificates, this);
    m_session->setStopAfterStat(true);
    m_advice = new TlsAdvice(m_socket, this);

    connect(m_session, &Pop3Session::finished, this, [this] {
        const int count = m_session->messageCount();
        attemptEnded(Kind::Ok, count == 1
                                   ? QStringLiteral("Connected with TLS and logged in: 1 message is on "
                                                    "the server (nothing was fetched).")
                                   : QStringLiteral("Connected with TLS and logged in: %1 messages are "
                                                    "on the server (nothing was fetched).")
                                         .arg(count));
    });
    connect(m_session, &Pop3Session::pop3Error, this,
            [this](const QByteArray& answer, const QString& note, const QString& advice) {
                const bool login = isLoginState(m_session->SessionState());
                QString text = (login ? QStringLiteral("The server refused the login: POP3 Error: ")
                                      : QStringLiteral("The server answered: POP3 Error: ")) +
                               serverText(answer) + (note.isEmpty() ? QString() : u' ' + note);
                if (!advice.isEmpty())
                    text += u'\n' + advice;
                else if (login)
                    text += QStringLiteral("\nCheck the login and the password.");
                attemptEnded(login ? Kind::LoginRefused : Kind::Refused, text);
            });
    connect(m_session, &Pop3Session::socketError, this, [this](int number, const QString& description) {
        attemptEnded(Kind::NoConnection, QStringLiteral("No connection to %1: %2 (Winsock Error #%3)")
                                             .arg(describe(m_current), description)
                                             .arg(number));
    });
    connect(m_session, &Pop3Session::tlsError, this, [this](const QString& reason) {
        // A plain line gets STLS demanded of it, so a server without it ends here.
        if (m_current.security == ServerAddress::Security::StartTlsIfOffered &&
            reason.startsWith(QLatin1String("The server offered STLS before but not now"))) {
            attemptEnded(Kind::NoTls,
                         QStringLiteral("%1 offers no TLS (no STLS among its capabilities), so the password "
                                        "was not sent. There it would go in the clear: ask the provider for "
                                        "POP3 with TLS (pop3s:// or STLS).")
                             .arg(describe(m_current)));
            return;
        }
        const QString advice = m_advice->lines(TlsAdvice::Trust::AccountFile);
        attemptEnded(Kind::TlsFailed, QStringLiteral("TLS Error: ") + reason +
                                          (advice.isEmpty() ? QString() : u'\n' + advice));
    });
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

void ConnectionProbe::test(const QString& serverLine, const QByteArray& login, const QByteArray& password) {
    cancel();
    ServerAddress address;
    QString why;
    if (!ServerAddress::parse(serverLine.trimmed(), &address, &why)) {
        finish({Kind::BadLine, QString(), QStringLiteral("The server line cannot be used: ") + why});
        return;
    }
    m_commonPorts = false;
    m_login = login;
    m_password = password;
    start(address);
}

void ConnectionProbe::tryCommonPorts(const QString& serverLine, const QByteArray& login,
                                     const QByteArray& password) {
    cancel();
    ServerAddress address;
    QString why;
    if (!ServerAddress::parse(serverLine.trimmed(), &address, &why)) {
        finish({Kind::BadLine, QString(), QStringLiteral("The server line cannot be used: ") + why});
        return;
    }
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
    m_running = true;
    // Demanded, not merely taken when offered.
    m_session->setStlsServers(address.security == ServerAddress::Security::StartTlsIfOffered
                                  ? QSet<QString>{address.key()}
                                  : QSet<QString>{});
    if (!m_session->CheckMessageBoard(address, m_login, m_password)) {
        m_running = false;
        finish({Kind::LoginRefused, lineFor(address),
                QStringLiteral("The login and the password must not hold a line break.")});
    }
}

void ConnectionProbe::attemptEnded(Kind kind, const QString& text) {
    if (!m_running)
        return;
    m_running = false;
    if (!m_commonPorts) {
        finish({kind, lineFor(m_current), text});
        return;
    }
    m_findings << QStringLiteral("Port %1 with %2: %3")
                      .arg(m_current.port)
                      .arg(m_current.security == ServerAddress::Security::ImplicitTls
                               ? QStringLiteral("TLS")
                               : QStringLiteral("STLS"),
                           text);
    // A POP3 server that speaks TLS is found, whether or not it took the
    // login: it is the port to use. Elsewhere the next port is tried.
    const bool spoke = kind == Kind::Ok || kind == Kind::LoginRefused || kind == Kind::Refused ||
                       (kind == Kind::TlsFailed && !m_advice->lines(TlsAdvice::Trust::AccountFile).isEmpty());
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

void ConnectionProbe::finish(Outcome outcome) {
    wipe(m_password);
    m_attempts.clear();
    QMetaObject::invokeMethod(
        this,
        [this, outcome, generation = m_generation] {
            if (generation == m_generation)
                emit finished(outcome);
        },
        Qt::QueuedConnection);
}

void ConnectionProbe::cancel() {
    ++m_generation;
    m_running = false;
    m_attempts.clear();
    wipe(m_password);
    m_session->abort();
}
