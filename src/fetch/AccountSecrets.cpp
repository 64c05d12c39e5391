/*
 * Turns the account file into what a login needs. The file is loaded first; a plain password then
 * ends the work, while an OAuth2 line goes on to its provider and to m_tokens for an access token.
 * Failures travel the same way as results, as text in problem.
 */
#include "fetch/AccountSecrets.h"

#include "account/AccountFile.h"
#include "account/AccountStore.h"
#include "signin/OAuth2Provider.h"

AccountSecrets::AccountSecrets(QString folder, quint16 defaultPort)
    : m_folder(std::move(folder)), m_port(defaultPort) {}

void AccountSecrets::get(QObject* context, std::function<void(const Secret&)> done) {
    if (!AccountFile::exists(m_folder)) {
        Secret none;
        none.problem = QStringLiteral("There is no account.dat in ") + m_folder;
        // Queued, so that done does not run inside get() here either; none is copied, since the
        // local is gone by then.
        QMetaObject::invokeMethod(
            context, [done, none] { done(none); }, Qt::QueuedConnection);
        return;
    }
    // The answer uses m_port and m_tokens through this, so this object has to outlive the load.
    AccountStore::load(m_folder, context, [this, done](const AccountStore::Loaded& loaded) {
        Secret got;
        const AccountValues& values = loaded.file.values;
        QString why;
        if (loaded.file.status != AccountFile::ReadResult::Ok)
            got.problem = loaded.file.reason;
        else if (!loaded.passwordError.isEmpty())
            got.problem = loaded.passwordError;
        else if (values.Login.isEmpty() || values.Password.isEmpty() ||
                 !ServerAddress::parse(QString::fromLocal8Bit(values.Server), &got.server, &why, m_port))
            got.problem = QStringLiteral("Error on Account data file. Correct it!") +
                          (why.isEmpty() ? QString() : QLatin1Char(' ') + why);
        got.login = values.Login;
        // A problem ends it here, before a provider or a token is asked for.
        if (!got.problem.isEmpty() || !OAuth2Provider::isOAuth2Line(values.Password)) {
            got.secret = values.Password;
            done(got);
            return;
        }
        const auto provider = OAuth2Provider::forAccount(values.Server, loaded.file.settings, &got.problem);
        if (!provider) {
            done(got);
            return;
        }
        // The token may come after this function has returned, so the lambda takes got and the
        // provider's preference by value.
        m_tokens.withToken(
            values.Server, values.Login, *provider,
            [got, done, xoauth2 = provider->prefersXoauth2](const AccessTokens::Result& token) {
                Secret result = got;
                if (token.kind == AccessTokens::Result::Kind::Ok) {
                    result.secret = token.token;
                    result.kind = xoauth2 ? Pop3Dialogue::Secret::BearerTokenXoauth2
                                          : Pop3Dialogue::Secret::BearerToken;
                } else {
                    // Other failures keep the plain problem text, since signing in anew is advised
                    // only for this kind.
                    result.signInAgain = token.kind == AccessTokens::Result::Kind::SignInAgain;
                    result.problem = token.problem +
                                     (result.signInAgain ? QStringLiteral(" Sign in again with the program's "
                                                                          "Settings > Sign in with browser…")
                                                         : QString());
                }
                done(result);
            });
    });
}
