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
    QByteArray scope;
    // Asked at the authorization endpoint besides the standard parameters.
    QList<std::pair<QByteArray, QByteArray>> extraParameters;

    // The built-in provider for the server's host, if there is one, with the
    // settings lines' authorize=, token=, client_id= and scope= taking their
    // place. Empty with *problem set when something needed is missing.
    static std::optional<OAuth2Provider> forAccount(const QByteArray& server, const AccountSettings& settings,
                                                    QString* problem);
    // Whether line 3 asks for OAuth2.
    static bool isOAuth2Line(const QByteArray& line3) { return line3 == Marker; }
};
