/*
 * Walks the user through two pages that set up one POP3 account: the address proposes a provider,
 * and the provider fills in server, login and way in. An account file already there is loaded
 * first, and its values stand until the address or the provider changes. updateServerPage works
 * out what is shown and enabled from the fields, the probe and the sign-in, so it must run after a
 * change to them. Tests and sign-ins answer by signal, and serverPageComplete decides whether Save
 * is open.
 */
#include "assistant/SetupAssistant.h"

#include "account/AccountFile.h"
#include "account/AccountStore.h"
#include "assistant/AssistantSignIn.h"
#include "mail/CaFile.h"
#include "platform/Wipe.h"
#include "signin/OAuth2Provider.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QWizardPage>

SetupAssistant::SetupAssistant(const QString& accountFolder,
                               const QList<QSslCertificate>& extraCaCertificates,
                               ConnectionProbe::Ports ports, QWidget* parent)
    : QWizard(parent), m_folder(accountFolder),
      m_probe(new ConnectionProbe(extraCaCertificates, ports, this)), m_signIn(new AssistantSignIn(this)) {
    setObjectName(QStringLiteral("SetupAssistant"));
    setWindowTitle(QStringLiteral("Set up Quillmere"));
    // The same look everywhere, and no help button.
    setWizardStyle(QWizard::ClassicStyle);
    setOptions(QWizard::NoBackButtonOnStartPage);
    setButtonText(QWizard::BackButton, QStringLiteral("< &Back"));
    setButtonText(QWizard::NextButton, QStringLiteral("&Next >"));
    setButtonText(QWizard::FinishButton, QStringLiteral("&Save"));
    setButtonText(QWizard::CancelButton, QStringLiteral("&Cancel"));
    // The wizard takes its pages by rising id: PageAddress (0) is the start, PageServer (1) the
    // last, where Save stands. Both have to be in the window before the tab order is set, because
    // setTabOrder links only widgets of one window.
    setPage(PageAddress, makeAddressPage());
    setPage(PageServer, makeServerPage());
    setTabOrderOfPages();

    connect(this, &QWizard::currentIdChanged, this, [this](int id) {
        if (id == PageServer)
            fillServerPage();
        // The first field of the page has the focus, ready for typing.
        (id == PageServer ? txtServer : txtAddress)->setFocus();
    });
    connect(m_probe, &ConnectionProbe::finished, this, &SetupAssistant::showOutcome);
    connect(m_signIn, &AssistantSignIn::finished, this, &SetupAssistant::signInEnded);
}

// The clear can run the textChanged handler, which uses other members and widgets, so it belongs
// here, while they still exist.
SetupAssistant::~SetupAssistant() {
    m_probe->cancel();
    m_signIn->cancel();
    txtPassword->clear();
}

// The item data holds the enum value as a number, so the order of the list and its captions can
// change without touching this.
ProviderGuess::Provider SetupAssistant::provider() const {
    return ProviderGuess::Provider(cboProvider->currentData().toInt());
}

// The window appears only in the callback of the load, with the fields already filled. The
// modality is set before that, as Qt ignores a change of it on a visible window.
void SetupAssistant::showModal() {
    setWindowModality(Qt::ApplicationModal);
    AccountStore::load(m_folder, this, [this](const AccountStore::Loaded& loaded) {
        showLoaded(loaded);
        show();
        txtAddress->setFocus();
    });
}

// An account already there: its values in the fields, and what is wrong with
// the file said before a Save could keep it.
void SetupAssistant::showLoaded(const AccountStore::Loaded& loaded) {
    const QString file = AccountFile::path(m_folder);
    if (loaded.file.status == AccountFile::ReadResult::Unreadable) {
        m_fileNotes =
            QStringLiteral("%1 cannot be read, so Save leaves it as it is: %2").arg(file, loaded.file.reason);
        lblOutcome->setText(m_fileNotes);
        return;
    }
    // Any other status but Ok leaves the fields empty and says nothing.
    if (loaded.file.status != AccountFile::ReadResult::Ok)
        return;
    const AccountValues& values = loaded.file.values;
    // Kept before any field is filled: the handlers of the fields call offersBrowser, which looks
    // up the sign-in in these settings.
    m_fileSettings = loaded.file.settings;
    const QString login = QString::fromLocal8Bit(values.Login);
    txtAddress->setText(login);
    // setText does not emit textEdited, so the provider is proposed by hand here.
    addressEdited();
    m_filledFor = login + u'\n' + QString::number(int(provider()));
    txtServer->setText(QString::fromLocal8Bit(values.Server));
    txtLogin->setText(login);
    for (const auto& [field, name] :
         {std::pair{txtClientId, AccountSettings::ClientId}, std::pair{txtClientSecret, "client_secret"},
          std::pair{txtTenant, "tenant"}})
        field->setText(QString::fromUtf8(loaded.file.settings.value(name).value_or(QByteArray())));
    // This has to follow the setText calls above: each text that changes runs the handler that
    // sets m_signedIn to false.
    if (OAuth2Provider::isOAuth2Line(values.Password)) {
        optBrowser->setChecked(true);
        // Signed in before: its token is kept, Save may write the marker again.
        m_signedIn = true;
    } else if (loaded.passwordError.isEmpty()) {
        // With a password error the field stays empty, and Save stays closed until the user types
        // a password.
        txtPassword->setText(QString::fromLocal8Bit(values.Password));
    }
    QStringList notes;
    if (!loaded.passwordError.isEmpty())
        notes << loaded.passwordError;
    QStringList problems;
    if (const QString lines = loaded.file.settings.describeProblems(file); !lines.isEmpty())
        problems << lines;
    // The test trusts what the checks will: the account's own CA file.
    if (const AccountSettings::Setting* caFile = loaded.file.settings.find(AccountSettings::CaFile)) {
        const CaFile::Loaded anchors = CaFile::load(QFile::decodeName(caFile->value), m_folder);
        if (anchors.problem.isEmpty())
            m_probe->setAccountCertificates(anchors.certificates);
        else
            problems
                << QStringLiteral("Line %1 of %2 (cafile) %3").arg(caFile->line).arg(file, anchors.problem);
    }
    if (!problems.isEmpty())
        notes << problems.join(u'\n') +
                     QStringLiteral("\nSave keeps the lines after the third as they are: mend these in the "
                                    "file, or the next start names them.");
    // Held in a member as well as in the label, since a test or a sign-in writes over the label;
    // fillServerPage puts the notes back when it fills the page anew.
    m_fileNotes = notes.join(u'\n');
    lblOutcome->setText(m_fileNotes);
}

// Runs as the user types, until a provider is picked by hand. setCurrentIndex does not emit
// activated, so the proposal made here does not count as such a pick.
void SetupAssistant::addressEdited() {
    if (!m_providerChosen)
        cboProvider->setCurrentIndex(
            cboProvider->findData(int(ProviderGuess::forAddress(txtAddress->text()))));
}

// Filled anew when the address or the provider changed since the last time,
// so going back and on keeps what the user typed here.
void SetupAssistant::fillServerPage() {
    const QString address = txtAddress->text().trimmed();
    const QString key = address + u'\n' + QString::number(int(provider()));
    if (key != m_filledFor) {
        m_filledFor = key;
        const QString line = ProviderGuess::serverLine(provider());
        // Other has no line of its own, and its empty text is written on purpose: the server of
        // the provider chosen before must not stay in the field.
        if (!line.isEmpty() || provider() == ProviderGuess::Provider::Other)
            txtServer->setText(line);
        txtLogin->setText(address);
        (ProviderGuess::signInOnly(provider()) ? optBrowser : optPassword)->setChecked(true);
        // Microsoft's sign-in for the kind of account chosen: an app for
        // personal accounts is reached at consumers; one of an organisation
        // at its own tenant, which only the user knows.
        txtTenant->setText(provider() == ProviderGuess::Provider::OutlookCom ? QStringLiteral("consumers")
                                                                             : QString());
        // What a test of other values said is gone with them.
        lblOutcome->setText(m_fileNotes);
    }
    // Needed even when the key matched: the handlers run only when a text or a choice really
    // changes.
    updateServerPage();
}

QString SetupAssistant::serverLine() const {
    return txtServer->text().trimmed();
}

// Gmail and Microsoft; another provider when the account file there names
// its sign-in (authorize= and token= lines), so that Save keeps it.
bool SetupAssistant::offersBrowser() const {
    return provider() != ProviderGuess::Provider::Other ||
           OAuth2Provider::forAccount(serverLine().toLocal8Bit(), m_fileSettings, nullptr).has_value();
}

// The radio button can stay checked while it is hidden, for instance when an edited server line no
// longer matches the file's sign-in. The password way counts then.
bool SetupAssistant::browserWay() const {
    return optBrowser->isChecked() && offersBrowser();
}

// Only where no client id is built in for the provider of the server line.
bool SetupAssistant::needsClientFields() const {
    if (!browserWay() || provider() == ProviderGuess::Provider::Other)
        return false;
    QString problem;
    // Asked with empty settings on purpose. With a client id from the file or the fields the
    // lookup could succeed, the fields would vanish, and settingLines would leave them out.
    return !OAuth2Provider::forAccount(serverLine().toLocal8Bit(), AccountSettings(), &problem);
}

// Reads the present state and writes no input field, so the textChanged handler can call it
// without starting itself again.
void SetupAssistant::updateServerPage() {
    const ProviderGuess::Provider p = provider();
    const bool other = p == ProviderGuess::Provider::Other;
    lblSwitchOn->setText(ProviderGuess::switchOnHint(p));
    lblSwitchOn->setVisible(!other);
    lblServerForms->setVisible(other);
    cmdPorts->setVisible(other);
    optBrowser->setVisible(offersBrowser());
    optPassword->setVisible(offersBrowser());
    const bool browser = browserWay();
    lblPassword->setVisible(!browser);
    txtPassword->setVisible(!browser);
    lblPasswordHint->setVisible(!browser);
    lblPasswordHint->setText(ProviderGuess::passwordHint(p));
    const bool client = needsClientFields();
    fraClient->setVisible(client);
    // These flags also decide what is saved: settingLines passes over a hidden field, so a tenant
    // left from Microsoft is not written for Google.
    lblClientSecret->setVisible(ProviderGuess::isGoogle(p));
    txtClientSecret->setVisible(ProviderGuess::isGoogle(p));
    lblTenant->setVisible(ProviderGuess::isMicrosoft(p));
    txtTenant->setVisible(ProviderGuess::isMicrosoft(p));
    lblClientHint->setText(
        QStringLiteral(
            "No client id is built into this Quillmere for %1: register one as the README's section "
            "\"Signing in with the browser (OAuth2)\" says under \"The client id\", and enter %2 here.")
            .arg(ProviderGuess::isGoogle(p) ? QStringLiteral("Google") : QStringLiteral("Microsoft"),
                 ProviderGuess::isGoogle(p)
                     ? QStringLiteral("its client id and client secret")
                     : QStringLiteral("its Application (client) ID and the tenant: consumers for an app "
                                      "of personal accounts (Outlook.com), common for one of any account, "
                                      "the app's Directory (tenant) ID for one of your organisation only, "
                                      "organizations for one of any organisation")));
    cmdSignIn->setVisible(browser);
    cmdTest->setVisible(!browser);
    // A test and a sign-in exclude each other. The buttons follow isRunning only when this method
    // is called, so whoever starts or ends such work has to call it.
    const bool busy = m_probe->isRunning() || m_signIn->isRunning();
    cmdTest->setEnabled(!busy);
    cmdPorts->setEnabled(!busy);
    // Work or school: the tenant decides which organisation's sign-in it is.
    const bool tenantMissing =
        p == ProviderGuess::Provider::Microsoft365 && txtTenant->text().trimmed().isEmpty();
    // With a built-in client id the button needs nothing more. Otherwise Microsoft 365 with a
    // client id but no tenant stays disabled, while for Outlook.com the client id is enough.
    cmdSignIn->setEnabled(!busy && (!client || (!txtClientId->text().trimmed().isEmpty() && !tenantMissing)));
    adjustSize();
}

// Asked by the page for its Save button and again by accept. A passed test is not required, but
// the browser way needs a finished sign-in, or the one the file already names.
bool SetupAssistant::serverPageComplete() const {
    ServerAddress address;
    QString why;
    if (!ServerAddress::parse(serverLine(), &address, &why) || txtLogin->text().isEmpty())
        return false;
    return browserWay() ? m_signedIn : !txtPassword->text().isEmpty();
}

// Gives the lines to write for a client of the user's own. The list is empty on the password way,
// for Other and where a client id is built in; an empty field adds no entry.
QList<std::pair<QByteArray, std::optional<QByteArray>>> SetupAssistant::settingLines() const {
    QList<std::pair<QByteArray, std::optional<QByteArray>>> lines;
    if (!needsClientFields())
        return lines;
    const auto add = [&lines](const char* name, const QLineEdit* field) {
        // isVisibleTo looks at the widgets between the field and its window, so a hidden fraClient
        // hides its fields here too, whether or not the window itself is on screen.
        if (field->isVisibleTo(field->window()) && !field->text().trimmed().isEmpty())
            lines.append({name, field->text().trimmed().toUtf8()});
    };
    add(AccountSettings::ClientId, txtClientId);
    add("client_secret", txtClientSecret);
    add("tenant", txtTenant);
    return lines;
}

void SetupAssistant::startTest(bool commonPorts) {
    // Written before the probe starts, so that it cannot cover an outcome.
    lblOutcome->setText(commonPorts ? QStringLiteral("Trying the common ports…")
                                    : QStringLiteral("Testing…"));
    QByteArray password = txtPassword->text().toLocal8Bit();
    if (commonPorts)
        m_probe->tryCommonPorts(serverLine(), txtLogin->text().toLocal8Bit(), password);
    else
        m_probe->test(serverLine(), txtLogin->text().toLocal8Bit(), password);
    // Only this local copy is wiped; the field keeps its text for Save or another test.
    wipe(password);
    updateServerPage();
}

void SetupAssistant::showOutcome(const ConnectionProbe::Outcome& outcome) {
    lblOutcome->setText(outcome.text);
    if (!outcome.serverLine.isEmpty() && outcome.serverLine != txtServer->text()) {
        // Changing the field runs its handler, so the message is held and set again afterwards.
        const QString text = lblOutcome->text();
        txtServer->setText(outcome.serverLine);
        lblOutcome->setText(text);
    }
    updateServerPage();
}
