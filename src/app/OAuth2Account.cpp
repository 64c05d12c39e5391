/*
 * Signs the account in through the browser and records the result. signIn reads the account file,
 * picks the provider, starts the flow and opens the wait dialog; the flow's finished signal then
 * closes the dialog and saves the outcome. Saving goes in a fixed order: refresh token, marker in
 * the account file, access token in memory, caller's callback. A failure at one step shows a box
 * and skips the later ones. The server, login and callback are kept in members between signIn and
 * that signal.
 */
#include "OAuth2Account.h"

#include "account/AccountFile.h"
#include "common/MessageBox.h"
#include "common/SignInWait.h"
#include "signin/RefreshTokenStore.h"

#include <QWidget>

namespace {

const char* const SignInCaption = "Sign in";

} // namespace

// m_flow is built from m_tokens.network(), so m_tokens must stay declared before m_flow in the
// class. The token store is held by reference and has to outlive this object's use of it.
OAuth2Account::OAuth2Account(const QString& accountFolder, AccessTokens& tokens, QWidget* window)
    : QObject(window), m_folder(accountFolder), m_window(window), m_tokens(tokens),
      m_flow(m_tokens.network()) {
    connect(&m_flow, &AuthorizationFlow::finished, this, [this](const TokenAnswer& answer) {
        closeWait();
        if (answer.kind != TokenAnswer::Kind::Ok) {
            showProblem(answer.error);
            return;
        }
        // Copies, because the store answers through a callback and the flow is no longer holding
        // off another signIn, which would overwrite the members.
        const QByteArray server = m_server;
        const QByteArray login = m_login;
        RefreshTokenStore::save(
            server, login, answer.refreshToken, this,
            [this, server, login, answer](const RefreshTokenStore::Result& stored) {
                if (!stored.ok) {
                    showProblem(QStringLiteral("The sign-in could not be kept: ") + stored.problem);
                    return;
                }
                // Only the password is given a value: the marker, which says that the account
                // signs in with a token. It is written after the refresh token is stored, so the
                // file does not point to a token that could not be kept.
                AccountLines::Change change{
                    .server = {}, .login = {}, .password = OAuth2Provider::Marker, .settings = {}};
                const QString problem = AccountFile::update(m_folder, change);
                if (!problem.isEmpty()) {
                    showProblem(problem);
                    return;
                }
                m_tokens.remember(server, login, answer);
                MessageBox::show(m_window,
                                 QStringLiteral("Signed in as %1 at %2.")
                                     .arg(QString::fromLocal8Bit(login), QString::fromLocal8Bit(server)),
                                 MessageBox::Icon::Information, QString::fromLatin1(SignInCaption));
                if (m_signedIn)
                    m_signedIn(server, login);
            });
    });
}

void OAuth2Account::showProblem(const QString& text) {
    MessageBox::show(m_window, text, MessageBox::Icon::Exclamation, QString::fromLatin1(SignInCaption));
}

// Reached from the flow's end and from the dialog's own rejected signal. The dialog is
// disconnected first so that it cannot cancel a flow through a late rejected, and deleted later
// because its signal may still be running. Without a dialog, as when the flow ended at once,
// nothing happens.
void OAuth2Account::closeWait() {
    if (!m_wait)
        return;
    m_wait->disconnect(this);
    m_wait->hide();
    m_wait->deleteLater();
}

// A call while a flow runs is dropped together with its callback; the first sign-in goes on
// undisturbed.
void OAuth2Account::signIn(SignedIn signedIn) {
    if (m_flow.isRunning())
        return;
    const AccountFile::ReadResult file = AccountFile::read(m_folder);
    if (file.status != AccountFile::ReadResult::Ok) {
        showProblem(file.status == AccountFile::ReadResult::Missing
                        ? QStringLiteral("There is no account file to sign in for: %1 is not there.")
                              .arg(AccountFile::path(m_folder))
                        : file.reason);
        return;
    }
    if (file.values.Server.isEmpty() || file.values.Login.isEmpty()) {
        showProblem(QStringLiteral("Enter the server and the login in Settings > Account first."));
        return;
    }
    QString problem;
    const auto provider =
        OAuth2Provider::forAccount(file.values.Server, file.settings, AccountFile::path(m_folder), &problem);
    if (!provider) {
        showProblem(problem);
        return;
    }
    // Set before start, because the flow can finish inside that call and the finished handler
    // reads all three.
    m_server = file.values.Server;
    m_login = file.values.Login;
    m_signedIn = std::move(signedIn);
    m_flow.start(*provider, m_login);
    if (!m_flow.isRunning())
        return; // finished at once, with its box
    m_wait = new SignInWait(provider->name, m_flow.address(), m_flow.browserStarted(), m_window);
    // Cancelling also drops the callback, so nothing the caller handed over is kept for a sign-in
    // that was given up.
    connect(m_wait, &QDialog::rejected, this, [this] {
        m_flow.cancel();
        m_signedIn = nullptr;
        closeWait();
    });
    m_wait->open();
}
