/*
 * Builds the widgets of both pages and wires them to the assistant's logic. Small helpers give
 * fields, captions and notes the same set-up, and Page lets a lambda decide whether the wizard may
 * go on. An edit on the server page drops an earlier sign-in, brings the page up to date and then
 * has the wizard ask again whether it is complete. The order of building matters: makeWayIn
 * creates fields that makeServerPage connects, and the tab order needs the widgets of both pages.
 */
#include "assistant/SetupAssistant.h"

#include "assistant/AssistantSignIn.h"

#include <QAccessible>
#include <QButtonGroup>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QWizardPage>

// The widgets of the assistant's two pages.

namespace {

// The forms of a server line, one kind a line.
const char* const ServerForms =
    "pop.example.org, pop.example.org:1110 (or pop3://...): port 110 or the one given, TLS by STLS\n"
    "pop3s://pop.example.org, pop3s://[2001:db8::1]:1995: TLS from the first byte, port 995 or the one given";

// A page that is complete when the assistant says so.
class Page : public QWizardPage {
public:
    // Left empty, the page counts as complete.
    std::function<bool()> complete;
    // The wizard asks isComplete again only on this signal, so a change that bears on the answer
    // has to end here. The class has no Q_OBJECT: connect takes this ordinary method by its
    // pointer.
    void changed() { emit completeChanged(); }
    bool isComplete() const override { return complete ? complete() : true; }
};

QLineEdit* makeField(QWidget* parent, const char* name) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(QLatin1StringView(name));
    // The file takes lines of up to 4 KiB; nobody types more than this.
    field->setMaxLength(255);
    return field;
}

// A caption that names its field, for the eye (its access key moves there)
// and for screen readers.
QLabel* labelFor(QWidget* parent, const char* name, const QString& caption, QWidget* field) {
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QLatin1StringView(name));
    label->setTextFormat(Qt::PlainText);
    // The buddy gets the focus when the caption's access key is pressed, Alt+R for "Se&rver
    // line:".
    label->setBuddy(field);
    // The spoken name is the caption without its marks: "Se&rver line:" becomes "Server line".
    QString spoken = caption;
    spoken.remove(u'&');
    if (spoken.endsWith(u':'))
        spoken.chop(1);
    field->setAccessibleName(spoken);
    return label;
}

// A line of advice: plain text, wrapped, not in the Tab order.
QLabel* makeNote(QWidget* parent, const char* name) {
    auto* note = new QLabel(parent);
    note->setObjectName(QLatin1StringView(name));
    // Notes also show messages that come from outside, such as errors; as plain text, nothing in
    // them is taken for markup.
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    return note;
}

QPushButton* makeButton(QWidget* parent, const char* name, const QString& caption) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1StringView(name));
    // Enter goes on to the next page or saves, wherever the focus is.
    button->setAutoDefault(false);
    return button;
}

} // namespace

QWizardPage* SetupAssistant::makeAddressPage() {
    auto* page = new Page;
    page->setObjectName(QStringLiteral("pageAddress"));
    page->setTitle(QStringLiteral("Your mail address"));
    page->setSubTitle(QStringLiteral("Quillmere checks one POP3 mailbox. Which one?"));
    txtAddress = makeField(page, "txtAddress");
    txtAddress->setPlaceholderText(QStringLiteral("someone@example.org"));
    cboProvider = new QComboBox(page);
    cboProvider->setObjectName(QStringLiteral("cboProvider"));
    // The enum value goes in as item data, which provider() and addressEdited look up. Each
    // provider needs an entry here, or findData returns -1 and the box shows none.
    for (const auto p : {ProviderGuess::Provider::Gmail, ProviderGuess::Provider::OutlookCom,
                         ProviderGuess::Provider::Microsoft365, ProviderGuess::Provider::Other})
        cboProvider->addItem(ProviderGuess::name(p), int(p));
    // Stands until an address is typed or loaded.
    cboProvider->setCurrentIndex(cboProvider->findData(int(ProviderGuess::Provider::Other)));
    auto* hint = makeNote(page, "lblProviderHint");
    hint->setText(QStringLiteral("Proposed from the address. For a mailbox of your work or school at "
                                 "Microsoft, choose \"Microsoft 365 (work or school)\"."));

    auto* form = new QFormLayout(page);
    form->addRow(labelFor(page, "lblAddress", QStringLiteral("Mail &address:"), txtAddress), txtAddress);
    form->addRow(labelFor(page, "lblProvider", QStringLiteral("&Provider:"), cboProvider), cboProvider);
    form->addRow(hint);
    // A login that is no address (an older account's) goes through as well.
    page->complete = [this] { return !txtAddress->text().trimmed().isEmpty(); };
    // textChanged also reports texts set by code, so Next opens for a loaded account too. The
    // proposal below listens to textEdited, which only typing emits.
    connect(txtAddress, &QLineEdit::textChanged, page, &Page::changed);
    connect(txtAddress, &QLineEdit::textEdited, this, &SetupAssistant::addressEdited);
    // activated comes only from the user's own choice, even of the entry already shown. Nothing
    // sets the flag back, so from then on the address no longer moves the provider.
    connect(cboProvider, &QComboBox::activated, this, [this] { m_providerChosen = true; });
    return page;
}

QWizardPage* SetupAssistant::makeServerPage() {
    auto* page = new Page;
    page->setObjectName(QStringLiteral("pageServer"));
    page->setTitle(QStringLiteral("The server and the way in"));
    page->setSubTitle(QStringLiteral("Where the mail waits, and how Quillmere logs in there."));
    // serverPageChanged casts this back to Page, so it must stay one.
    m_serverPage = page;
    lblSwitchOn = makeNote(page, "lblSwitchOn");
    txtServer = makeField(page, "txtServer");
    txtServer->setPlaceholderText(QStringLiteral("pop3s://pop.example.org"));
    // Wide enough for a long IPv6 address with the highest port, 65535, plus 24 pixels for the
    // frame and margins around the text.
    txtServer->setMinimumWidth(
        txtServer->fontMetrics().horizontalAdvance(QStringLiteral("pop3s://[2001:db8:1234:5678::1]:65535")) +
        24);
    lblServerForms = makeNote(page, "lblServerForms");
    lblServerForms->setText(QString::fromLatin1(ServerForms));
    txtLogin = makeField(page, "txtLogin");

    auto* form = new QFormLayout;
    form->addRow(lblSwitchOn);
    form->addRow(labelFor(page, "lblServer", QStringLiteral("Se&rver line:"), txtServer), txtServer);
    form->addRow(QString(), lblServerForms);
    form->addRow(labelFor(page, "lblLogin", QStringLiteral("&Login:"), txtLogin), txtLogin);

    cmdTest = makeButton(page, "cmdTest", QStringLiteral("&Test"));
    cmdPorts = makeButton(page, "cmdPorts", QStringLiteral("Try the common p&orts"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cmdTest);
    buttons->addWidget(cmdPorts);
    buttons->addStretch();
    lblOutcome = makeNote(page, "lblOutcome");
    // Lets the user copy a message. Selection by mouse alone keeps the label out of the Tab order.
    lblOutcome->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // No name of its own: a screen reader hears the outcome itself as it changes.

    auto* column = new QVBoxLayout(page);
    column->addLayout(form);
    // Creates the password and client fields, so it has to come before the loop below, which
    // connects them.
    column->addWidget(makeWayIn(page));
    column->addLayout(buttons);
    column->addWidget(lblOutcome);
    column->addStretch();

    page->complete = [this] { return serverPageComplete(); };
    // Runs for texts set by code as well, so whoever fills these fields and wants m_signedIn true
    // must set it afterwards.
    for (QLineEdit* field : {txtServer, txtLogin, txtPassword, txtClientId, txtClientSecret, txtTenant})
        connect(field, &QLineEdit::textChanged, page, [this, page] {
            // What was signed in or tested is not what stands there now.
            m_signedIn = false;
            // accept keeps a token that is held, so one obtained for the old server, login or
            // client must not last until Save.
            if (m_signIn->hasToken())
                m_signIn->cancel();
            updateServerPage();
            // Comes after m_signedIn is reset, because the answer of serverPageComplete depends on
            // it.
            page->changed();
        });
    connect(cmdTest, &QPushButton::clicked, this, [this] { startTest(false); });
    connect(cmdPorts, &QPushButton::clicked, this, [this] { startTest(true); });
    return page;
}

QWidget* SetupAssistant::makeWayIn(QWidget* page) {
    auto* box = new QWidget(page);
    optPassword = new QRadioButton(QStringLiteral("Use a &password"), box);
    optPassword->setObjectName(QStringLiteral("optPassword"));
    optBrowser = new QRadioButton(QStringLiteral("Sign &in with the browser"), box);
    optBrowser->setObjectName(QStringLiteral("optBrowser"));
    grpWay = new QButtonGroup(box);
    grpWay->addButton(optPassword);
    grpWay->addButton(optBrowser);
    // Checked before buttonToggled is connected below: the handler calls updateServerPage, which
    // uses labels and buttons that do not exist yet at this point.
    optPassword->setChecked(true);

    txtPassword = makeField(box, "txtPassword");
    txtPassword->setEchoMode(QLineEdit::Password);
    // This call replaces the whole set of hints, so the hidden-text hint that goes with the
    // password echo is named again. The others ask an on-screen keyboard not to store, predict or
    // capitalise what is typed.
    txtPassword->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                                     Qt::ImhNoAutoUppercase);
    lblPasswordHint = makeNote(box, "lblPasswordHint");
    txtClientId = makeField(box, "txtClientId");
    txtClientSecret = makeField(box, "txtClientSecret");
    txtClientSecret->setEchoMode(QLineEdit::Password);
    txtTenant = makeField(box, "txtTenant");
    txtTenant->setPlaceholderText(QStringLiteral("consumers, common, organizations or a tenant ID"));
    lblClientHint = makeNote(box, "lblClientHint");
    cmdSignIn = makeButton(box, "cmdSignIn", QStringLiteral("Si&gn in"));

    auto* form = new QFormLayout(box);
    form->setContentsMargins(0, 0, 0, 0);
    form->addRow(optPassword);
    lblPassword = labelFor(box, "lblPassword", QStringLiteral("Pass&word:"), txtPassword);
    form->addRow(lblPassword, txtPassword);
    form->addRow(QString(), lblPasswordHint);
    form->addRow(optBrowser);
    // One frame around the client fields, so that a single setVisible shows or hides them
    // together. The layout makes the fields its children, and settingLines relies on that to see
    // them as hidden.
    fraClient = new QWidget(box);
    auto* client = new QFormLayout(fraClient);
    client->setContentsMargins(0, 0, 0, 0);
    client->addRow(labelFor(fraClient, "lblClientId", QStringLiteral("Client i&d:"), txtClientId),
                   txtClientId);
    lblClientSecret =
        labelFor(fraClient, "lblClientSecret", QStringLiteral("Client s&ecret:"), txtClientSecret);
    client->addRow(lblClientSecret, txtClientSecret);
    lblTenant = labelFor(fraClient, "lblTenant", QStringLiteral("Ten&ant:"), txtTenant);
    client->addRow(lblTenant, txtTenant);
    client->addRow(lblClientHint);
    form->addRow(fraClient);
    auto* signIn = new QHBoxLayout;
    signIn->addWidget(cmdSignIn);
    signIn->addStretch();
    form->addRow(signIn);
    // A switch emits this twice, once for the button going off and once for the one coming on. The
    // handler reads the present state instead of the arguments, so the second run changes nothing.
    connect(grpWay, &QButtonGroup::buttonToggled, this, [this] {
        updateServerPage();
        serverPageChanged();
    });
    connect(cmdSignIn, &QPushButton::clicked, this, &SetupAssistant::startSignIn);
    return box;
}

// Down the form, as it reads; the window's buttons come after.
void SetupAssistant::setTabOrderOfPages() {
    setTabOrder(txtAddress, cboProvider);
    QWidget* order[] = {txtServer,       txtLogin,  optPassword, txtPassword, optBrowser, txtClientId,
                        txtClientSecret, txtTenant, cmdSignIn,   cmdTest,     cmdPorts};
    // Each call puts one widget right after the one before it, so the pairs must run from front to
    // back: txtServer to txtLogin first, cmdTest to cmdPorts last. Tab passes over the hidden
    // ones, so one order serves both ways in.
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
}

// For changes that no text field reports: the choice between password and browser, and the end of
// a sign-in. It may be called only once makeServerPage has set m_serverPage.
void SetupAssistant::serverPageChanged() {
    static_cast<Page*>(m_serverPage)->changed();
}
