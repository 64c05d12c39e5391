/*
 * Settles which endpoints, client id and scope an account signs in with. forAccount() reduces the
 * server line to a host, takes the preset for it or an empty provider, lays the account's settings
 * over that and checks the outcome. The caller gets either a provider that passed the checks or
 * nothing and the first problem found; no network is used.
 */
#include "signin/OAuth2Provider.h"

#include "BuildInfo.h"

namespace {

// Compares the whole host in lower case, which forAccount() prepares; another host of the same
// provider gets no preset. A client id that is empty in the build is noticed only by the checks in
// forAccount().
std::optional<OAuth2Provider> preset(const QByteArray& host) {
    OAuth2Provider p;
    if (host == "outlook.office365.com" || host == "pop-mail.outlook.com") {
        p.name = QStringLiteral("Microsoft");
        p.authorize = QUrl(QStringLiteral("https://login.microsoftonline.com/common/oauth2/v2.0/authorize"));
        p.token = QUrl(QStringLiteral("https://login.microsoftonline.com/common/oauth2/v2.0/token"));
        p.clientId = BuildInfo::MicrosoftClientId;
        // offline_access is what makes Microsoft send a refresh token, as access_type does for
        // Google below.
        p.scope = "https://outlook.office.com/POP.AccessAsUser.All offline_access";
        return p;
    }
    if (host == "pop.gmail.com") {
        p.name = QStringLiteral("Google");
        p.authorize = QUrl(QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth"));
        p.token = QUrl(QStringLiteral("https://oauth2.googleapis.com/token"));
        p.clientId = BuildInfo::GoogleClientId;
        p.scope = "https://mail.google.com/";
        // Google gives a refresh token only when asked for offline access.
        p.extraParameters = {{"access_type", "offline"}, {"prompt", "consent"}};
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
    // Each setting replaces one value and leaves the rest of the preset, its name and extra
    // parameters included. StrictMode makes a malformed address invalid instead of mending it, so
    // the checks below reject it.
    if (const auto v = settings.value(AccountSettings::Authorize))
        p.authorize = QUrl(QString::fromUtf8(*v), QUrl::StrictMode);
    if (const auto v = settings.value(AccountSettings::Token))
        p.token = QUrl(QString::fromUtf8(*v), QUrl::StrictMode);
    if (const auto v = settings.value(AccountSettings::ClientId))
        p.clientId = *v;
    if (const auto v = settings.value(AccountSettings::Scope))
        p.scope = *v;
    // Must follow the overrides: without a preset the host comes from the authorize= line.
    if (p.name.isEmpty())
        p.name = p.authorize.host();

    QString missing;
    if (p.authorize.isEmpty() || p.token.isEmpty())
        missing =
            QStringLiteral("Quillmere knows no sign-in for the server %1: put authorize= and token= lines "
                           "(the provider's OAuth2 endpoints) after the third line of account.dat.")
                .arg(QString::fromLocal8Bit(host));
    else if (!acceptable(p.authorize) || !acceptable(p.token))
        missing = QStringLiteral("The authorize= and token= settings must be https:// addresses.");
    else if (p.clientId.isEmpty())
        missing =
            QStringLiteral("No OAuth2 client id is set for %1: register one with the provider and put it on "
                           "a client_id= line after the third line of account.dat.")
                .arg(p.name);
    if (!missing.isEmpty()) {
        // problem may be null when the caller wants no text.
        if (problem)
            *problem = missing;
        return std::nullopt;
    }
    return p;
}
