/*
 * Builds the dialog that stays up while the user signs in with a web browser. Whether a browser
 * started decides the wording and which button has the focus; the address and the buttons are
 * there in both cases. The address is shown in a text field and also held in m_address, from which
 * the buttons copy or reopen it. Cancel ends in reject(), while the closing on success that the
 * text promises is not wired up in the constructor.
 */
#include "common/SignInWait.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

SignInWait::SignInWait(const QString& providerName, const QUrl& address, bool browserStarted, QWidget* window)
    : QDialog(window), m_address(address) {
    setObjectName(QStringLiteral("frmSignInWait"));
    setWindowTitle(QStringLiteral("Sign in"));
    // Blocks input to the parent window but not to unrelated windows of the program; it has to be
    // set before the dialog is shown.
    setWindowModality(Qt::WindowModal);

    auto* lblWait = new QLabel(
        browserStarted
            ? QStringLiteral("Your web browser was opened at the sign-in page of %1. Sign in there and allow "
                             "Quillmere to read your mail; this window closes by itself when that is done.")
                  .arg(providerName)
            : QStringLiteral("No web browser could be started. Copy the address below into a browser on this "
                             "computer, sign in to %1 there and allow Quillmere to read your mail; this "
                             "window closes by itself when that is done.")
                  .arg(providerName),
        this);
    lblWait->setObjectName(QStringLiteral("lblSignInWait"));
    // The provider's name is inserted into this text, and plain format keeps any markup in it from
    // being interpreted.
    lblWait->setTextFormat(Qt::PlainText);
    lblWait->setWordWrap(true);

    auto* lblAddress =
        new QLabel(browserStarted ? QStringLiteral("If no browser came up, open this address in one:")
                                  : QStringLiteral("The sign-in address:"),
                   this);
    lblAddress->setObjectName(QStringLiteral("lblSignInAddress"));
    lblAddress->setTextFormat(Qt::PlainText);

    // Long and without spaces: wrapped anywhere, selectable, never rich text.
    auto* txtAddress = new QPlainTextEdit(this);
    txtAddress->setObjectName(QStringLiteral("txtSignInAddress"));
    txtAddress->setAccessibleName(QStringLiteral("Sign-in address"));
    txtAddress->setReadOnly(true);
    txtAddress->setWordWrapMode(QTextOption::WrapAnywhere);
    // The encoded form keeps escapes such as %20, so the address selected here by hand is the same
    // as the one the copy button gives.
    txtAddress->setPlainText(address.toString(QUrl::FullyEncoded));
    // Wrapping anywhere leaves nothing to scroll sideways, and a bar would take height from the
    // four lines. A longer address still scrolls vertically.
    txtAddress->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Four lines, with the document's margins and the frame.
    txtAddress->setFixedHeight(txtAddress->fontMetrics().lineSpacing() * 4 + 24);
    lblAddress->setBuddy(txtAddress);

    auto* buttons = new QDialogButtonBox(this);
    // The action role emits neither accepted nor rejected, so copying or reopening leaves the
    // dialog up; only the reject role reaches reject() below.
    auto* cmdCopy = buttons->addButton(QStringLiteral("&Copy Address"), QDialogButtonBox::ActionRole);
    cmdCopy->setObjectName(QStringLiteral("cmdCopyAddress"));
    auto* cmdOpen = buttons->addButton(QStringLiteral("&Open Again"), QDialogButtonBox::ActionRole);
    cmdOpen->setObjectName(QStringLiteral("cmdOpenAgain"));
    auto* cmdCancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    // No default button: Enter neither cancels nor copies.
    for (QPushButton* button : {cmdCopy, cmdOpen, cmdCancel}) {
        // Push buttons in a dialog are auto-default from the start, so clearing the default alone
        // would still let Enter press the focused one.
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    connect(cmdCopy, &QPushButton::clicked, this,
            [this] { QGuiApplication::clipboard()->setText(m_address.toString(QUrl::FullyEncoded)); });
    connect(cmdOpen, &QPushButton::clicked, this, [this] { QDesktopServices::openUrl(m_address); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblWait);
    layout->addWidget(lblAddress);
    layout->addWidget(txtAddress);
    layout->addWidget(buttons);
    // A word-wrapped label can shrink to a narrow column, so the width gets a floor; the user can
    // still widen the window.
    setMinimumWidth(480);
    // Without a browser the address is what the user needs now.
    (browserStarted ? cmdCancel : cmdCopy)->setFocus();
}
