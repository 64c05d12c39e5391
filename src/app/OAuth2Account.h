#pragma once

#include "signin/AccessTokens.h"
#include "signin/AuthorizationFlow.h"

#include <QObject>
#include <QPointer>
#include <functional>

class QWidget;
class SignInWait;

// The main window's "Sign in with browser…": the browser flow, with its
// wait and its boxes (which go to the window). The tokens it gets go to the
// checker's store of access tokens.
class OAuth2Account : public QObject {
    Q_OBJECT
public:
    using SignedIn = std::function<void(const QByteArray& server, const QByteArray& login)>;
    OAuth2Account(const QString& accountFolder, AccessTokens& tokens, QWidget* window);

    // Runs the browser sign-in for the server and login of account.dat as it
    // is now; on success stores the refresh token, writes the marker on line 3
    // (every other byte of the file kept) and calls signedIn with the server
    // and login it signed in for. While the
    // browser has it, a window-modal SignInWait offers Cancel, which stops the
    // flow with nothing stored and no box.
    void signIn(SignedIn signedIn);
    bool isSigningIn() const { return m_flow.isRunning(); }

private:
    void showProblem(const QString& text);
    void closeWait();

    QString m_folder;
    QWidget* m_window;
    AccessTokens& m_tokens;
    AuthorizationFlow m_flow;
    QPointer<SignInWait> m_wait;
    QByteArray m_server;
    QByteArray m_login;
    SignedIn m_signedIn;
};
