#pragma once

#include "account/AccountSettings.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <optional>

// Where and how an account signs in with OAuth2: the provider's endpoints,
// the program's client id there and the scope that reaches POP3.
struct OAuth2Provider {
    // Line 3 of account.dat holding exactly this means "sign in with OAuth2".
    static constexpr char Marker[] = "{quillmere-oauth2}";

    QString name; // for boxes: "Microsoft", "Google" or the authorize host
    QUrl authorize;
    QUrl token;
    QByteArray clientId;
    // A "Desktop app" client at Google sends it in every token request; never shown.
    QByteArray clientSecret;
    QByteArray scope;
    // The redirect's host: Microsoft's portal takes http://localhost only,
    // Google documents http://127.0.0.1.
    enum class RedirectHost { Loopback, Localhost };
    RedirectHost redirectHost = RedirectHost::Loopback;
    // Google documents XOAUTH2 for its POP, though it lists OAUTHBEARER too.
    bool prefersXoauth2 = false;
    // Endpoints of Microsoft's identity platform: its error codes get advice.
    bool microsoft = false;
    // Asked at the authorization endpoint besides the standard parameters.
    QList<std::pair<QByteArray, QByteArray>> extraParameters;

    // The built-in provider for the server's host, if there is one, with the
    // settings lines' authorize=, token=, client_id=, client_secret=, scope=
    // and redirect= taking their place; tenant= is the first path segment of
    // endpoints shaped as Microsoft's (/TENANT/oauth2/v2.0/...). Empty with
    // *problem set when something needed is missing or malformed.
    static std::optional<OAuth2Provider> forAccount(const QByteArray& server, const AccountSettings& settings,
                                                    QString* problem);
    // Whether line 3 asks for OAuth2.
    static bool isOAuth2Line(const QByteArray& line3) { return line3 == Marker; }
};
