/*
 * Runs one browser sign-in at a time, from opening the provider's page to obtaining tokens.
 * Starting sets up the listener and fresh random secrets, then sends the browser off; the redirect
 * comes back as a request, and its code is exchanged for tokens over the network. Two flags tell
 * the phases apart, waiting for the browser and then exchanging, and a run counter marks answers
 * that belong to an earlier attempt. Time-outs, refusals and exchange results end in the same
 * place, which resets the state before reporting.
 */
#include "signin/AuthorizationFlow.h"

#include "platform/Wipe.h"
#include "signin/LoopbackListener.h"
#include "signin/SignInErrors.h"
#include "signin/SignInLimits.h"

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QNetworkAccessManager>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

namespace {

// Base64url without padding needs no escaping in an address. Every 3 bytes give 4 characters, so
// 16 bytes become 22 and 32 become 43.
QByteArray randomText(int bytes) {
    QByteArray raw(bytes, '\0');
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    QByteArray text = raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    wipe(raw);
    return text;
}

// The query is form-encoded (RFC 6749 appendix B): "+" is a space there.
QByteArray valueOf(const QUrlQuery& query, const char* key) {
    // The value is taken still encoded, and "+" is replaced before the percent signs are decoded.
    // In that order "a+b%2Bc" becomes "a b+c"; the other way round, the real plus would be lost
    // too.
    QByteArray raw = query.queryItemValue(QString::fromLatin1(key), QUrl::FullyEncoded).toLatin1();
    return QByteArray::fromPercentEncoding(raw.replace('+', ' '));
}

} // namespace

AuthorizationFlow::AuthorizationFlow(QNetworkAccessManager& network, QObject* parent)
    : QObject(parent), m_network(network), m_listener(new LoopbackListener(this)), m_limit(new QTimer(this)) {
    m_limit->setSingleShot(true);
    connect(m_limit, &QTimer::timeout, this, [this] {
        TokenAnswer answer;
        // Whole minutes are given as minutes: 300000 reads as 5 minutes, 90000 as 90 seconds.
        const int ms = SignInLimits::times().browserMs;
        answer.error = ms % 60000 == 0
                           ? QStringLiteral("The sign-in in the browser was not completed within %1 minutes.")
                                 .arg(ms / 60000)
                           : QStringLiteral("The sign-in in the browser was not completed within %1 seconds.")
                                 .arg(ms / 1000.0);
        finish(answer);
    });
    connect(m_listener, &LoopbackListener::request, this, &AuthorizationFlow::onRequest);
}

AuthorizationFlow::~AuthorizationFlow() {
    stop(true);
}

bool AuthorizationFlow::isRunning() const {
    return m_waiting || m_exchanging;
}

void AuthorizationFlow::cancel() {
    stop(true);
}

// atOnce: every connection too; else a page being written is finished first.
void AuthorizationFlow::stop(bool atOnce) {
    // A new number makes a token answer still under way stale: exchange() compares the number it
    // started with. The flags alone would not do, as a later run may be exchanging again when the
    // old answer arrives.
    ++m_run;
    m_limit->stop();
    if (atOnce)
        m_listener->close();
    else
        m_listener->stopListening();
    m_waiting = false;
    m_exchanging = false;
    wipe(m_verifier);
    m_state.clear();
    m_address.clear();
}

void AuthorizationFlow::start(const OAuth2Provider& provider, const QByteArray& login) {
    // Ends a run still going, without a finished signal for it, and clears its state and verifier
    // before new ones are made.
    cancel();
    m_provider = provider;
    const bool localhost = provider.redirectHost == OAuth2Provider::RedirectHost::Localhost;
    // Bound to the loopback only, on a port the system picks (RFC 8252 7.3).
    if (!m_listener->listen(localhost)) {
        TokenAnswer answer;
        answer.error = QStringLiteral("Quillmere could not listen on 127.0.0.1 for the browser's answer.");
        // Emitted before start() returns, so the receiver must be connected beforehand.
        emit finished(answer);
        return;
    }
    // The port is known only once the listener is up, so the address is built after listen(). It
    // is kept because the exchange must send the same one again.
    m_redirectUri = QStringLiteral("http://%1:%2/")
                        .arg(localhost ? QStringLiteral("localhost") : QStringLiteral("127.0.0.1"))
                        .arg(m_listener->port())
                        .toUtf8();
    m_state = randomText(16);
    m_verifier = randomText(32); // 43 characters, as RFC 7636 asks at least
    // Only the hash of the verifier travels through the browser. The verifier itself is sent
    // later, straight to the token address, which proves that both requests come from the same
    // program.
    const QByteArray challenge =
        QCryptographicHash::hash(m_verifier, QCryptographicHash::Sha256)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);

    QUrl url = provider.authorize;
    // Starts from the query the provider's address already has, so parameters in it are kept.
    QUrlQuery query(url);
    const auto add = [&query](const QByteArray& name, const QByteArray& value) {
        // Encoded here because QUrlQuery would leave a "+" as it is, and the server would read
        // that as a space. A login with a plus sign is sent with "%2B".
        query.addQueryItem(QString::fromUtf8(name),
                           QString::fromUtf8(QUrl::toPercentEncoding(QString::fromUtf8(value))));
    };
    add("response_type", "code");
    add("client_id", provider.clientId);
    add("redirect_uri", m_redirectUri);
    add("scope", provider.scope);
    add("state", m_state);
    add("code_challenge", challenge);
    add("code_challenge_method", "S256");
    if (!login.isEmpty())
        add("login_hint", login);
    for (const auto& [name, value] : provider.extraParameters)
        add(name, value);
    url.setQuery(query);
    m_address = url;
    // From here onRequest() accepts an answer; the state and the verifier it depends on are
    // already set.
    m_waiting = true;
    m_limit->start(SignInLimits::times().browserMs);
    // Without a browser the user can still open the address by hand.
    m_browserStarted = QDesktopServices::openUrl(url);
}

void AuthorizationFlow::onRequest(QTcpSocket* connection, const QUrlQuery& query) {
    const QByteArray state = valueOf(query, "state");
    // The empty check keeps a request without a state from matching a cleared one. Such requests
    // change nothing here, so the run and its time limit go on.
    if (!m_waiting || state.isEmpty() || state != m_state) {
        m_listener->reply(connection, 400, QStringLiteral("Not this sign-in"),
                          m_waiting
                              ? QStringLiteral("This answer does not belong to the sign-in Quillmere is "
                                               "waiting for. Quillmere waits on for the right one.")
                              : QStringLiteral("Quillmere is not waiting for a sign-in."));
        return;
    }
    // Cleared before anything else, so that a second request with the same state is turned away.
    m_waiting = false;
    const QByteArray code = valueOf(query, "code");
    // Having no code counts as a refusal, whether or not the provider names an error. The page is
    // answered first, since finish() lets a page being written go out.
    if (code.isEmpty()) {
        m_listener->reply(connection, 200, QStringLiteral("Sign-in refused"),
                          QStringLiteral("The sign-in was refused. Quillmere says why; you can close this "
                                         "page and return to Quillmere."));
        TokenAnswer answer;
        const QString error = QString::fromUtf8(valueOf(query, "error"));
        // A user who declines is treated like a provider that wants a new sign-in: both are
        // Refused, and other errors are Failed.
        answer.kind = SignInErrors::meansSignInAgain(error) || error == QLatin1String("access_denied")
                          ? TokenAnswer::Kind::Refused
                          : TokenAnswer::Kind::Failed;
        answer.error = SignInErrors::describe(QStringLiteral("The sign-in was refused: "), error,
                                              QString::fromUtf8(valueOf(query, "error_description")),
                                              m_provider.accountFile);
        finish(answer);
        return;
    }
    m_listener->reply(
        connection, 200, QStringLiteral("Signed in"),
        QStringLiteral("Quillmere has the sign-in answer. You can close this page and return to Quillmere."));
    // One answer only: no more connections are taken; the page goes out meanwhile.
    m_listener->stopListening();
    exchange(code);
}

void AuthorizationFlow::exchange(const QByteArray& code) {
    m_exchanging = true;
    // The limit covers only the time in the browser; left running, it could end the sign-in during
    // the exchange.
    m_limit->stop();
    FormFields fields{{"grant_type", "authorization_code"},
                      {"code", code},
                      {"redirect_uri", m_redirectUri},
                      {"client_id", m_provider.clientId},
                      {"code_verifier", m_verifier}};
    if (!m_provider.clientSecret.isEmpty())
        fields.append({"client_secret", m_provider.clientSecret});
    // Captured by value, so the callback compares the run it was made for with the current one.
    const quint64 run = m_run;
    requestTokens(
        m_network, m_provider.token, fields, m_provider.accountFile, this, [this, run](TokenAnswer tokens) {
            if (!m_exchanging || run != m_run)
                return;
            // An access token alone would work only until it expires, so an answer without a
            // refresh token is turned into a failure.
            if (tokens.kind == TokenAnswer::Kind::Ok && tokens.refreshToken.isEmpty()) {
                tokens.kind = TokenAnswer::Kind::Failed;
                tokens.error = QStringLiteral("The sign-in server gave no refresh token, so Quillmere "
                                              "could not check again later.");
            }
            finish(std::move(tokens));
        });
    // The list holds the code, the verifier and perhaps the client secret, so its values are wiped
    // after the call that uses them.
    for (auto& [name, value] : fields)
        wipe(value);
}

void AuthorizationFlow::finish(TokenAnswer answer) {
    // The state is reset before the signal, so a receiver sees isRunning() as false and may call
    // start() at once without this run's clean-up stopping the new one.
    stop(false);
    emit finished(answer);
}

// Its meta-object code lives here, so that a program using the sign-in's
// other parts but not this flow (the fetch tool) does not link the GUI.
#include "moc_AuthorizationFlow.cpp"
