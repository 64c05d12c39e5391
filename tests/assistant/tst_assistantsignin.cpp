// The set-up assistant's browser way against the Google-like and
// Microsoft-like stand-ins of tests/support/oauth2_server.py: the client id
// (and secret, tenant) typed in the assistant, the sign-in in the "browser"
// (a URL handler of the test that gives the consent over HTTP and follows the
// redirect), Save, and the program's first check logging in with the token.
// The providers' real endpoints are replaced by the stand-ins' through lines
// of the account file already there: the assistant keeps every line after
// the third, so they stay as they are.
#include "BoxRecorder.h"
#include "OAuth2Server.h"
#include "TestFiles.h"
#include "account/AccountFile.h"
#include "app/frmMain.h"
#include "assistant/SetupAssistant.h"
#include "check/Checker.h"
#include "common/SignInWait.h"
#include "signin/RefreshTokenStore.h"

#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

#include <memory>

namespace {

constexpr int kTimeout = 15000;

template <typename T> T* child(QWidget* window, const char* name) {
    return window->findChild<T*>(QLatin1StringView(name));
}

// The system browser as the test plays it: the consent page answers with a
// redirect, which is followed to the program's loopback listener.
class Browser : public QObject {
    Q_OBJECT
public:
    explicit Browser(bool working = true) {
        // A slot that does not exist: openUrl fails, as without any browser.
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, working ? "openUrl" : "noSuchSlot");
    }
    ~Browser() override { QDesktopServices::unsetUrlHandler(QStringLiteral("http")); }
    QList<QUrl> opened;
    bool consent = true; // false: the user has not got to the consent yet
    QList<QByteArray> listenerPages;

public slots:
    void openUrl(const QUrl& url) {
        opened << url;
        if (consent)
            consentTo(url);
    }

public:
    void consentTo(const QUrl& url) {
        QNetworkRequest ask(url);
        ask.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply = m_network.get(ask);
        connect(reply, &QNetworkReply::finished, this, [this, reply] {
            reply->deleteLater();
            const QUrl target = reply->header(QNetworkRequest::LocationHeader).toUrl();
            if (!target.isValid())
                return;
            QNetworkReply* page = m_network.get(QNetworkRequest(target));
            connect(page, &QNetworkReply::finished, this, [this, page] {
                page->deleteLater();
                listenerPages << page->readAll();
            });
        });
    }

private:
    QNetworkAccessManager m_network;
};

} // namespace

class tst_AssistantSignIn : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void signInSaveAndFirstCheck_data();
    void signInSaveAndFirstCheck();
    void providerRefusalIsShownAndNothingKept_data();
    void providerRefusalIsShownAndNothingKept();
    void cancelAfterTheSignInKeepsNothing();
    void waitOffersCopyAndOpenAgain();
    void waitsCancelGivesTheSignInUp();

private:
    // account.dat there: an old account with the stand-in's endpoint lines.
    std::unique_ptr<SetupAssistant> open(const QByteArray& endpoints);
    // Address, Enter, the stand-in's POP3 port on the server line, the browser way.
    void fillIn(SetupAssistant& w, const QString& address, bool microsoft365, quint16 pop);
    // A Gmail address, the Google stand-in's client id and secret typed, Sign in clicked.
    void startGmailSignIn(SetupAssistant& w);
    bool signIn(SetupAssistant& w);
    QByteArray storedRefreshToken(const QByteArray& server, const QByteArray& login);
    QByteArray googleEndpoints() const;
    QByteArray microsoftEndpoints() const;
    static SignInWait* shownWait(QWidget* w);

    OAuth2Server m_auth;
    QTemporaryDir m_config;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Browser> m_browser;
};

namespace {
const QByteArray kOld = "old.example.org\r\nold\r\nold password\r\n";
} // namespace

void tst_AssistantSignIn::initTestCase() {
    // No secret store: the key file and the sealed sign-in go to this test's
    // config folder.
    QVERIFY(m_config.isValid());
    qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
    QVERIFY2(m_auth.start(), qPrintable(m_auth.errorString()));
}

void tst_AssistantSignIn::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_browser = std::make_unique<Browser>();
}

void tst_AssistantSignIn::cleanup() {
    m_browser.reset();
    m_dir.reset();
    m_auth.command("ms-audience any");
}

QByteArray tst_AssistantSignIn::googleEndpoints() const {
    return "authorize=" + m_auth.url(QStringLiteral("/o/oauth2/v2/auth")).toEncoded() +
           "\r\ntoken=" + m_auth.url(QStringLiteral("/google/token")).toEncoded() +
           "\r\nscope=https://mail.google.com/\r\n";
}

QByteArray tst_AssistantSignIn::microsoftEndpoints() const {
    return "authorize=" + m_auth.url(QStringLiteral("/common/oauth2/v2.0/authorize")).toEncoded() +
           "\r\ntoken=" + m_auth.url(QStringLiteral("/common/oauth2/v2.0/token")).toEncoded() +
           "\r\nscope=https://outlook.office.com/POP.AccessAsUser.All offline_access\r\n";
}

std::unique_ptr<SetupAssistant> tst_AssistantSignIn::open(const QByteArray& endpoints) {
    if (!writeAccountBytes(m_dir->path(), kOld + endpoints))
        return nullptr;
    auto w = std::make_unique<SetupAssistant>(m_dir->path());
    w->showModal();
    if (!QTest::qWaitFor([&] { return w->isVisible(); }, kTimeout))
        return nullptr;
    w->activateWindow();
    return w;
}

void tst_AssistantSignIn::startGmailSignIn(SetupAssistant& w) {
    fillIn(w, "someone@gmail.com", false, m_auth.gmailPop());
    QTest::keyClicks(child<QLineEdit>(&w, "txtClientId"), OAuth2Server::GoogleClient);
    QTest::keyClicks(child<QLineEdit>(&w, "txtClientSecret"), OAuth2Server::GoogleSecret);
    QTest::mouseClick(child<QPushButton>(&w, "cmdSignIn"), Qt::LeftButton);
}

void tst_AssistantSignIn::fillIn(SetupAssistant& w, const QString& address, bool microsoft365, quint16 pop) {
    auto* field = child<QLineEdit>(&w, "txtAddress");
    field->clear();
    field->setFocus();
    QTest::keyClicks(field, address);
    if (microsoft365) {
        auto* combo = child<QComboBox>(&w, "cboProvider");
        combo->setFocus();
        QTest::keyClick(combo, Qt::Key_Up); // from "Another provider", the last item
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    auto* server = child<QLineEdit>(&w, "txtServer");
    server->selectAll();
    QTest::keyClicks(server, QStringLiteral("127.0.0.1:%1").arg(pop));
    auto* browser = child<QRadioButton>(&w, "optBrowser");
    if (!browser->isChecked()) {
        browser->setFocus();
        QTest::keyClick(browser, Qt::Key_Space);
    }
}

SignInWait* tst_AssistantSignIn::shownWait(QWidget* w) {
    for (SignInWait* wait : w->findChildren<SignInWait*>())
        if (wait->isVisible())
            return wait;
    return nullptr;
}

// Sign in: the window's wait is up while the browser has it, gone with the answer.
bool tst_AssistantSignIn::signIn(SetupAssistant& w) {
    auto* button = child<QPushButton>(&w, "cmdSignIn");
    if (!button->isVisible() || !button->isEnabled())
        return false;
    QTest::mouseClick(button, Qt::LeftButton);
    if (!shownWait(&w))
        return false;
    auto* outcome = child<QLabel>(&w, "lblOutcome");
    return QTest::qWaitFor([&] { return !shownWait(&w) && !outcome->text().startsWith("Your web"); },
                           kTimeout);
}

QByteArray tst_AssistantSignIn::storedRefreshToken(const QByteArray& server, const QByteArray& login) {
    QByteArray token;
    bool done = false;
    QObject context;
    RefreshTokenStore::load(server, login, &context, [&](const RefreshTokenStore::Result& r) {
        token = r.token;
        done = true;
    });
    return QTest::qWaitFor([&] { return done; }, kTimeout) ? token : QByteArray("(not answered)");
}

void tst_AssistantSignIn::signInSaveAndFirstCheck_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("microsoft365"); // chosen, not proposed
    QTest::addColumn<QByteArray>("audience");
    QTest::addColumn<QString>("tenantProposed");
    QTest::addColumn<QString>("tenantTyped"); // empty: as proposed
    QTest::addColumn<QByteArray>("lines");    // the settings lines Save adds
    QTest::addColumn<QString>("redirectHost");
    const QByteArray googleId = OAuth2Server::GoogleClient;
    const QByteArray microsoftId = OAuth2Server::MicrosoftClient;
    QTest::newRow("Gmail: client id and secret")
        << "someone@gmail.com" << false << QByteArray("any") << QString() << QString()
        << "client_id=" + googleId + "\r\nclient_secret=" + QByteArray(OAuth2Server::GoogleSecret) + "\r\n"
        << "127.0.0.1";
    QTest::newRow("Outlook.com: the tenant proposed")
        << "someone@outlook.com" << false << QByteArray("consumers") << "consumers" << QString()
        << "client_id=" + microsoftId + "\r\ntenant=consumers\r\n"
        << "localhost";
    QTest::newRow("Microsoft 365: the tenant of one organisation")
        << "someone@school.example.edu" << true << QByteArray("single") << QString()
        << QString::fromLatin1(OAuth2Server::MicrosoftTenantId)
        << "client_id=" + microsoftId + "\r\ntenant=" + QByteArray(OAuth2Server::MicrosoftTenantId) + "\r\n"
        << "localhost";
}

// The client id (and secret or tenant) typed in the assistant, the sign-in
// completes, Save writes the marker and the lines (every old line after the
// third kept), and the program's first start shows no box and checks with
// the token (refreshed without a browser) by XOAUTH2, as both providers
// document for POP.
void tst_AssistantSignIn::signInSaveAndFirstCheck() {
    QFETCH(QString, address);
    QFETCH(bool, microsoft365);
    QFETCH(QByteArray, audience);
    QFETCH(QString, tenantProposed);
    QFETCH(QString, tenantTyped);
    QFETCH(QByteArray, lines);
    QFETCH(QString, redirectHost);
    const bool google = redirectHost == "127.0.0.1";
    m_auth.command("ms-audience " + audience);
    const QByteArray endpoints = google ? googleEndpoints() : microsoftEndpoints();
    const quint16 pop = google ? m_auth.gmailPop() : m_auth.microsoftPop();
    auto w = open(endpoints);
    QVERIFY(w);
    fillIn(*w, address, microsoft365, pop);
    QCOMPARE(w->provider(), google         ? ProviderGuess::Provider::Gmail
                            : microsoft365 ? ProviderGuess::Provider::Microsoft365
                                           : ProviderGuess::Provider::OutlookCom);
    QCOMPARE(child<QLineEdit>(w.get(), "txtLogin")->text(), address);
    QVERIFY(!child<QLineEdit>(w.get(), "txtPassword")->isVisible());
    QCOMPARE(child<QLineEdit>(w.get(), "txtClientSecret")->isVisible(), google);
    auto* tenant = child<QLineEdit>(w.get(), "txtTenant");
    QCOMPARE(tenant->isVisible(), !google);
    QCOMPARE(tenant->text(), tenantProposed);

    auto* signInButton = child<QPushButton>(w.get(), "cmdSignIn");
    QVERIFY(!signInButton->isEnabled());
    QTest::keyClicks(child<QLineEdit>(w.get(), "txtClientId"),
                     google ? OAuth2Server::GoogleClient : OAuth2Server::MicrosoftClient);
    if (google)
        QTest::keyClicks(child<QLineEdit>(w.get(), "txtClientSecret"), OAuth2Server::GoogleSecret);
    // Work or school: no sign-in before the tenant is there.
    QCOMPARE(signInButton->isEnabled(), !microsoft365);
    if (!tenantTyped.isEmpty())
        QTest::keyClicks(tenant, tenantTyped);
    QVERIFY(!w->button(QWizard::FinishButton)->isEnabled());

    const QStringList grantsBefore = m_auth.grants();
    const qsizetype popBefore = m_auth.list("pop-log").size();
    QVERIFY(signIn(*w));
    const QString line = QStringLiteral("127.0.0.1:%1").arg(pop);
    QCOMPARE(child<QLabel>(w.get(), "lblOutcome")->text(),
             QStringLiteral("Signed in as %1 at %2. Save keeps the account.").arg(address, line));
    QCOMPARE(m_browser->opened.size(), 1);
    const QUrl asked = m_browser->opened.first();
    const QUrl redirect(QUrlQuery(asked).queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
    QCOMPARE(redirect.host(), redirectHost);
    if (!google)
        QVERIFY2(asked.path().startsWith(u'/' + tenant->text() + u'/'), qPrintable(asked.toString()));
    QTRY_COMPARE(m_browser->listenerPages.size(), 1);
    QVERIFY(m_browser->listenerPages.first().contains("Quillmere has the sign-in answer"));
    // Nothing is kept before Save.
    QCOMPARE(storedRefreshToken(line.toLatin1(), address.toLatin1()), QByteArray());
    QCOMPARE(readRaw(AccountFile::path(m_dir->path())), kOld + endpoints);

    QSignalSpy finished(w.get(), &QDialog::finished);
    QVERIFY(w->button(QWizard::FinishButton)->isEnabled());
    // Enter saves: the sign-in left the focus on Save.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().toInt(), int(QDialog::Accepted));
    const QString file = AccountFile::path(m_dir->path());
    QCOMPARE(readRaw(file), line.toLatin1() + "\r\n" + address.toLatin1() + "\r\n{quillmere-oauth2}\r\n" +
                                endpoints + lines);
    QCOMPARE(modeOf(file), 0600);
    const QByteArray refresh = storedRefreshToken(line.toLatin1(), address.toLatin1());
    QVERIFY(!refresh.isEmpty());
    QVERIFY(!readRaw(file).contains(refresh));
    QCOMPARE(m_auth.grants().mid(grantsBefore.size()), QStringList{QStringLiteral("authorization_code")});

    // The program's next start: no box, and the first check logs in with the token.
    BoxRecorder boxes;
    frmMain main(m_dir->path());
    QCOMPARE(main.Load(), frmMain::LoadResult::Loading);
    QTRY_VERIFY(main.isAccountLoaded());
    QCOMPARE(boxes.texts(), QStringList());
    main.checker()->select(Checker::Mode::Once);
    QTRY_COMPARE_WITH_TIMEOUT(main.checker()->messages().Count(), qsizetype(2), kTimeout);
    QCOMPARE(m_auth.list("pop-log").mid(popBefore), QStringList{QStringLiteral("XOAUTH2 ok")});
    QCOMPARE(m_auth.grants().mid(grantsBefore.size()),
             (QStringList{QStringLiteral("authorization_code"), QStringLiteral("refresh_token")}));
    QCOMPARE(m_browser->opened.size(), 1);
    QCOMPARE(boxes.texts(), QStringList());
}

void tst_AssistantSignIn::providerRefusalIsShownAndNothingKept_data() {
    QTest::addColumn<QByteArray>("audience");
    QTest::addColumn<QString>("tenant"); // typed over what was proposed
    QTest::addColumn<QString>("said");
    QTest::newRow("an app of personal accounts at common")
        << QByteArray("consumers") << QString()
        << "The sign-in did not succeed: The sign-in was refused: invalid_request\nThe server's explanation: "
           "\"AADSTS9002331: ";
    QTest::newRow("an app of one organisation at consumers")
        << QByteArray("single") << "consumers"
        << "The sign-in did not succeed: The sign-in was refused: invalid_request\nThe server's explanation: "
           "\"AADSTS50194: ";
}

// A tenant that does not fit the registration: Microsoft's code and
// explanation in the window, as the program's box gives them; Save stays
// out of reach and nothing is written or kept.
void tst_AssistantSignIn::providerRefusalIsShownAndNothingKept() {
    QFETCH(QByteArray, audience);
    QFETCH(QString, tenant);
    QFETCH(QString, said);
    m_auth.command("ms-audience " + audience);
    auto w = open(microsoftEndpoints());
    QVERIFY(w);
    fillIn(*w, "someone@outlook.com", false, m_auth.microsoftPop());
    auto* field = child<QLineEdit>(w.get(), "txtTenant");
    field->clear();
    QTest::keyClicks(field, tenant);
    QTest::keyClicks(child<QLineEdit>(w.get(), "txtClientId"), OAuth2Server::MicrosoftClient);
    QVERIFY(signIn(*w));
    const QString text = child<QLabel>(w.get(), "lblOutcome")->text();
    QVERIFY2(text.startsWith(said), qPrintable(text));
    QCOMPARE(child<QLabel>(w.get(), "lblOutcome")->textFormat(), Qt::PlainText);
    QVERIFY(!w->button(QWizard::FinishButton)->isEnabled());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QVERIFY(w->isVisible());
    QCOMPARE(readRaw(AccountFile::path(m_dir->path())), kOld + microsoftEndpoints());
}

// Signed in, then Cancel: no token stored, the file as it was.
void tst_AssistantSignIn::cancelAfterTheSignInKeepsNothing() {
    auto w = open(googleEndpoints());
    QVERIFY(w);
    // A login no other test signs in for.
    fillIn(*w, "cancelled@gmail.com", false, m_auth.gmailPop());
    QTest::keyClicks(child<QLineEdit>(w.get(), "txtClientId"), OAuth2Server::GoogleClient);
    QTest::keyClicks(child<QLineEdit>(w.get(), "txtClientSecret"), OAuth2Server::GoogleSecret);
    QVERIFY(signIn(*w));
    QVERIFY(w->button(QWizard::FinishButton)->isEnabled());
    // A changed field needs a sign-in of its own.
    auto* login = child<QLineEdit>(w.get(), "txtLogin");
    QTest::keyClicks(login, "x");
    QVERIFY(!w->button(QWizard::FinishButton)->isEnabled());
    QTest::keyClick(login, Qt::Key_Backspace);
    QVERIFY(!w->button(QWizard::FinishButton)->isEnabled());
    QVERIFY(signIn(*w));
    QVERIFY(w->button(QWizard::FinishButton)->isEnabled());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QCOMPARE(w->result(), int(QDialog::Rejected));
    const QByteArray line = QStringLiteral("127.0.0.1:%1").arg(m_auth.gmailPop()).toLatin1();
    QCOMPARE(storedRefreshToken(line, "cancelled@gmail.com"), QByteArray());
    QCOMPARE(readRaw(AccountFile::path(m_dir->path())), kOld + googleEndpoints());
}

// The window's wait, as after Settings > Sign in with browser…: without a
// browser it says so with Copy Address first; Open Again asks the browser
// once more; the address copied and opened by hand completes the sign-in.
void tst_AssistantSignIn::waitOffersCopyAndOpenAgain() {
    m_browser.reset();
    m_browser = std::make_unique<Browser>(false);
    auto w = open(googleEndpoints());
    QVERIFY(w);
    startGmailSignIn(*w);
    SignInWait* wait = shownWait(w.get());
    QVERIFY(wait);
    const QString text = wait->findChild<QLabel*>(QStringLiteral("lblSignInWait"))->text();
    QVERIFY2(text.startsWith("No web browser could be started. Copy the address below"), qPrintable(text));
    // The wait's focus, once it is the active window.
    QCOMPARE(wait->focusWidget()->objectName(), QStringLiteral("cmdCopyAddress"));
    // Enter does nothing there.
    QTest::keyClick(wait->focusWidget(), Qt::Key_Return);
    QVERIFY(wait->isVisible());
    QTest::mouseClick(wait->findChild<QPushButton*>(QStringLiteral("cmdCopyAddress")), Qt::LeftButton);
    const QString address =
        wait->findChild<QPlainTextEdit*>(QStringLiteral("txtSignInAddress"))->toPlainText();
    QCOMPARE(QGuiApplication::clipboard()->text(), address);
    QVERIFY(address.startsWith(m_auth.url(QStringLiteral("/o/oauth2/v2/auth")).toString()));

    // A browser after all, which the user has not signed in to yet (the
    // handler of the one without is gone first).
    m_browser.reset();
    m_browser = std::make_unique<Browser>();
    m_browser->consent = false;
    QTest::mouseClick(wait->findChild<QPushButton*>(QStringLiteral("cmdOpenAgain")), Qt::LeftButton);
    QCOMPARE(m_browser->opened, QList<QUrl>{QUrl(address)});
    m_browser->consentTo(QUrl(address));
    QTRY_VERIFY_WITH_TIMEOUT(!shownWait(w.get()), kTimeout);
    QVERIFY(child<QLabel>(w.get(), "lblOutcome")->text().startsWith("Signed in as someone@gmail.com"));
    QVERIFY(w->button(QWizard::FinishButton)->isEnabled());
}

// Cancel (or Esc) in the wait: the listener stops at once, nothing is kept,
// the assistant stays with its fields.
void tst_AssistantSignIn::waitsCancelGivesTheSignInUp() {
    m_browser->consent = false;
    auto w = open(googleEndpoints());
    QVERIFY(w);
    startGmailSignIn(*w);
    SignInWait* wait = shownWait(w.get());
    QVERIFY(wait);
    QCOMPARE(m_browser->opened.size(), 1);
    const QUrl redirect(QUrlQuery(m_browser->opened.first())
                            .queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
    QTest::keyClick(wait, Qt::Key_Escape);
    QVERIFY(!shownWait(w.get()));
    QVERIFY(w->isVisible());
    QCOMPARE(child<QLabel>(w.get(), "lblOutcome")->text(),
             QStringLiteral("The sign-in was given up; nothing was kept."));
    QVERIFY(child<QPushButton>(w.get(), "cmdSignIn")->isEnabled());
    QVERIFY(!w->button(QWizard::FinishButton)->isEnabled());
    // The listener is gone: the consent given now reaches nobody.
    QTcpSocket socket;
    QSignalSpy failed(&socket, &QTcpSocket::errorOccurred);
    socket.connectToHost(QHostAddress::LocalHost, quint16(redirect.port()));
    QTRY_COMPARE(failed.size(), 1);
    QCOMPARE(socket.error(), QAbstractSocket::ConnectionRefusedError);
    QCOMPARE(child<QLineEdit>(w.get(), "txtClientId")->text(),
             QString::fromLatin1(OAuth2Server::GoogleClient));
}

QTEST_MAIN(tst_AssistantSignIn)
#include "tst_assistantsignin.moc"
