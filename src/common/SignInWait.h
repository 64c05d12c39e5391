#pragma once

#include <QDialog>
#include <QUrl>

// Shown while the browser has the provider's sign-in page: the address as
// plain text for when no browser came up, and Cancel. Window-modal on the
// main window, opened without a nested event loop; rejected() means the user
// gave the sign-in up (Cancel, Esc or the close box). Enter does not: a user
// back from the browser may press it anywhere.
class SignInWait : public QDialog {
    Q_OBJECT
public:
    // browserStarted false: no browser could be started, and the window says
    // so and leads with the address to copy.
    SignInWait(const QString& providerName, const QUrl& address, bool browserStarted, QWidget* window);

private:
    QUrl m_address;
};
