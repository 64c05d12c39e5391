/*
 * Turns a server's refusal into one line of advice by searching it for known phrases and response
 * codes; the first match wins, and no match gives an empty string.
 */
#include "mail/RefusalAdvice.h"

#include "mail/Pop3Sasl.h"

QString RefusalAdvice::forAnswer(const QByteArray& answer, const Context& context) {
    // The phrases below must be written in upper case, or they never match.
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
    // The code is enough by itself; without it "POP" must stand beside one of the phrases, as in
    // "-ERR POP access disabled".
    if (has("[SYS/PERM]") || (has("POP") && (has("DISABLED") || has("NOT ENABLED"))))
        return QStringLiteral("POP access seems to be off for this mailbox: turn it on in the provider's web "
                              "settings (for Gmail: Settings > Forwarding and POP/IMAP).");
    if (context.passwordLogin && Pop3Sasl::onlyTokenMechanisms(context.mechanisms) && has("[AUTH]"))
        return QStringLiteral("This server takes no password: use Settings > Sign in with browser…");
    return QString();
}
