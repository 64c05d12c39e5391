/*
 * Turns a stored account, or a server, login and secret given directly, into a Secret that a check
 * can start with. The values come in through setValues(), setDirect() or signedIn(), which share
 * m_values, while m_direct tells whether the directly given server and kind apply. get() then
 * takes one of three paths: the direct secret, the plain password, or an access token from
 * m_tokens. Problems come back through the same callback, as a failure in the Secret.
 */
#include "check/AccountSecrets.h"

#include "platform/Wipe.h"
#include "signin/OAuth2Provider.h"

AccountSecrets::AccountSecrets(QString folder, quint16 defaultPort)
    : m_folder(std::move(folder)), m_port(defaultPort) {}

AccountSecrets::~AccountSecrets() {
    wipe(m_values.Password);
}

void AccountSecrets::setValues(const AccountValues& values, const AccountSettings& settings, bool strict) {
    // Wiped before the assignment, which would let go of the old password without clearing it.
    wipe(m_values.Password);
    m_values = values;
    m_settings = settings;
    m_strict = strict;
    m_direct = false;
}

void AccountSecrets::setDirect(const ServerAddress& server, const QByteArray& login, const QByteArray& secret,
                               Pop3Dialogue::Secret kind) {
    wipe(m_values.Password);
    // The server line stays empty here: server() answers from m_directServer, and usesToken() is
    // false whatever the secret looks like.
    m_values = AccountValues{QByteArray(), login, secret};
    m_direct = true;
    m_directServer = server;
    m_directKind = kind;
}

bool AccountSecrets::usesToken() const {
    return !m_direct && OAuth2Provider::isOAuth2Line(m_values.Password);
}

bool AccountSecrets::server(ServerAddress* server, QString* why) const {
    if (m_direct) {
        *server = m_directServer;
        return true;
    }
    return ServerAddress::parse(QString::fromLocal8Bit(m_values.Server), server, why, m_port);
}

void AccountSecrets::forgetToken() {
    if (usesToken())
        m_tokens.forget(m_values.Server, m_values.Login);
}

void AccountSecrets::signedIn(const QByteArray& server, const QByteArray& login) {
    wipe(m_values.Password);
    m_values.Server = server;
    m_values.Login = login;
    // The marker in place of a password sends get() to m_tokens; m_direct has to be off for that
    // as well.
    m_values.Password = OAuth2Provider::Marker;
    m_direct = false;
}

void AccountSecrets::get(std::function<void(const Secret&)> done) {
    Secret got;
    got.login = m_values.Login;
    QString why;
    // A wrong server line fails in either mode, an empty login or password only in strict mode.
    if (!server(&got.server, &why) ||
        (m_strict && (m_values.Login.isEmpty() || m_values.Password.isEmpty()))) {
        got.failure = CheckReport::Failure::Account;
        got.problem = why;
        done(got);
        return;
    }
    if (m_direct) {
        got.secret = m_values.Password;
        got.kind = m_directKind;
        done(got);
        return;
    }
    if (!m_folder.isEmpty()) {
        // Only the settings are taken from this read; server, login and password stay as they were
        // set. If the read fails, the earlier settings remain in use.
        const AccountFile::ReadResult now = AccountFile::read(m_folder);
        if (now.status == AccountFile::ReadResult::Ok)
            m_settings = now.settings;
    }
    if (!usesToken()) {
        got.secret = m_values.Password;
        done(got);
        return;
    }
    // The reason for having no provider is written straight into got.problem, which the failure
    // below passes on.
    const auto provider = OAuth2Provider::forAccount(
        m_values.Server, m_settings,
        m_folder.isEmpty() ? QStringLiteral("account.dat") : AccountFile::path(m_folder), &got.problem);
    if (!provider) {
        got.failure = CheckReport::Failure::Provider;
        done(got);
        return;
    }
    // The token may arrive after get() has returned, so the lambda keeps its own copies of got and
    // done.
    m_tokens.withToken(m_values.Server, m_values.Login, *provider,
                       [got, done, xoauth2 = provider->prefersXoauth2](const AccessTokens::Result& token) {
                           Secret result = got;
                           switch (token.kind) {
                           case AccessTokens::Result::Kind::Ok:
                               result.secret = token.token;
                               result.kind = xoauth2 ? Pop3Dialogue::Secret::BearerTokenXoauth2
                                                     : Pop3Dialogue::Secret::BearerToken;
                               break;
                           case AccessTokens::Result::Kind::SignInAgain:
                               result.failure = CheckReport::Failure::SignInAgain;
                               result.problem = token.problem;
                               break;
                           case AccessTokens::Result::Kind::Failed:
                               result.failure = CheckReport::Failure::Token;
                               result.problem = token.problem;
                               break;
                           }
                           done(result);
                       });
}
