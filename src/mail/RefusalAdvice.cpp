/*
 * Turns a server's refusal into one line of advice by searching the answer for known phrases and
 * response codes. The tests run from specific to general and the first match returns, so a new
 * test must stand above any broader one that would also match. The context separates password
 * logins from token logins, because the same text calls for different advice in each. An answer
 * that matches nothing gives an empty string.
 */
#include "mail/RefusalAdvice.h"

#include "mail/Pop3Sasl.h"

namespace {

// Holds a non-ASCII ellipsis, which is why it is decoded with fromUtf8 where it is returned.
const char* const NoPassword = "This server takes no password: use Settings > Sign in with browser…";

} // namespace

QString RefusalAdvice::forAnswer(const QByteArray& answer, const Context& context) {
    // The search runs on an upper-case copy, so a phrase given to has() must be in capitals or it
    // can never match.
    const QByteArray upper = answer.toUpper();
    const auto has = [&upper](const char* text) { return upper.contains(text); };
    if (has("APPLICATION-SPECIFIC PASSWORD REQUIRED"))
        return QStringLiteral("The provider wants an app password here: make one in the account's security "
                              "settings and enter it in Settings > Account.");
    if (has("[IN-USE]"))
        return QStringLiteral(
            "Another program is using this mailbox right now: check again when it is done.");
    if (has("[LOGIN-DELAY]"))
        return QStringLiteral("The server allows a login only every so often: wait some minutes before the "
                              "next check.");
    if (has("[SYS/PERM]") || (has("POP") && (has("DISABLED") || has("NOT ENABLED"))))
        return QStringLiteral("POP access seems to be off for this mailbox: turn it on in the provider's web "
                              "settings (for Gmail: Settings > Forwarding and POP/IMAP).");
    if (context.passwordLogin && Pop3Sasl::onlyTokenMechanisms(context.mechanisms) && has("[AUTH]"))
        return QString::fromUtf8(NoPassword);
    // Microsoft's servers list XOAUTH2 and refuse every password with this text.
    const bool microsoftRefusal = has("UNKNOWN USER NAME OR BAD PASSWORD");
    if (context.passwordLogin && microsoftRefusal && context.mechanisms.contains("XOAUTH2"))
        return QString::fromUtf8(NoPassword);
    // A token accepted by the sign-in but not by Microsoft's POP.
    if (!context.passwordLogin && (microsoftRefusal || has("AUTHENTICATION FAILURE")))
        return QStringLiteral(
            "The provider took the sign-in, but its POP did not: POP may be off for this mailbox "
            "(Outlook.com: "
            "Settings > Mail > Forwarding and IMAP > \"Let devices and apps use POP\"; Microsoft 365: the "
            "administrator allows POP for the mailbox), or the browser signed in to another account than "
            "the login.");
    // A password refused at the login; not a refusal of the connection's security.
    const bool loginRefusal = has("[AUTH]") || has("PASSWORD") || has("LOGIN") || has("LOGON") ||
                              has("AUTHENTICAT") || has("CREDENTIAL") || has("USER");
    // Words such as TLS rule the advice out: "-ERR Password login requires TLS" contains PASSWORD,
    // yet retyping the password would not help.
    if (context.passwordLogin && upper.startsWith("-ERR") && loginRefusal && !has("PLAINTEXT") &&
        !has("TLS") && !has("SSL") && !has("MECHANISM"))
        return QStringLiteral("Check the login and password in Settings > Account; a saved change is used "
                              "from the next start of Quillmere.");
    return QString();
}
