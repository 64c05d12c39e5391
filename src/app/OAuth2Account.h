#pragma once

#include "account/AccountSettings.h"
#include "mail/Pop3Dialogue.h"
#include "signin/AccessTokens.h"
#include "signin/AuthorizationFlow.h"

#include <QObject>
#include <QPointer>
#include <functional>

class QWidget;
class SignInWait;

// The main window's OAuth2 side: "Sign in with browser…" and the access
// token each check of an OAuth2 account needs. Boxes go to the window.
class OAuth2Account : public QObject {
    Q_OBJECT
public:
    OAuth2Account(const QString& accountFolder, QWidget* window);

    // Runs the browser sign-in for the server and login of account.dat as it
    // is now; on success stores the refresh token, writes the marker on line 3
    // (every other byte of the file kept) and calls signedIn. While the
    // browser has it, a window-modal SignInWait offers Cancel, which stops the
    // flow with nothing stored and no box.
    void signIn(std::function<void()> signedIn);
    bool isSigningIn() const { return m_flow.isRunning(); }

    // Hands a fresh access token, and how to log in with it, to start; or
    // shows why there is none (a refused refresh: sign in again) and calls stop.
    void withToken(const QByteArray& server, const QByteArray& login, const AccountSettings& settings,
                   std::function<void(const QByteArray& token, Pop3Dialogue::Secret kind)> start,
                   std::function<void()> stop);

    // The access token held for server and login is not used again.
    void forgetToken(const QByteArray& server, const QByteArray& login) { m_tokens.forget(server, login); }

private:
    void showProblem(const QString& text);
    void closeWait();

    QString m_folder;
    QWidget* m_window;
    AccessTokens m_tokens;
    AuthorizationFlow m_flow;
    QPointer<SignInWait> m_wait;
    QByteArray m_server;
    QByteArray m_login;
    std::function<void()> m_signedIn;
};
