#pragma once

#include <QString>

// What the sign-in's error answers (RFC 6749 4.1.2.1 and 5.2) mean for the
// user: whether signing in again helps, and the text of a box.
namespace SignInErrors {

// invalid_grant (the code, verifier or refresh token is no good any more),
// interaction_required, consent_required and login_required (the provider
// wants the user in the browser again).
bool meansSignInAgain(const QString& code);

// "<lead><code>", the server's description after it as its own marked,
// bounded, plain line, and a line of advice for the errors users meet most.
QString describe(const QString& lead, const QString& code, const QString& description);

// The advice for an error and its description; empty when there is none.
QString adviceFor(const QString& code, const QString& description);

} // namespace SignInErrors
