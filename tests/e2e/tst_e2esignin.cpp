// OAuth2 accounts end to end: "Sign in with browser…" against a loopback
// authorization server, the browser being a URL handler of the test that
// gives the consent over HTTP and follows the redirect; then checks against a
// Dovecot that checks the JWTs itself. Run twice: with a private
// gnome-keyring, and without any secret store (the sealed file).
#include "AccountWindow.h"
#include "BoxCatcher.h"
#include "DovecotServer.h"
#include "E2eMail.h"
#include "OAuth2Server.h"
#include "ProcessRun.h"
#include "TestFiles.h"
#include "account/AccountStore.h"
#include "account/frmAccount.h"
#include "app/frmMain.h"
#include "message/CMessage.h"
#include "signin/AccessTokens.h"
#include "signin/OAuth2Provider.h"
#include "signin/RefreshTokenStore.h"

#include <QAction>
#include <QDesktopServices>
#include <QFile>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

namespace {

constexpr int kTimeout = 15000;

// The system browser as the test plays it: the consent page answers with a
// redirect, which is followed to the program's loopback listener.
class Browser : public QObject {
    Q_OBJECT
public:
    Browser() { QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "openUrl"); }
    ~Browser() override { QDesktopServices::unsetUrlHandler(QStringLiteral("http")); }
    QList<QUrl> opened;
    int redirectsFollowed = 0;

public slots:
    void openUrl(const QUrl& url) {
        opened << url;
        QNetworkRequest consent(url);
        consent.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply = m_network.get(consent);
        connect(reply, &QNetworkReply::finished, this, [this, reply] {
            reply->deleteLater();
            const QUrl target = reply->header(QNetworkRequest::LocationHeader).toUrl();
            if (!target.isValid())
                return;
            ++redirectsFollowed;
            QNetworkReply* back = m_network.get(QNetworkRequest(target));
            connect(back, &QNetworkReply::finished, back, &QObject::deleteLater);
        });
    }

private:
    QNetworkAccessManager m_network;
};

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool anyContains(const QStringList& texts, const QByteArray& secret) {
    for (const QString& t : texts)
        if (t.toUtf8().contains(secret))
            return true;
    return false;
}

} // namespace

class tst_E2eSignIn : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void signInThenCheck_data();
    void signInThenCheck();
    void expiredTokenIsRefreshedWithoutPrompt();
    void revokedRefreshSaysSignInAgain();
    void forgedAnswersAreRefused_data();
    void forgedAnswersAreRefused();
    void refusedTokenShowsFinalAnswer();
    void passwordToTokenServerGetsAdvice();
    void fetchToolTakesTokensFromFileAndAccount();
    void editorSaveKeepsTheSignIn();
    void endpointsAddedWhileRunningServeTheCheck();

private:
    // The account of line 3 and, when withSettings, the test's sign-in settings.
    frmMain* openWindow(const QByteArray& line3, quint16 port, bool withSettings = true);
    QByteArray settingsLines() const;
    bool signIn();
    QStringList boxTexts() const { return m_boxes ? m_boxes->texts() : QStringList(); }
    QPushButton* optCheck(int i) const {
        return m_window->findChild<QPushButton*>(QStringLiteral("optCheck(%1)").arg(i));
    }
    QByteArray storedRefreshToken();

    OAuth2Server m_auth;
    DovecotServer m_both;   // PLAIN, OAUTHBEARER, XOAUTH2
    DovecotServer m_xoauth; // XOAUTH2 alone
    DovecotServer m_tokens; // OAUTHBEARER and XOAUTH2, no password
    QTemporaryDir m_config;
    bool m_keyring = false;
    std::unique_ptr<Browser> m_browser;
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<BoxRecorder> m_boxes;
    std::unique_ptr<frmMain> m_window;
};

void tst_E2eSignIn::initTestCase() {
    // ctest points the bus nowhere unless the keyring wrapper brought one.
    m_keyring = !qgetenv("DBUS_SESSION_BUS_ADDRESS").contains("/nonexistent/");
    if (!m_keyring) {
        // Where the key file and the sealed sign-in go: this test's alone.
        QVERIFY(m_config.isValid());
        qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
    }
    QVERIFY2(m_auth.start(), qPrintable(m_auth.errorString()));
    m_both.setAuth(DovecotServer::Auth::OAuth2, m_auth.keyFolder());
    QVERIFY2(m_both.start("reader", "secret", e2eTexts()), qPrintable(m_both.errorString()));
    m_xoauth.setAuth(DovecotServer::Auth::XOAuth2Only, m_auth.keyFolder());
    QVERIFY2(m_xoauth.start("reader", "secret", e2eTexts()), qPrintable(m_xoauth.errorString()));
    m_tokens.setAuth(DovecotServer::Auth::OAuth2Only, m_auth.keyFolder());
    QVERIFY2(m_tokens.start("reader", "secret", {}), qPrintable(m_tokens.errorString()));
}

void tst_E2eSignIn::cleanup() {
    m_window.reset();
    m_boxes.reset();
    m_browser.reset();
    m_folder.reset();
    m_auth.setLifetime(3600);
}

QByteArray tst_E2eSignIn::settingsLines() const {
    return "authorize=" + m_auth.authorizeUrl().toEncoded() + "\r\ntoken=" + m_auth.tokenUrl().toEncoded() +
           "\r\nclient_id=quillmere-test\r\nscope=pop offline_access\r\nnote=a line of the user's "
           "own\nlast=kept";
}

frmMain* tst_E2eSignIn::openWindow(const QByteArray& line3, quint16 port, bool withSettings) {
    m_folder = std::make_unique<QTemporaryDir>();
    m_boxes = std::make_unique<BoxRecorder>();
    m_browser = std::make_unique<Browser>();
    if (!m_folder->isValid())
        return nullptr;
    m_window = openAccountWindow(m_folder->path(),
                                 "127.0.0.1\r\nreader\r\n" + line3 + "\r\n" +
                                     (withSettings ? settingsLines() : QByteArray()),
                                 kTimeout, port);
    return m_window.get();
}

// Chooses Settings > Sign in with browser… and waits for its box.
bool tst_E2eSignIn::signIn() {
    auto* action = m_window->findChild<QAction*>(QStringLiteral("mnuSignIn"));
    if (!action || action->text() != QStringLiteral("Sign &in with browser…"))
        return false;
    const qsizetype before = m_boxes->boxes.size();
    action->trigger();
    return QTest::qWaitFor([&] { return m_boxes->boxes.size() > before; }, kTimeout);
}

QByteArray tst_E2eSignIn::storedRefreshToken() {
    QByteArray token;
    bool done = false;
    QObject context;
    RefreshTokenStore::load("127.0.0.1", "reader", &context, [&](const RefreshTokenStore::Result& r) {
        token = r.token;
        done = true;
    });
    return QTest::qWaitFor([&] { return done; }, kTimeout) ? token : QByteArray("(not answered)");
}

void tst_E2eSignIn::signInThenCheck_data() {
    QTest::addColumn<bool>("xoauth2Only");
    QTest::newRow("OAUTHBEARER offered") << false;
    QTest::newRow("XOAUTH2 alone") << true;
}

// Sign in, check, the mail byte for byte; the refresh token is where it
// belongs and nowhere else; every byte after line 3 is kept.
void tst_E2eSignIn::signInThenCheck() {
    QFETCH(bool, xoauth2Only);
    DovecotServer& server = xoauth2Only ? m_xoauth : m_both;
    QVERIFY(openWindow("old line three", server.port()));
    const QStringList grantsBefore = m_auth.grants();
    QVERIFY(signIn());
    QCOMPARE(boxTexts().last(), QStringLiteral("Signed in as reader at 127.0.0.1."));
    QCOMPARE(m_browser->opened.size(), 1);
    QCOMPARE(m_browser->redirectsFollowed, 1);
    const QUrlQuery asked(m_browser->opened.first());
    QCOMPARE(asked.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("S256"));
    QCOMPARE(asked.queryItemValue(QStringLiteral("code_challenge")).size(), 43);
    QVERIFY(asked.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded)
                .startsWith(QStringLiteral("http://127.0.0.1:")));
    QCOMPARE(m_auth.grants().mid(grantsBefore.size()), QStringList{QStringLiteral("authorization_code")});

    const QByteArray file = readAll(m_folder->filePath(QStringLiteral("account.dat")));
    QCOMPARE(file, "127.0.0.1\r\nreader\r\n" + QByteArray(OAuth2Provider::Marker) + "\r\n" + settingsLines());

    const QByteArray refresh = m_auth.refreshTokens().last();
    QCOMPARE(storedRefreshToken(), refresh);
    const QString sealed = RefreshTokenStore::sealedPath("127.0.0.1", "reader");
    if (m_keyring) {
        QVERIFY2(!QFile::exists(sealed), qPrintable(sealed));
        // Asked of the keyring itself, not through the program's code.
        const ProcessRun entry = runProcess(QStringLiteral("secret-tool"),
                                            {"search", "--all", "user", "oauth2-refresh:reader@127.0.0.1"});
        QVERIFY2(entry.out.contains("secret = " + refresh) ||
                     entry.out.contains("secret = " + refresh.toBase64()),
                 entry.out + entry.err);
    } else {
        QVERIFY2(QFile::exists(sealed), qPrintable(sealed));
        // Owner, group and other bits: read and write for the owner alone.
        QCOMPARE(int(QFile::permissions(sealed)) & 0x7077, 0x6000);
        QVERIFY(!readAll(sealed).contains(refresh));
    }
    QVERIFY(!file.contains(refresh));

    QTest::mouseClick(optCheck(0), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(m_window->messages().Count(), qsizetype(3), kTimeout);
    for (qsizetype i = 0; i < 3; ++i)
        QCOMPARE(m_window->messages().Item(i + 1)->MessageText(), e2eTexts()[i]);
    QCOMPARE(m_window->SessionState(), 6);
    const QByteArray method = xoauth2Only ? "method=XOAUTH2" : "method=OAUTHBEARER";
    QVERIFY2(server.log().contains("user=<reader>, " + method), server.log().right(800).constData());
    QVERIFY(!anyContains(boxTexts(), refresh));
}

// A token that lives 60 s is within the minute's margin: the check refreshes
// it first, without a browser.
void tst_E2eSignIn::expiredTokenIsRefreshedWithoutPrompt() {
    m_auth.setLifetime(60);
    QVERIFY(openWindow("old line three", m_both.port()));
    QVERIFY(signIn());
    const QStringList before = m_auth.grants();
    QTest::mouseClick(optCheck(0), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(m_window->messages().Count(), qsizetype(3), kTimeout);
    QCOMPARE(m_auth.grants().mid(before.size()), QStringList{QStringLiteral("refresh_token")});
    QCOMPARE(m_browser->opened.size(), 1);
    QCOMPARE(boxTexts().join('|'), QStringLiteral("Signed in as reader at 127.0.0.1."));
}

void tst_E2eSignIn::revokedRefreshSaysSignInAgain() {
    m_auth.setLifetime(60);
    QVERIFY(openWindow("old line three", m_both.port()));
    QVERIFY(signIn());
    m_auth.revokeRefreshTokens();
    const QByteArray logBefore = m_both.log();
    QTest::mouseClick(optCheck(1), Qt::LeftButton); // the schedule, which the refusal must stop
    m_window->CheckMessageBoard();
    QTRY_VERIFY_WITH_TIMEOUT(boxTexts().size() >= 3, kTimeout);
    QCOMPARE(boxTexts().join('|'),
             QStringLiteral("Signed in as reader at 127.0.0.1.|Continues checking started|") +
                 QStringLiteral("The sign-in server refused: invalid_grant (The refresh token was revoked.)\n"
                                "Sign in again: Settings > Sign in with browser…"));
    QVERIFY(optCheck(2)->isChecked());
    QCOMPARE(m_browser->opened.size(), 1);
    QCOMPARE(m_window->messages().Count(), qsizetype(0));
    // No login was tried with a stale token.
    QCOMPARE(m_both.log().count("method=OAUTHBEARER"), logBefore.count("method=OAUTHBEARER"));
}

void tst_E2eSignIn::forgedAnswersAreRefused_data() {
    QTest::addColumn<bool>("wrongState");
    QTest::addColumn<QString>("box");
    QTest::newRow("another state") << true
                                   << QStringLiteral(
                                          "The browser's answer did not come from this sign-in (its "
                                          "state differs); nothing was stored. Try again.");
    QTest::newRow("another verifier")
        << false << QStringLiteral("The sign-in server refused: invalid_grant (PKCE verification failed)");
}

void tst_E2eSignIn::forgedAnswersAreRefused() {
    QFETCH(bool, wrongState);
    QFETCH(QString, box);
    QVERIFY(openWindow("old line three", m_both.port()));
    const QByteArray file = readAll(m_folder->filePath(QStringLiteral("account.dat")));
    const QStringList before = m_auth.grants();
    if (wrongState)
        m_auth.sendWrongStateOnce();
    else
        m_auth.bindWrongVerifierOnce();
    QVERIFY(signIn());
    QCOMPARE(boxTexts(), QStringList{box});
    QCOMPARE(m_auth.grants().mid(before.size()),
             wrongState ? QStringList{} : QStringList{QStringLiteral("authorization_code")});
    QCOMPARE(readAll(m_folder->filePath(QStringLiteral("account.dat"))), file);
}

// Dovecot refuses an expired JWT with a failure challenge; the 0x01 answer
// brings its final "-ERR", shown with the challenge's status.
void tst_E2eSignIn::refusedTokenShowsFinalAnswer() {
    m_auth.setLifetime(-120);
    QVERIFY(openWindow("old line three", m_both.port()));
    QVERIFY(signIn());
    QTest::mouseClick(optCheck(0), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(boxTexts().size() >= 2, kTimeout);
    QCOMPARE(boxTexts().last(),
             QStringLiteral(
                 "POP3 Error: -ERR [AUTH] Authentication failed. (the token was refused: invalid_token)"));
    QVERIFY(optCheck(2)->isChecked());
}

// A password sent to a server that takes tokens only: its refusal first and
// unchanged, the advice under it.
void tst_E2eSignIn::passwordToTokenServerGetsAdvice() {
    QVERIFY(openWindow("secret", m_tokens.port()));
    QTest::mouseClick(optCheck(0), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!boxTexts().isEmpty(), kTimeout);
    QCOMPARE(boxTexts().last(),
             QStringLiteral("POP3 Error: -ERR [AUTH] Unsupported authentication mechanism.\n"
                            "This server takes no password: use Settings > Sign in with "
                            "browser…"));
}

// The fetch tool: an access token from a file, and the account of a folder
// (its stored refresh token brings a fresh one). No token on its command line
// or in what it prints but the mail.
void tst_E2eSignIn::fetchToolTakesTokensFromFileAndAccount() {
    QVERIFY(openWindow("old line three", m_both.port()));
    QVERIFY(signIn());
    QByteArray all;
    for (const QByteArray& text : e2eTexts())
        all += text;

    const ProcessRun byAccount = runProcess(
        QStringLiteral(FETCH_EXE), {"--account", m_folder->path(), "--port", QString::number(m_both.port())});
    QVERIFY2(byAccount.exitCode == 0, byAccount.err.constData());
    QCOMPARE(byAccount.out, all);
    const QByteArray refresh = m_auth.refreshTokens().last();
    QVERIFY(!byAccount.err.contains(refresh));

    // A token of the test's own, got as the program gets one.
    AccessTokens tokens;
    QString problem;
    const auto provider = OAuth2Provider::forAccount(
        "127.0.0.1", AccountSettings::parse("1\r\n2\r\n3\r\n" + settingsLines()), &problem);
    QVERIFY2(provider, qPrintable(problem));
    QByteArray token;
    tokens.withToken("127.0.0.1", "reader", *provider,
                     [&](const AccessTokens::Result& r) { token = r.token; });
    QTRY_VERIFY_WITH_TIMEOUT(!token.isEmpty(), kTimeout);
    const QString tokenFile = m_folder->filePath(QStringLiteral("token"));
    QVERIFY(writePrivate(tokenFile, token + "\n"));
    const QStringList common{"--host", "127.0.0.1", "--port",        QString::number(m_xoauth.port()),
                             "--user", "reader",    "--bearer-file", tokenFile};
    const ProcessRun byFile = runProcess(QStringLiteral(FETCH_EXE), common);
    QVERIFY2(byFile.exitCode == 0, byFile.err.constData());
    QCOMPARE(byFile.out, all);

    // Refused: the server's answer, never the token.
    QVERIFY(writePrivate(tokenFile, token.left(token.size() - 4) + "AAAA\n"));
    const ProcessRun refused = runProcess(QStringLiteral(FETCH_EXE), common);
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.err.startsWith("POP3 Error: -ERR [AUTH]"), refused.err.constData());
    QVERIFY(!refused.err.contains(token.left(40)));
}

// The editor's Save after a sign-in: lines 1 to 3 written anew (line 3
// sealed as the editor seals every line 3), every later byte kept, and the
// account still one that signs in.
void tst_E2eSignIn::editorSaveKeepsTheSignIn() {
    QVERIFY(openWindow("old line three", m_both.port()));
    QVERIFY(signIn());
    m_window->findChild<QAction*>(QStringLiteral("mnuAccount"))->trigger();
    QTRY_VERIFY(m_window->findChild<frmAccount*>() && m_window->findChild<frmAccount*>()->isVisible());
    auto* editor = m_window->findChild<frmAccount*>();
    QTRY_COMPARE(editor->findChild<QLineEdit*>(QStringLiteral("txtPass"))->text(),
                 QString::fromLatin1(OAuth2Provider::Marker));
    editor->findChild<QPushButton*>(QStringLiteral("cmdSave"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->findChild<frmAccount*>(), kTimeout);

    const QByteArray file = readAll(m_folder->filePath(QStringLiteral("account.dat")));
    QVERIFY2(file.startsWith("127.0.0.1\r\nreader\r\n") && file.endsWith("\r\n" + settingsLines()),
             file.constData());
    std::optional<AccountStore::Loaded> loaded;
    AccountStore::load(m_folder->path(), this, [&](const AccountStore::Loaded& l) { loaded = l; });
    QTRY_VERIFY_WITH_TIMEOUT(loaded, kTimeout);
    QVERIFY(OAuth2Provider::isOAuth2Line(loaded->file.values.Password));
    QCOMPARE(loaded->file.settings.value(AccountSettings::ClientId), QByteArray("quillmere-test"));
}

// The sign-in's box for a server it knows nothing of says to add the endpoint
// lines to account.dat; added while the program runs, they serve the sign-in
// and the check after it alike.
void tst_E2eSignIn::endpointsAddedWhileRunningServeTheCheck() {
    QVERIFY(openWindow("old line three", m_both.port(), false));
    QVERIFY(
        writeAccountBytes(m_folder->path(), "127.0.0.1\r\nreader\r\nold line three\r\n" + settingsLines()));
    QVERIFY(signIn());
    QCOMPARE(boxTexts(), QStringList{QStringLiteral("Signed in as reader at 127.0.0.1.")});
    QTest::mouseClick(optCheck(0), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(m_window->messages().Count(), qsizetype(3), kTimeout);
    QCOMPARE(boxTexts(), QStringList{QStringLiteral("Signed in as reader at 127.0.0.1.")});
}

QTEST_MAIN(tst_E2eSignIn)
#include "tst_e2esignin.moc"
