/*
 * Runs one browser sign-in from start to end: start() opens the listener and sends the browser
 * off, onRedirect() checks what comes back and trades the code for tokens, and finish() reports.
 * Each step returns to the event loop and leaves its state in the members for the next. Every
 * outcome except a call to cancel() from outside goes through finish(), which clears that state
 * before it emits finished. One timer covers both the wait for the browser and the token request.
 */
#include "signin/AuthorizationFlow.h"

#include "platform/Wipe.h"
#include "text/SafeText.h"

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QOAuthHttpServerReplyHandler>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrlQuery>

namespace {

// The URL-safe alphabet without "=" padding lets the text go into an address unchanged. Base64
// turns 3 bytes into 4 characters, so 16 bytes give 22 characters and 32 bytes give 43.
QByteArray randomText(int bytes) {
    QByteArray raw(bytes, '\0');
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    QByteArray text = raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    wipe(raw);
    return text;
}

// A key that is absent gives empty bytes, which onRedirect() treats the same as an empty value.
QByteArray valueOf(const QVariantMap& values, const char* key) {
    return QByteArray::fromPercentEncoding(values.value(QString::fromLatin1(key)).toString().toUtf8());
}

} // namespace

AuthorizationFlow::AuthorizationFlow(QNetworkAccessManager& network, QObject* parent)
    : QObject(parent), m_network(network), m_limit(new QTimer(this)) {
    m_limit->setSingleShot(true);
    m_limit->setInterval(TimeLimitMs);
    connect(m_limit, &QTimer::timeout, this, [this] {
        TokenAnswer answer;
        // 300000 ms / 60000 gives 5, so the text follows TimeLimitMs when that changes.
        answer.error = QStringLiteral("The sign-in in the browser was not completed within %1 minutes.")
                           .arg(TimeLimitMs / 60000);
        finish(answer);
    });
}

AuthorizationFlow::~AuthorizationFlow() {
    cancel();
}

bool AuthorizationFlow::isRunning() const {
    // The listener stands for the wait for the browser, m_exchanging for the token request after
    // it, when the listener has already been handed to deleteLater().
    return m_listener || m_exchanging;
}

void AuthorizationFlow::cancel() {
    m_limit->stop();
    if (m_listener) {
        // Closing frees the port at once, but deletion must wait for the event loop: this can run
        // inside the listener's own signal, by way of onRedirect() and finish().
        m_listener->close();
        m_listener->deleteLater();
    }
    // Makes the callback of a token request still under way return without reporting.
    m_exchanging = false;
    wipe(m_verifier);
    m_state.clear();
    m_address.clear();
}

void AuthorizationFlow::start(const OAuth2Provider& provider, const QByteArray& login) {
    // A sign-in still running is given up without a finished signal of its own.
    cancel();
    m_provider = provider;
    // Bound to the loopback address only, on a port the system picks (RFC 8252 7.3).
    m_listener = new QOAuthHttpServerReplyHandler(QHostAddress::LocalHost, 0, this);
    if (!m_listener->isListening()) {
        TokenAnswer answer;
        answer.error = QStringLiteral("Quillmere could not listen on 127.0.0.1 for the browser's answer.");
        // Here, and when no browser opens, finished is emitted before start() returns, so a caller
        // must connect to it first.
        finish(answer);
        return;
    }
    m_listener->setCallbackText(
        QStringLiteral("Quillmere has the sign-in answer. You can close this page and return to Quillmere."));
    connect(m_listener, &QOAuthHttpServerReplyHandler::callbackReceived, this,
            &AuthorizationFlow::onRedirect);
    // The port is known only once the listener is up. The value is kept because the token request
    // must repeat exactly the redirect_uri the browser was sent with.
    m_redirectUri = QStringLiteral("http://127.0.0.1:%1/").arg(m_listener->port()).toUtf8();
    m_state = randomText(16);
    m_verifier = randomText(32); // 43 characters, as RFC 7636 asks at least
    // Only this hash passes through the browser; the verifier itself stays in m_verifier until the
    // token request, where the provider can hash it and compare.
    const QByteArray challenge =
        QCryptographicHash::hash(m_verifier, QCryptographicHash::Sha256)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);

    QUrl url = provider.authorize;
    // Starts from the endpoint's own query, so parameters already in the authorize address are
    // kept.
    QUrlQuery query(url);
    const auto add = [&query](const QByteArray& name, const QByteArray& value) {
        // Encoded beforehand because QUrlQuery leaves a "+" as it is, and servers tend to read
        // that as a space: "a+b" goes out as "a%2Bb".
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
    // Added, not replaced: a name used above would appear twice in the query.
    for (const auto& [name, value] : provider.extraParameters)
        add(name, value);
    url.setQuery(query);
    m_address = url;
    m_limit->start();
    if (!QDesktopServices::openUrl(url)) {
        TokenAnswer answer;
        answer.error = QStringLiteral("No web browser could be opened for the sign-in.");
        finish(answer);
    }
}

void AuthorizationFlow::onRedirect(const QVariantMap& values) {
    if (!m_listener)
        return;
    // One answer only: a second request to the port is not taken.
    m_listener->close();
    // The listener is the sender of the signal being handled, so it must not be deleted directly.
    m_listener->deleteLater();
    TokenAnswer answer;
    const QByteArray state = valueOf(values, "state");
    const QByteArray code = valueOf(values, "code");
    // The test for empty matters by itself: without it a redirect with no state would match an
    // m_state that cancel() has cleared.
    if (state.isEmpty() || state != m_state) {
        answer.error = QStringLiteral("The browser's answer did not come from this sign-in (its state "
                                      "differs); nothing was stored. Try again.");
        finish(answer);
        return;
    }
    if (code.isEmpty()) {
        const QByteArray error = valueOf(values, "error");
        answer.kind = TokenAnswer::Kind::Refused;
        answer.error =
            QStringLiteral("The sign-in was refused: %1")
                .arg(error.isEmpty() ? QStringLiteral("no code was given")
                                     : QString::fromUtf8(SafeText::escapeControls(SafeText::cut(error))));
        finish(answer);
        return;
    }
    m_exchanging = true;
    requestTokens(m_network, m_provider.token,
                  {{"grant_type", "authorization_code"},
                   {"code", code},
                   {"redirect_uri", m_redirectUri},
                   {"client_id", m_provider.clientId},
                   {"code_verifier", m_verifier}},
                  this, [this](TokenAnswer tokens) {
                      // cancel() or the time limit ended the sign-in while the request was out;
                      // finishing here would emit finished a second time or after a cancel.
                      if (!m_exchanging)
                          return;
                      // Later checks get their access tokens with the stored refresh token, so an
                      // answer without one counts as failed although it holds an access token.
                      if (tokens.kind == TokenAnswer::Kind::Ok && tokens.refreshToken.isEmpty()) {
                          tokens.kind = TokenAnswer::Kind::Failed;
                          tokens.error =
                              QStringLiteral("The sign-in server gave no refresh token, so Quillmere "
                                             "could not check again later.");
                      }
                      finish(std::move(tokens));
                  });
}

void AuthorizationFlow::finish(TokenAnswer answer) {
    // Resetting first means a slot connected to finished sees an idle flow and may call start()
    // again. The answer is passed by value, so the reset cannot touch it.
    cancel();
    emit finished(answer);
}
