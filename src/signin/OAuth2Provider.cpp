/*
 * Builds the OAuth2 settings for one mail account, or tells the user why it cannot. Data flows one
 * way through forAccount: a built-in preset chosen by host, the account's own settings over it,
 * the traits read off the resulting endpoints, and last the checks. That order matters, since the
 * Microsoft and Google traits depend on the final endpoint paths, and the tenant is put in only
 * once they are known.
 */
#include "signin/OAuth2Provider.h"

#include "BuildInfo.h"

#include <QRegularExpression>

namespace {

constexpr char ClientSecret[] = "client_secret";
constexpr char Redirect[] = "redirect";
constexpr char Tenant[] = "tenant";

// Compares the host exactly, so the caller must pass it in lower case, without scheme or port.
// Microsoft's offline_access scope is what brings a refresh token; a scope= setting replaces the
// whole string and has to name it again.
std::optional<OAuth2Provider> preset(const QByteArray& host) {
    OAuth2Provider p;
    if (host == "outlook.office365.com" || host == "pop-mail.outlook.com") {
        p.name = QStringLiteral("Microsoft");
        p.authorize = QUrl(QStringLiteral("https://login.microsoftonline.com/common/oauth2/v2.0/authorize"));
        p.token = QUrl(QStringLiteral("https://login.microsoftonline.com/common/oauth2/v2.0/token"));
        p.clientId = BuildInfo::MicrosoftClientId;
        p.scope = "https://outlook.office.com/POP.AccessAsUser.All offline_access";
        return p;
    }
    if (host == "pop.gmail.com") {
        p.name = QStringLiteral("Google");
        p.authorize = QUrl(QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth"));
        p.token = QUrl(QStringLiteral("https://oauth2.googleapis.com/token"));
        p.clientId = BuildInfo::GoogleClientId;
        p.clientSecret = BuildInfo::GoogleClientSecret;
        p.scope = "https://mail.google.com/";
        return p;
    }
    return std::nullopt;
}

// Endpoints must be HTTPS, but for the loopback address (a local test server).
bool acceptable(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty())
        return false;
    return url.scheme() == QLatin1String("https") ||
           (url.scheme() == QLatin1String("http") && url.host() == QLatin1String("127.0.0.1"));
}

// Microsoft's identity platform: /TENANT/oauth2/v2.0/authorize and .../token.
const QRegularExpression& microsoftPath() {
    static const QRegularExpression path(QStringLiteral("^/([^/]+)(/oauth2/v2\\.0/(authorize|token))$"));
    return path;
}

// Swaps only the first path segment: with consumers, /common/oauth2/v2.0/token becomes
// /consumers/oauth2/v2.0/token. A path of another shape is left alone and gives false.
bool withTenant(QUrl& url, const QString& tenant) {
    const QRegularExpressionMatch m = microsoftPath().match(url.path());
    if (!m.hasMatch())
        return false;
    url.setPath(QLatin1Char('/') + tenant + m.captured(2));
    return true;
}

} // namespace

std::optional<OAuth2Provider> OAuth2Provider::forAccount(const QByteArray& server,
                                                         const AccountSettings& settings, QString* problem) {
    // A server line may carry a port or a scheme; the host alone picks the preset.
    QByteArray host = server.trimmed().toLower();
    if (const qsizetype scheme = host.indexOf("://"); scheme >= 0)
        host = host.mid(scheme + 3);
    if (const qsizetype colon = host.indexOf(':'); colon >= 0)
        host = host.left(colon);
    OAuth2Provider p = preset(host).value_or(OAuth2Provider{});
    // Each setting replaces just its own field, so an account may override one and keep the
    // preset's others.
    if (const auto v = settings.value(AccountSettings::Authorize))
        p.authorize = QUrl(QString::fromUtf8(*v), QUrl::StrictMode);
    if (const auto v = settings.value(AccountSettings::Token))
        p.token = QUrl(QString::fromUtf8(*v), QUrl::StrictMode);
    if (const auto v = settings.value(AccountSettings::ClientId))
        p.clientId = *v;
    if (const auto v = settings.value(ClientSecret))
        p.clientSecret = *v;
    if (const auto v = settings.value(AccountSettings::Scope))
        p.scope = *v;
    if (p.name.isEmpty())
        p.name = p.authorize.host();
    // Judged by path alone, whatever the host, and both endpoints must match. Settings lines that
    // spell out such endpoints are therefore treated like the preset.
    p.microsoft = microsoftPath().match(p.authorize.path()).hasMatch() &&
                  microsoftPath().match(p.token.path()).hasMatch();
    // Google's authorization endpoint: offline access asked, XOAUTH2 at its POP.
    const bool google = p.authorize.path() == QLatin1String("/o/oauth2/v2/auth");
    if (google) {
        // Google hands out a refresh token only for offline access, and on a repeated sign-in may
        // leave it out unless consent is asked again.
        p.extraParameters = {{"access_type", "offline"}, {"prompt", "consent"}};
        p.prefersXoauth2 = true;
    }
    p.redirectHost = p.microsoft ? RedirectHost::Localhost : RedirectHost::Loopback;

    QString missing;
    if (const auto v = settings.value(Redirect)) {
        if (*v == "localhost")
            p.redirectHost = RedirectHost::Localhost;
        else if (*v == "127.0.0.1")
            p.redirectHost = RedirectHost::Loopback;
        else
            missing = QStringLiteral("The redirect= setting must be localhost or 127.0.0.1.");
    }
    if (const auto v = settings.value(Tenant); v && missing.isEmpty()) {
        // Allows at most 100 characters and no slash, so the value stays a single path segment.
        static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9.-]{0,99}$"));
        const QString tenant = QString::fromUtf8(*v);
        if (!name.match(tenant).hasMatch())
            missing = QStringLiteral("The tenant= setting must be common, consumers, organizations or a "
                                     "tenant ID.");
        else if (!p.microsoft)
            missing = QStringLiteral("The tenant= setting is for Microsoft's sign-in only.");
        else {
            withTenant(p.authorize, tenant);
            withTenant(p.token, tenant);
        }
    }
    // Only the first problem is reported: a bad redirect= hides a bad tenant=, and either hides a
    // missing endpoint.
    if (!missing.isEmpty()) {
        // the setting's problem is said first
    } else if (p.authorize.isEmpty() || p.token.isEmpty()) {
        missing =
            QStringLiteral("Quillmere knows no sign-in for the server %1: put authorize= and token= lines "
                           "(the provider's OAuth2 endpoints) after the third line of account.dat.")
                .arg(QString::fromLocal8Bit(host));
    } else if (!acceptable(p.authorize) || !acceptable(p.token)) {
        missing = QStringLiteral("The authorize= and token= settings must be https:// addresses.");
    } else if (p.clientId.isEmpty()) {
        missing =
            QStringLiteral("No OAuth2 client id is set for %1: register one with the provider and put it on "
                           "a client_id= line after the third line of account.dat.")
                .arg(p.name);
    }
    if (!missing.isEmpty()) {
        if (problem)
            *problem = missing;
        return std::nullopt;
    }
    return p;
}
