#pragma once

#include "account/AccountStore.h"
#include "assistant/ConnectionProbe.h"
#include "assistant/ProviderGuess.h"

#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <QWizard>

class AssistantSignIn;
class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QWizardPage;
class SignInWait;

// The first run's window: the mail address, the provider proposed from it,
// the server line and login filled in, the way in (a password or a browser
// sign-in), a real test of the connection, and Save, which writes
// account.dat as the account editor does. Cancel and the close box write
// nothing. Not deleted on close: the caller decides.
class SetupAssistant : public QWizard {
    Q_OBJECT
public:
    enum PageId { PageAddress, PageServer };

    // extraCaCertificates and ports: for the connection test (tests point them
    // at their own servers).
    explicit SetupAssistant(const QString& accountFolder,
                            const QList<QSslCertificate>& extraCaCertificates = {},
                            ConnectionProbe::Ports ports = {}, QWidget* parent = nullptr);
    ~SetupAssistant() override;

    // Reads the server and login of an account.dat already there into the
    // fields, then shows the window (application-modal, no nested loop).
    void showModal();

    // True from a Save until its write has finished.
    bool isSaving() const { return m_saving; }
    ProviderGuess::Provider provider() const;

public slots:
    void accept() override;
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QWizardPage* makeAddressPage();
    QWizardPage* makeServerPage();
    QWidget* makeWayIn(QWidget* page);
    void setTabOrderOfPages();
    void showLoaded(const AccountStore::Loaded& loaded);
    void addressEdited();
    void fillServerPage();
    void updateServerPage();
    void serverPageChanged();
    bool serverPageComplete() const;
    QString serverLine() const; // as typed, spaces around it cut
    bool offersBrowser() const;
    bool browserWay() const;
    bool needsClientFields() const;
    QList<std::pair<QByteArray, std::optional<QByteArray>>> settingLines() const;
    void startTest(bool commonPorts);
    void showOutcome(const ConnectionProbe::Outcome& outcome);
    void startSignIn();
    void signInEnded(const QString& problem);
    void closeWait();
    void writeFile();
    void saved(const QString& error);

    QString m_folder;
    ConnectionProbe* m_probe;
    AssistantSignIn* m_signIn;
    QPointer<SignInWait> m_wait; // while the browser has the sign-in
    QWizardPage* m_serverPage = nullptr;
    bool m_saving = false;
    bool m_providerChosen = false; // the user picked the provider: the address no longer does
    bool m_signedIn = false;
    AccountSettings m_fileSettings; // of the account file there
    QString m_fileNotes;            // what is wrong with the account file there, for the user
    QString m_filledFor;            // address and provider the server page was last filled for

    QLineEdit* txtAddress = nullptr;
    QComboBox* cboProvider = nullptr;
    QLabel* lblSwitchOn = nullptr;
    QLineEdit* txtServer = nullptr;
    QLabel* lblServerForms = nullptr;
    QLineEdit* txtLogin = nullptr;
    QButtonGroup* grpWay = nullptr;
    QRadioButton* optPassword = nullptr;
    QRadioButton* optBrowser = nullptr;
    QLabel* lblPassword = nullptr;
    QLineEdit* txtPassword = nullptr;
    QLabel* lblPasswordHint = nullptr;
    QWidget* fraClient = nullptr;
    QLineEdit* txtClientId = nullptr;
    QLabel* lblClientSecret = nullptr;
    QLineEdit* txtClientSecret = nullptr;
    QLabel* lblTenant = nullptr;
    QLineEdit* txtTenant = nullptr;
    QLabel* lblClientHint = nullptr;
    QPushButton* cmdTest = nullptr;
    QPushButton* cmdPorts = nullptr;
    QPushButton* cmdSignIn = nullptr;
    QLabel* lblOutcome = nullptr;
};
