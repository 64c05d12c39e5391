#include "assistant/SetupAssistant.h"

#include "account/AccountFile.h"
#include "assistant/AssistantSignIn.h"
#include "common/SignInWait.h"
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
    if (m_signIn->isRunning()) {
        // The window's own wait: the address to copy or open again, and Cancel.
        m_wait =
            new SignInWait(m_signIn->providerName(), m_signIn->address(), m_signIn->browserStarted(), this);
        connect(m_wait, &QDialog::rejected, this, [this] {
            m_signIn->cancel();
            closeWait();
            lblOutcome->setText(QStringLiteral("The sign-in was given up; nothing was kept."));
            updateServerPage();
        });
        m_wait->open();
    }
    updateServerPage();
}

void SetupAssistant::signInEnded(const QString& problem) {
    closeWait();
    m_signedIn = problem.isEmpty();
    lblOutcome->setText(m_signedIn ? QStringLiteral("Signed in as %1 at %2. Save keeps the account.")
                                         .arg(txtLogin->text(), serverLine())
                                   : QStringLiteral("The sign-in did not succeed: ") + problem);
    updateServerPage();
    serverPageChanged();
    // Back from the browser: the assistant comes forward, and Enter saves
    // from here, as on any complete last page.
    raise();
    activateWindow();
    if (m_signedIn)
        button(QWizard::FinishButton)->setFocus();
}

void SetupAssistant::closeWait() {
    if (!m_wait)
        return;
    m_wait->disconnect(this);
    m_wait->hide();
    m_wait->deleteLater();
}

void SetupAssistant::accept() {
    if (m_saving || !serverPageComplete())
        return;
    m_saving = true;
    m_probe->cancel();
    button(QWizard::FinishButton)->setEnabled(false);
    if (browserWay() && m_signIn->hasToken()) {
        // The token first: a file that names a sign-in whose token is not kept would fail at the check.
        m_signIn->keep([this](const QString& problem) {
            if (problem.isEmpty())
                writeFile();
            else
                saved(problem);
        });
        return;
    }
    writeFile();
}

void SetupAssistant::writeFile() {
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
    closeWait();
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
