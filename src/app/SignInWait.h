#pragma once

#include <QDialog>
#include <QUrl>

// Shown while the browser has the provider's sign-in page: the address as
// plain text for when no browser came up, and Cancel. Window-modal on the
// main window, opened without a nested event loop; rejected() means the user
// gave the sign-in up (Cancel, Esc or the close box).
class SignInWait : public QDialog {
    Q_OBJECT
public:
    SignInWait(const QString& providerName, const QUrl& address, QWidget* window);

private:
    QUrl m_address;
};
