/*
 * Turns an OAuth2 error code and description into text for the user. describe builds the whole
 * message: it joins the caller's lead, the server's words passed through shown, and a hint from
 * adviceFor. meansSignInAgain stands apart and only sorts codes; the token request uses it to tell
 * a refused sign-in from another failure.
 */
#include "signin/SignInErrors.h"

#include "text/SafeText.h"

namespace {

// A short, single line of the server's text: control bytes shown, bounded.
QString shown(const QString& text) {
    // Whitespace, line breaks included, is folded first, which keeps the server's text on the one
    // line describe gives it. The cut comes before the escaping, so no escape is split.
    return QString::fromUtf8(SafeText::escapeControls(SafeText::cut(text.toUtf8().simplified())));
}

} // namespace

bool SignInErrors::meansSignInAgain(const QString& code) {
    return code == QLatin1String("invalid_grant") || code == QLatin1String("interaction_required") ||
           code == QLatin1String("consent_required") || code == QLatin1String("login_required");
}

QString SignInErrors::adviceFor(const QString& code, const QString& description) {
    const auto has = [&description](const char* text) {
        return description.contains(QLatin1String(text), Qt::CaseInsensitive);
    };
    // Microsoft puts its AADSTS code inside the description, so these tests search the text. The
    // first hit wins: a description with AADSTS50020 gets the directory advice even when the code
    // is consent_required.
    if (has("AADSTS50011"))
        return QStringLiteral(
            "The app's registration lacks this redirect: add http://localhost as a redirect "
            "URI of the platform \"Mobile and desktop applications\".");
    if (has("AADSTS9002331"))
        return QStringLiteral(
            "The app takes personal Microsoft accounts only: put tenant=consumers on a line "
            "after the third line of account.dat.");
    if (has("AADSTS50194"))
        return QStringLiteral("The app belongs to one organisation: put tenant= with its Directory (tenant) "
                              "ID on a line after the third line of account.dat.");
    if (has("AADSTS50020"))
        return QStringLiteral("This account is not one the app's directory knows: check the tenant= line of "
                              "account.dat (common, consumers, organizations or the tenant ID).");
    if (has("AADSTS65001") || has("admin approval") || has("AADSTS90094") ||
        code == QLatin1String("consent_required"))
        return QStringLiteral("The organisation's administrator must allow the app's POP permission "
                              "(POP.AccessAsUser.All) for its users: ask them for admin consent.");
    if (has("AADSTS7000218"))
        return QStringLiteral("The app's registration must allow public client flows (Authentication > "
                              "Advanced settings).");
    if (has("client_secret is missing"))
        return QStringLiteral("This provider wants the client's secret too: put it on a client_secret= line "
                              "after the third line of account.dat.");
    return QString();
}

QString SignInErrors::describe(const QString& lead, const QString& code, const QString& description) {
    QString text = lead + (code.isEmpty() ? QStringLiteral("no reason given") : shown(code));
    if (!description.trimmed().isEmpty())
        text += QStringLiteral("\nThe server's explanation: \"%1\"").arg(shown(description));
    // Gets the full description, not the shortened one, so an error code beyond the cut is still
    // found.
    if (const QString advice = adviceFor(code, description); !advice.isEmpty())
        text += QLatin1Char('\n') + advice;
    return text;
}
