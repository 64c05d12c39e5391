#include "assistant/SetupAssistant.h"

#include "account/AccountFile.h"
#include "assistant/AssistantSignIn.h"
#include "platform/Wipe.h"
#include "signin/OAuth2Provider.h"

#include <QCloseEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

// The browser sign-in, Save, and the ways out without it.

void SetupAssistant::startSignIn() {
    // The settings the account will hold, those of the file there now included.
    QByteArray bytes;
    if (QFile file(AccountFile::path(m_folder)); file.open(QIODevice::ReadOnly))
        bytes = file.read(AccountFile::MaxFileBytes);
    AccountLines::Change change;
    change.settings = settingLines();
    const AccountSettings settings = AccountSettings::parse(AccountLines::apply(bytes, change));
    lblOutcome->setText(QStringLiteral("Your web browser opens the sign-in page; sign in there."));
    m_signIn->start(serverLine().toLocal8Bit(), txtLogin->text().toLocal8Bit(), settings);
    if (m_signIn->isRunning() && !m_signIn->address().isEmpty())
        lblOutcome->setText(
            QStringLiteral("Your web browser was opened at the sign-in page; sign in there. If "
                           "no browser came up, open this address in one:\n%1")
                .arg(m_signIn->address().toString()));
    updateServerPage();
}

void SetupAssistant::accept() {
    if (m_saving || !serverPageComplete())
        return;
    m_saving = true;
    m_probe->cancel();
    button(QWizard::FinishButton)->setEnabled(false);
    AccountLines::Change change;
    change.server = serverLine().toLocal8Bit();
    change.login = txtLogin->text().toLocal8Bit();
    change.settings = settingLines();
    if (browserWay()) {
        // The marker goes in as it is: it is no password to seal.
        change.password = QByteArray(OAuth2Provider::Marker);
        const QString error = AccountFile::update(m_folder, change);
        QMetaObject::invokeMethod(
            this, [this, error] { saved(error); }, Qt::QueuedConnection);
        return;
    }
    change.password = txtPassword->text().toLocal8Bit();
    AccountStore::update(m_folder, change, this, [this](const QString& error) { saved(error); });
    wipe(*change.password);
}

void SetupAssistant::saved(const QString& error) {
    m_saving = false;
    button(QWizard::FinishButton)->setEnabled(true);
    if (error.isEmpty()) {
        txtPassword->clear();
        QWizard::accept();
        return;
    }
    lblOutcome->setText(
        QStringLiteral("The account could not be saved: %1\nYour input is still here: remove the "
                       "cause and save again, or cancel.")
            .arg(error));
}

void SetupAssistant::reject() {
    // A write under way finishes first; its answer closes the window or keeps it.
    if (m_saving)
        return;
    m_probe->cancel();
    m_signIn->cancel();
    txtPassword->clear();
    QWizard::reject();
}

void SetupAssistant::closeEvent(QCloseEvent* event) {
    if (m_saving) {
        event->ignore();
        return;
    }
    QWizard::closeEvent(event);
}
