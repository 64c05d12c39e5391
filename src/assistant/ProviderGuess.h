#pragma once

#include <QString>

// What the set-up assistant knows of the big providers: which one a mail
// address belongs to, its server line, and what must be switched on there.
namespace ProviderGuess {

enum class Provider { Gmail, OutlookCom, Microsoft365, Other };

// From the domain of the address: gmail.com, googlemail.com; outlook.com,
// hotmail.*, live.*, msn.com; anything else is Other (Microsoft 365 runs
// under any domain, so it is never guessed, only chosen).
Provider forAddress(const QString& address);

// As the assistant lists them.
QString name(Provider provider);
// pop3s://pop.gmail.com, pop3s://outlook.office365.com; empty for Other.
QString serverLine(Provider provider);
// One line on what to switch on in the provider's settings; empty for Other.
QString switchOnHint(Provider provider);
// One line on the password the provider takes, for the password field.
QString passwordHint(Provider provider);
// Whether the provider takes no password for POP, only a browser sign-in.
bool signInOnly(Provider provider);
// Whose sign-in the provider uses (client secret for Google, tenant for Microsoft).
bool isGoogle(Provider provider);
bool isMicrosoft(Provider provider);

} // namespace ProviderGuess
