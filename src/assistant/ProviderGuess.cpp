/*
 * Guesses the mail provider from an address's domain and gives the assistant the matching name,
 * server line and hints. forAddress() picks the Provider and the other functions depend on that
 * value alone; no state is kept. Other stands for whatever is not recognised: it has no server
 * line and no switch-on hint, but a general name and password hint.
 */
#include "assistant/ProviderGuess.h"

#include <QStringList>

namespace ProviderGuess {

Provider forAddress(const QString& address) {
    // The last one, because a quoted local part may itself hold an "@".
    const qsizetype at = address.lastIndexOf(u'@');
    if (at < 0)
        return Provider::Other;
    QString domain = address.mid(at + 1).trimmed().toLower();
    // A fully qualified name may end in a dot.
    if (domain.endsWith(u'.'))
        domain.chop(1);
    // The whole domain must match: "mail.gmail.com" is not taken for Gmail.
    if (domain == u"gmail.com" || domain == u"googlemail.com")
        return Provider::Gmail;
    if (domain == u"outlook.com" || domain == u"msn.com")
        return Provider::OutlookCom;
    // hotmail.com, hotmail.co.uk, live.de, ...: the country forms too.
    const QStringList labels = domain.split(u'.');
    // "hotmail.co.uk" splits into three labels and passes; "hotmail" alone has too few, and
    // "live..de" has an empty one.
    if (labels.size() >= 2 && (labels.first() == u"hotmail" || labels.first() == u"live") &&
        !labels.contains(QString()))
        return Provider::OutlookCom;
    // Microsoft365 is not among the answers here: an organisation's own domain comes out as Other.
    return Provider::Other;
}

QString name(Provider provider) {
    switch (provider) {
    case Provider::Gmail:
        return QStringLiteral("Gmail");
    case Provider::OutlookCom:
        return QStringLiteral("Outlook.com");
    case Provider::Microsoft365:
        return QStringLiteral("Microsoft 365 (work or school)");
    case Provider::Other:
        break;
    }
    return QStringLiteral("Another provider");
}

// Empty for Other, so a caller has to be ready for no suggestion.
QString serverLine(Provider provider) {
    switch (provider) {
    case Provider::Gmail:
        return QStringLiteral("pop3s://pop.gmail.com");
    case Provider::OutlookCom:
    case Provider::Microsoft365:
        return QStringLiteral("pop3s://outlook.office365.com");
    case Provider::Other:
        break;
    }
    return QString();
}

QString switchOnHint(Provider provider) {
    switch (provider) {
    case Provider::Gmail:
        return QStringLiteral("Gmail needs POP switched on: in Gmail, Settings > Forwarding and POP/IMAP > "
                              "Enable POP.");
    case Provider::OutlookCom:
        return QStringLiteral(
            "Outlook.com needs POP switched on: in Outlook.com, Settings > Mail > Forwarding "
            "and IMAP > \"Let devices and apps use POP\".");
    case Provider::Microsoft365:
        return QStringLiteral("Microsoft 365 needs POP allowed for your mailbox: your organisation's "
                              "administrator switches it on.");
    case Provider::Other:
        break;
    }
    return QString();
}

QString passwordHint(Provider provider) {
    switch (provider) {
    case Provider::Gmail:
        return QStringLiteral("Gmail takes an app password here, not your Google password: make one at "
                              "myaccount.google.com > Security > 2-Step Verification > App passwords.");
    case Provider::OutlookCom:
    case Provider::Microsoft365:
        return QStringLiteral("Microsoft takes no password for POP: sign in with the browser.");
    case Provider::Other:
        break;
    }
    return QStringLiteral("The password of your mailbox.");
}

// Gmail is not included, since it also takes an app password.
bool signInOnly(Provider provider) {
    return isMicrosoft(provider);
}

bool isGoogle(Provider provider) {
    return provider == Provider::Gmail;
}

bool isMicrosoft(Provider provider) {
    return provider == Provider::OutlookCom || provider == Provider::Microsoft365;
}

} // namespace ProviderGuess
