// OAuth2 accounts end to end: "Sign in with browser…" against a loopback
// authorization server, the browser being a URL handler of the test that
// gives the consent over HTTP and follows the redirect; then checks against a
// Dovecot that checks the JWTs itself; and against stand-ins that behave as
// Google's and Microsoft's sign-in and POP3 servers document, and hostile
// ones. Run twice: with a private gnome-keyring, and without any secret
// store (the sealed file).
#include "AccountWindow.h"
#include "BoxRecorder.h"
#include "DovecotServer.h"
#include "E2eMail.h"
#include "OAuth2Server.h"
#include "ProcStatus.h"
#include "ProcessRun.h"
#include "Settle.h"
#include "TestFiles.h"
#include "account/AccountStore.h"
#include "account/frmAccount.h"
#include "app/frmMain.h"
#include "check/Checker.h"
#include "common/SignInWait.h"
#include "desktop/TrayIcon.h"
#include "message/CMessage.h"
#include "signin/AccessTokens.h"
#include "signin/OAuth2Provider.h"
#include "signin/RefreshTokenStore.h"
#include "signin/SignInLimits.h"

#include <QAction>
#include <QClipboard>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QUrlQuery>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

constexpr int kTimeout = 15000;

// The peak resident size is counted again from now (Linux 4.0 and later).
bool resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return bool(clear);
}

struct Page {
    int status = 0;
    QByteArray body;
};

// The system browser as the test plays it: the consent page answers with a
// redirect, which is followed to the program's loopback listener. Before the
// consent it may play a hostile local program that reaches the listener first.
class Browser : public QObject {
    Q_OBJECT
public:
    explicit Browser(bool working = true) {
        // A slot that does not exist: openUrl fails, as without any browser.
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, working ? "openUrl" : "noSuchSlot");
    }
    ~Browser() override { QDesktopServices::unsetUrlHandler(QStringLiteral("http")); }
    QList<QUrl> opened;
    int redirectsFollowed = 0;
    // False: the user has not got to the consent yet.
    bool consent = true;
    enum class Attack { None, WrongState, NoState, EndlessLine };
    Attack attack = Attack::None;
    // What the consent page answered when it did not redirect, and the pages
    // the listener answered (the attacker's first).
    QList<Page> consentPages;
    QList<Page> listenerPages;
    // The endless request line: bytes written before the listener dropped it.
    qint64 attackBytes = -1;

public slots:
    void openUrl(const QUrl& url) {
        opened << url;
        const QUrl redirect(
            QUrlQuery(url).queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
        switch (attack) {
        case Attack::None:
            break;
        case Attack::WrongState:
        case Attack::NoState: {
            QUrl forged = redirect;
            forged.setQuery(attack == Attack::WrongState ? QStringLiteral("code=forged&state=forged")
                                                         : QStringLiteral("code=forged"));
            get(forged, [this, url](const Page&) { consentTo(url); });
            return;
        }
        case Attack::EndlessLine:
            endlessLine(redirect.port(), url);
            return;
        }
        consentTo(url);
    }

private:
    void get(const QUrl& url, std::function<void(const Page&)> then) {
        QNetworkReply* reply = m_network.get(QNetworkRequest(url));
        connect(reply, &QNetworkReply::finished, this, [this, reply, then] {
            reply->deleteLater();
            const Page page{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                            reply->readAll()};
            listenerPages << page;
            then(page);
        });
    }
    void consentTo(const QUrl& url) {
        if (!consent)
            return;
        QNetworkRequest ask(url);
        ask.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply = m_network.get(ask);
        connect(reply, &QNetworkReply::finished, this, [this, reply] {
            reply->deleteLater();
            const QUrl target = reply->header(QNetworkRequest::LocationHeader).toUrl();
            if (!target.isValid()) {
                consentPages << Page{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                                     reply->readAll()};
                return;
            }
            ++redirectsFollowed;
            get(target, [](const Page&) {});
        });
    }
    // A request line that never ends, written as fast as the listener takes
    // it, up to 64 MiB; then the consent as usual.
    void endlessLine(int port, const QUrl& url) {
        auto* socket = new QTcpSocket(this);
        auto written = std::make_shared<qint64>(0);
        const QByteArray chunk(64 * 1024, 'A');
        const auto more = [socket, written, chunk] {
            if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < chunk.size() &&
                *written < 64 * 1024 * 1024) {
                *written += socket->write(chunk);
            }
        };
        connect(socket, &QTcpSocket::connected, socket, [socket, more] {
            socket->write("GET /?");
            more();
        });
        connect(socket, &QTcpSocket::bytesWritten, socket, more);
        connect(socket, &QTcpSocket::disconnected, this, [this, socket, written, url] {
            attackBytes = *written;
            socket->deleteLater();
            consentTo(url);
        });
        socket->connectToHost(QHostAddress::LocalHost, quint16(port));
    }

    QNetworkAccessManager m_network;
};

bool anyContains(const QStringList& texts, const QByteArray& secret) {
    for (const QString& t : texts)
        if (t.toUtf8().contains(secret))
            return true;
    return false;
}

// "connected" or "refused" (or the socket's error) for 127.0.0.1:port.
QString probe(quint16 port) {
    QTcpSocket socket;
    QSignalSpy connected(&socket, &QTcpSocket::connected);
    QSignalSpy failed(&socket, &QTcpSocket::errorOccurred);
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!QTest::qWaitFor([&] { return connected.count() + failed.count() > 0; }, kTimeout))
        return QStringLiteral("no answer");
    if (!connected.isEmpty())
        return QStringLiteral("connected");
    return socket.error() == QAbstractSocket::ConnectionRefusedError ? QStringLiteral("refused")
                                                                     : socket.errorString();
}

// Every Qt message (QtTest would print them on stdout) and all that reaches
// file descriptor 2 while it lives; the boxes are echoed there too.
class OutputCapture {
public:
    OutputCapture() {
        s_capture = this;
        m_previous = qInstallMessageHandler(&OutputCapture::onMessage);
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        m_ok = m_file.open() && m_saved >= 0 && ::dup2(m_file.handle(), STDERR_FILENO) >= 0;
    }
    ~OutputCapture() { finish(); }
    bool isCapturing() const { return m_ok; }
    // Restores stderr and the handler; what came, messages first.
    QByteArray finish() {
        if (s_capture == this) {
            std::fflush(stderr);
            if (m_saved >= 0) {
                ::dup2(m_saved, STDERR_FILENO);
                ::close(m_saved);
            }
            qInstallMessageHandler(m_previous);
            s_capture = nullptr;
            m_file.seek(0);
            m_stderr = m_file.readAll();
        }
        QMutexLocker lock(&m_mutex);
        return m_messages + m_stderr;
    }

private:
    static void onMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (OutputCapture* self = s_capture) {
            QMutexLocker lock(&self->m_mutex);
            self->m_messages += text.toUtf8() + '\n';
            if (self->m_previous)
                self->m_previous(type, context, text);
        }
    }
    static inline OutputCapture* s_capture = nullptr;
    QtMessageHandler m_previous = nullptr;
    QTemporaryFile m_file;
    int m_saved = -1;
    bool m_ok = false;
    QMutex m_mutex;
    QByteArray m_messages;
    QByteArray m_stderr;
};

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
    void signInAfterAccountChangeUsesThatAccount();
    void endpointsAddedWhileRunningServeTheCheck();
    void cancelStopsTheSignIn_data();
    void cancelStopsTheSignIn();
    void tokensReachNoStderrNorBox();
    void providersSignInAndCheck_data();
    void providersSignInAndCheck();
    void providerRefusalsAreExplained_data();
    void providerRefusalsAreExplained();
    void microsoftPopAdvice_data();
    void microsoftPopAdvice();
    void noBrowserSaysSo();
    void hostileCasesEndBounded_data();
    void hostileCasesEndBounded();
    void fetchToolIsBoundedToo_data();
    void fetchToolIsBoundedToo();

private:
    // The account of line 3 and, when withSettings, the test's sign-in settings
    // (or, when settings is given, those lines).
    frmMain* openWindow(const QByteArray& line3, quint16 port, bool withSettings = true,
                        const QByteArray& settings = {}, bool workingBrowser = true);
    QByteArray settingsLines() const;
    bool signIn();
    QStringList boxTexts() const { return m_boxes ? m_boxes->texts() : QStringList(); }
    QPushButton* optCheck(int i) const {
        return m_window->findChild<QPushButton*>(QStringLiteral("optCheck(%1)").arg(i));
    }
    QByteArray storedRefreshToken();
    // The waiting dialog on show, or null.
    SignInWait* shownWait() const {
        for (SignInWait* w : m_window->findChildren<SignInWait*>())
            if (w->isVisible())
                return w;
        return nullptr;
    }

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
    m_auth.command("ms-audience any");
    SignInLimits::times() = SignInLimits::Times{};
}

QByteArray tst_E2eSignIn::settingsLines() const {
    return "authorize=" + m_auth.authorizeUrl().toEncoded() + "\r\ntoken=" + m_auth.tokenUrl().toEncoded() +
           "\r\nclient_id=quillmere-test\r\nscope=pop offline_access\r\nnote=a line of the user's "
           "own\nlast=kept";
}

frmMain* tst_E2eSignIn::openWindow(const QByteArray& line3, quint16 port, bool withSettings,
                                   const QByteArray& settings, bool workingBrowser) {
    m_folder = std::make_unique<QTemporaryDir>();
    m_boxes = std::make_unique<BoxRecorder>();
    m_browser = std::make_unique<Browser>(workingBrowser);
    if (!m_folder->isValid())
        return nullptr;
    m_window = openAccountWindow(m_folder->path(),
                                 "127.0.0.1\r\nreader\r\n" + line3 + "\r\n" +
                                     (!settings.isEmpty() ? settings
                                      : withSettings      ? settingsLines()
                                                          : QByteArray()),
                                 kTimeout, port);
    return m_window.get();
}

// Chooses Settings > Sign in with browser… and waits for its box; the
// waiting dialog is up meanwhile and gone with the answer.
bool tst_E2eSignIn::signIn() {
    auto* action = m_window->findChild<QAction*>(QStringLiteral("mnuSignIn"));
    if (!action || action->text() != QStringLiteral("Sign &in with browser…"))
        return false;
    const qsizetype before = m_boxes->boxes.size();
    action->trigger();
    if (!shownWait())
        return false;
    return QTest::qWaitFor([&] { return m_boxes->boxes.size() > before; }, kTimeout) && !shownWait();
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
    // The page is written before the listener closes.
    QTRY_COMPARE(m_browser->listenerPages.size(), 1);
    QCOMPARE(m_browser->listenerPages.first().status, 200);
    QVERIFY2(m_browser->listenerPages.first().body.contains("Quillmere has the sign-in answer"),
             m_browser->listenerPages.first().body.constData());
    const QUrlQuery asked(m_browser->opened.first());
    QCOMPARE(asked.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("S256"));
    QCOMPARE(asked.queryItemValue(QStringLiteral("code_challenge")).size(), 43);
    QVERIFY(asked.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded)
                .startsWith(QStringLiteral("http://127.0.0.1:")));
    QCOMPARE(m_auth.grants().mid(grantsBefore.size()), QStringList{QStringLiteral("authorization_code")});

    const QByteArray file = readRaw(m_folder->filePath(QStringLiteral("account.dat")));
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
        QVERIFY(!readRaw(sealed).contains(refresh));
    }
    QVERIFY(!file.contains(refresh));

    QTest::mouseClick(optCheck(0), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(m_window->checker()->messages().Count(), qsizetype(3), kTimeout);
    for (qsizetype i = 0; i < 3; ++i)
        QCOMPARE(m_window->checker()->messages().Item(i + 1)->MessageText(), e2eTexts()[i]);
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
    QTRY_COMPARE_WITH_TIMEOUT(m_window->checker()->messages().Count(), qsizetype(3), kTimeout);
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
    auto* tray = new TrayIcon(m_window.get(), m_window->checker(), 0);
    QTest::mouseClick(optCheck(1), Qt::LeftButton); // the schedule, which the refusal must stop
    m_window->CheckMessageBoard();
    QTRY_VERIFY_WITH_TIMEOUT(boxTexts().size() >= 3, kTimeout);
    QCOMPARE(boxTexts().join('|'),
             QStringLiteral("Signed in as reader at 127.0.0.1.|Continues checking started|") +
                 QStringLiteral("The sign-in server refused: invalid_grant\n"
                                "The server's explanation: \"The refresh token was revoked.\"\n"
                                "Sign in again: Settings > Sign in with browser…"));
    QVERIFY(optCheck(2)->isChecked());
    // The tray says so too, though no server was reached.
    QVERIFY(tray->isMarked());
    QVERIFY2(tray->toolTip().endsWith("\nChecking stopped: The sign-in server refused: invalid_grant\n"
                                      "The server's explanation: \"The refresh token was revoked.\""),
             qPrintable(tray->toolTip()));
    QCOMPARE(m_browser->opened.size(), 1);
    QCOMPARE(m_window->checker()->messages().Count(), qsizetype(0));
    // No login was tried with a stale token.
    QCOMPARE(m_both.log().count("method=OAUTHBEARER"), logBefore.count("method=OAUTHBEARER"));
}

void tst_E2eSignIn::forgedAnswersAreRefused_data() {
    QTest::addColumn<bool>("wrongState");
    QTest::addColumn<QString>("box");
    // Another state: the listener waits on (in the hostile cases' table).
    QTest::newRow("another verifier")
        << false
        << QStringLiteral("The sign-in server refused: invalid_grant\n"
                          "The server's explanation: \"PKCE verification failed\"");
}

void tst_E2eSignIn::forgedAnswersAreRefused() {
    QFETCH(bool, wrongState);
    QFETCH(QString, box);
    QVERIFY(openWindow("old line three", m_both.port()));
    const QByteArray file = readRaw(m_folder->filePath(QStringLiteral("account.dat")));
    const QStringList before = m_auth.grants();
    if (wrongState)
        m_auth.sendWrongStateOnce();
    else
        m_auth.bindWrongVerifierOnce();
    QVERIFY(signIn());
    QCOMPARE(boxTexts(), QStringList{box});
    QCOMPARE(m_auth.grants().mid(before.size()),
             wrongState ? QStringList{} : QStringList{QStringLiteral("authorization_code")});
    QCOMPARE(readRaw(m_folder->filePath(QStringLiteral("account.dat"))), file);
}

// Dovecot refuses an expired JWT with a failure challenge; the 0x01 answer
// brings its final "-ERR", shown with the challenge's status; the next check
// refreshes.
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
    // The refused token (it named no lifetime) is not offered again: the next
    // check gets a fresh one.
    m_auth.setLifetime(3600);
    const QStringList before = m_auth.grants();
    m_window->CheckMessageBoard();
    QTRY_COMPARE_WITH_TIMEOUT(m_window->checker()->messages().Count(), qsizetype(3), kTimeout);
    QCOMPARE(m_auth.grants().mid(before.size()), QStringList{QStringLiteral("refresh_token")});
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
    const auto provider =
        OAuth2Provider::forAccount("127.0.0.1", AccountSettings::parse("1\r\n2\r\n3\r\n" + settingsLines()),
                                   m_folder->filePath(QStringLiteral("account.dat")), &problem);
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

    const QByteArray file = readRaw(m_folder->filePath(QStringLiteral("account.dat")));
    QVERIFY2(file.startsWith("127.0.0.1\r\nreader\r\n") && file.endsWith("\r\n" + settingsLines()),
             file.constData());
    std::optional<AccountStore::Loaded> loaded;
    AccountStore::load(m_folder->path(), this, [&](const AccountStore::Loaded& l) { loaded = l; });
    QTRY_VERIFY_WITH_TIMEOUT(loaded, kTimeout);
    QVERIFY(OAuth2Provider::isOAuth2Line(loaded->file.values.Password));
    QCOMPARE(loaded->file.settings.value(AccountSettings::ClientId), QByteArray("quillmere-test"));
}

// The server line changed in Settings > Account after the start: the sign-in
// is for the account as saved, and the checks take that account from it, as
// the refresh token stored is that account's.
void tst_E2eSignIn::signInAfterAccountChangeUsesThatAccount() {
    QVERIFY(openWindow("old line three", m_both.port()));
    const QByteArray server = "127.0.0.1:" + QByteArray::number(m_both.port());
    QVERIFY(
        writeAccountBytes(m_folder->path(), server + "\r\nreader\r\nold line three\r\n" + settingsLines()));
    QVERIFY(signIn());
    QCOMPARE(boxTexts(), QStringList{"Signed in as reader at " + QString::fromLatin1(server) + "."});
    QCOMPARE(m_window->checker()->serverLine(), server);
    QTest::mouseClick(optCheck(0), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(m_window->checker()->messages().Count(), qsizetype(3), kTimeout);
    QCOMPARE(boxTexts().size(), 1);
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
    QTRY_COMPARE_WITH_TIMEOUT(m_window->checker()->messages().Count(), qsizetype(3), kTimeout);
    QCOMPARE(boxTexts(), QStringList{QStringLiteral("Signed in as reader at 127.0.0.1.")});
}

void tst_E2eSignIn::cancelStopsTheSignIn_data() {
    QTest::addColumn<int>("how");
    QTest::newRow("Cancel") << 0;
    QTest::newRow("Esc") << 1;
    QTest::newRow("close box") << 2;
}

// Given up while the browser has the page: the listener closes at once,
// nothing is stored, no box, account.dat as it was; and a sign-in after it
// runs as usual.
void tst_E2eSignIn::cancelStopsTheSignIn() {
    QFETCH(int, how);
    QVERIFY(openWindow("old line three", m_both.port()));
    const QString path = m_folder->filePath(QStringLiteral("account.dat"));
    const QByteArray file = readRaw(path);
    const QByteArray storedBefore = storedRefreshToken();
    const QStringList grantsBefore = m_auth.grants();
    const qsizetype issuedBefore = m_auth.refreshTokens().size();
    m_browser->consent = false;
    m_window->findChild<QAction*>(QStringLiteral("mnuSignIn"))->trigger();
    QPointer<SignInWait> wait = shownWait();
    QVERIFY(wait);
    QCOMPARE(wait->parentWidget(), m_window.get());
    QCOMPARE(wait->windowModality(), Qt::WindowModal);
    QCOMPARE(wait->windowTitle(), QStringLiteral("Sign in"));
    QCOMPARE(m_browser->opened.size(), 1);
    const QUrl asked = m_browser->opened.first();
    const QString address = asked.toString(QUrl::FullyEncoded);
    QCOMPARE(wait->findChild<QPlainTextEdit*>(QStringLiteral("txtSignInAddress"))->toPlainText(), address);
    wait->findChild<QPushButton*>(QStringLiteral("cmdCopyAddress"))->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), address);
    wait->findChild<QPushButton*>(QStringLiteral("cmdOpenAgain"))->click();
    QCOMPARE(m_browser->opened, (QList<QUrl>{asked, asked}));

    const quint16 port = quint16(
        QUrl(QUrlQuery(asked).queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded)).port());
    QCOMPARE(probe(port), QStringLiteral("connected"));
    // A user back from the browser may press Enter anywhere: it gives nothing up.
    QTest::keyClick(wait, Qt::Key_Return);
    QTest::keyClick(wait->findChild<QPushButton*>(QStringLiteral("cmdCancel")), Qt::Key_Enter);
    QVERIFY(wait->isVisible());
    QCOMPARE(probe(port), QStringLiteral("connected"));
    if (how == 0)
        wait->findChild<QPushButton*>(QStringLiteral("cmdCancel"))->click();
    else if (how == 1)
        QTest::keyClick(wait, Qt::Key_Escape);
    else
        QVERIFY(wait->close());
    QVERIFY(!shownWait());
    QCOMPARE(probe(port), QStringLiteral("refused"));
    QTRY_VERIFY(wait.isNull());
    Settle::drain();
    QCOMPARE(boxTexts(), QStringList());
    QCOMPARE(readRaw(path), file);
    QCOMPARE(m_auth.grants(), grantsBefore);
    QCOMPARE(m_auth.refreshTokens().size(), issuedBefore);
    QCOMPARE(storedRefreshToken(), storedBefore);

    m_browser->consent = true;
    QVERIFY(signIn());
    QCOMPARE(boxTexts(), QStringList{QStringLiteral("Signed in as reader at 127.0.0.1.")});
}

// Sign in, a check that refreshes, one whose refresh is refused, a sign-in
// again and a check whose token Dovecot refuses: no token the server issued in a box, a Qt
// message or anything on stderr.
void tst_E2eSignIn::tokensReachNoStderrNorBox() {
    m_auth.setLifetime(60);
    QVERIFY(openWindow("old line three", m_both.port()));
    OutputCapture output;
    QVERIFY(output.isCapturing());
    QVERIFY(signIn());
    QTest::mouseClick(optCheck(0), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(m_window->checker()->messages().Count(), qsizetype(3), kTimeout);
    m_auth.revokeRefreshTokens();
    m_window->CheckMessageBoard();
    QTRY_VERIFY_WITH_TIMEOUT(boxTexts().size() >= 2, kTimeout);
    m_auth.setLifetime(-120);
    QVERIFY(signIn());
    m_window->CheckMessageBoard();
    QTRY_VERIFY_WITH_TIMEOUT(boxTexts().size() >= 4, kTimeout);
    const QByteArray written = output.finish();
    const QString all = boxTexts().join('|');
    QVERIFY2(boxTexts().at(1).contains(QStringLiteral("Sign in again")), qPrintable(all));
    QVERIFY2(boxTexts().at(3).contains(QStringLiteral("invalid_token")), qPrintable(all));
    // The boxes are echoed on stderr: proof that it was caught.
    QVERIFY2(written.contains("Signed in as reader at 127.0.0.1."), written.constData());

    const QList<QByteArray> refresh = m_auth.refreshTokens();
    const QList<QByteArray> access = m_auth.accessTokens();
    QVERIFY(refresh.size() >= 2);
    QVERIFY(access.size() >= 3); // both sign-ins' and the refreshed one
    // Pieces, so that a token cut short is found too: a refresh token's
    // start, the start of a JWT's claims and of its signature (its header is
    // the same for every token).
    QList<QByteArray> pieces;
    for (const QByteArray& token : refresh)
        pieces << token.left(16);
    for (const QByteArray& token : access) {
        const QList<QByteArray> parts = token.split('.');
        QCOMPARE(parts.size(), 3);
        pieces << parts[1].left(24) << parts[2].left(24);
    }
    for (const QByteArray& piece : pieces) {
        QVERIFY2(!written.contains(piece), written.constData());
        QVERIFY(!anyContains(boxTexts(), piece));
    }
}

namespace {

// The lines the README tells a user to write for each provider, with the
// endpoint lines that send the sign-in to the stand-ins instead.
QByteArray googleLines(const OAuth2Server& auth, bool withSecret = true) {
    return "client_id=" + QByteArray(OAuth2Server::GoogleClient) + "\r\n" +
           (withSecret ? "client_secret=" + QByteArray(OAuth2Server::GoogleSecret) + "\r\n" : QByteArray()) +
           "authorize=" + auth.url(QStringLiteral("/o/oauth2/v2/auth")).toEncoded() +
           "\r\ntoken=" + auth.url(QStringLiteral("/google/token")).toEncoded() +
           "\r\nscope=https://mail.google.com/\r\n";
}

QByteArray microsoftLines(const OAuth2Server& auth, const QByteArray& tenant) {
    return "client_id=" + QByteArray(OAuth2Server::MicrosoftClient) + "\r\n" +
           (tenant.isEmpty() ? QByteArray() : "tenant=" + tenant + "\r\n") +
           "authorize=" + auth.url(QStringLiteral("/common/oauth2/v2.0/authorize")).toEncoded() +
           "\r\ntoken=" + auth.url(QStringLiteral("/common/oauth2/v2.0/token")).toEncoded() +
           "\r\nscope=https://outlook.office.com/POP.AccessAsUser.All offline_access\r\n";
}

const QString kSignedIn = QStringLiteral("Signed in as reader at 127.0.0.1.");

} // namespace

void tst_E2eSignIn::providersSignInAndCheck_data() {
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QByteArray>("audience"); // of the Microsoft app
    QTest::addColumn<QByteArray>("tenant");
    QTest::addColumn<QString>("redirectHost");
    QTest::addColumn<QString>("mechanism");
    QTest::newRow("Gmail") << "google" << QByteArray("any") << QByteArray() << "127.0.0.1"
                           << "XOAUTH2";
    QTest::newRow("Outlook.com") << "microsoft" << QByteArray("consumers") << QByteArray("consumers")
                                 << "localhost"
                                 << "XOAUTH2";
    QTest::newRow("Microsoft 365, one organisation")
        << "microsoft" << QByteArray("single") << QByteArray(OAuth2Server::MicrosoftTenantId) << "localhost"
        << "XOAUTH2";
    QTest::newRow("Microsoft, any account") << "microsoft" << QByteArray("any") << QByteArray() << "localhost"
                                            << "XOAUTH2";
}

// From the menu with the README's lines: the sign-in completes (the browser
// gets the page), a check after the token's expiry refreshes it without a
// browser and logs in with the mechanism the provider documents.
void tst_E2eSignIn::providersSignInAndCheck() {
    QFETCH(QString, provider);
    QFETCH(QByteArray, audience);
    QFETCH(QByteArray, tenant);
    QFETCH(QString, redirectHost);
    QFETCH(QString, mechanism);
    const bool google = provider == QLatin1String("google");
    m_auth.command("ms-audience " + audience);
    m_auth.setLifetime(60); // within the refresh margin: the check refreshes first
    QVERIFY(openWindow("old line three", google ? m_auth.gmailPop() : m_auth.microsoftPop(), true,
                       google ? googleLines(m_auth) : microsoftLines(m_auth, tenant)));
    const QStringList grantsBefore = m_auth.grants();
    const qsizetype popBefore = m_auth.list("pop-log").size();
    QVERIFY(signIn());
    QCOMPARE(boxTexts(), QStringList{kSignedIn});
    const QUrl asked = m_browser->opened.value(0);
    const QUrl redirect(QUrlQuery(asked).queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
    QCOMPARE(redirect.host(), redirectHost);
    QCOMPARE(redirect.path(), QStringLiteral("/"));
    if (!tenant.isEmpty())
        QVERIFY2(asked.path().startsWith(QLatin1Char('/') + QString::fromLatin1(tenant) + QLatin1Char('/')),
                 qPrintable(asked.toString()));
    QTRY_COMPARE(m_browser->listenerPages.size(), 1);
    QVERIFY(m_browser->listenerPages.first().body.contains("Quillmere has the sign-in answer"));
    QVERIFY(!storedRefreshToken().isEmpty());

    QTest::mouseClick(optCheck(0), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(m_window->checker()->messages().Count(), qsizetype(2), kTimeout);
    QCOMPARE(m_auth.grants().mid(grantsBefore.size()),
             (QStringList{QStringLiteral("authorization_code"), QStringLiteral("refresh_token")}));
    QCOMPARE(m_browser->opened.size(), 1);
    QCOMPARE(m_auth.list("pop-log").mid(popBefore), QStringList{mechanism + QStringLiteral(" ok")});
    QCOMPARE(boxTexts(), QStringList{kSignedIn});
}

void tst_E2eSignIn::providerRefusalsAreExplained_data() {
    QTest::addColumn<QByteArray>("settings"); // "google", "google-nosecret" or a Microsoft tenant
    QTest::addColumn<QByteArray>("audience");
    QTest::addColumn<QByteArray>("extra");    // another line
    QTest::addColumn<bool>("refresh");        // refused at the refresh of a check, not the sign-in
    QTest::addColumn<QString>("box");         // the start of the last box
    QTest::addColumn<QString>("consentPage"); // what the browser saw instead of a redirect

    QTest::newRow("Google without client_secret")
        << QByteArray("google-nosecret") << QByteArray("any") << QByteArray() << false
        << QStringLiteral("The sign-in server refused: invalid_request\n"
                          "The server's explanation: \"client_secret is missing.\"\n"
                          "This provider wants the client's secret too: put it on a client_secret= line "
                          "after the third line of ACCOUNT_FILE.")
        << QString();
    QTest::newRow("personal-only app at /common")
        << QByteArray() << QByteArray("consumers") << QByteArray() << false
        << QStringLiteral("The sign-in was refused: invalid_request\n"
                          "The server's explanation: \"AADSTS9002331: Application")
        << QString();
    QTest::newRow("one organisation's app at /organizations")
        << QByteArray("organizations") << QByteArray("single") << QByteArray() << false
        << QStringLiteral("The sign-in was refused: invalid_request\n"
                          "The server's explanation: \"AADSTS50194: Application")
        << QString();
    QTest::newRow("Microsoft refresh wants the user again")
        << QByteArray() << QByteArray("any") << QByteArray() << true
        << QStringLiteral("The sign-in server refused: interaction_required\n"
                          "The server's explanation: \"AADSTS50076: Due to a configuration change")
        << QString();
    QTest::newRow("unregistered redirect")
        << QByteArray() << QByteArray("any") << QByteArray("redirect=127.0.0.1\r\n") << false
        << QStringLiteral("The sign-in in the browser was not completed within 2 seconds.")
        << QStringLiteral("AADSTS50011: The redirect URI 'http://127.0.0.1:");
}

// What the providers answer when something is set up wrong: their code and
// explanation, bounded, plain, with the advice that names the setting to
// change; nothing stored.
void tst_E2eSignIn::providerRefusalsAreExplained() {
    QFETCH(QByteArray, settings);
    QFETCH(QByteArray, audience);
    QFETCH(QByteArray, extra);
    QFETCH(bool, refresh);
    QFETCH(QString, box);
    QFETCH(QString, consentPage);
    SignInLimits::times().browserMs = 2000;
    m_auth.command("ms-audience " + audience);
    const bool google = settings.startsWith("google");
    const QByteArray lines =
        google ? googleLines(m_auth, settings == "google") : microsoftLines(m_auth, settings);
    QVERIFY(openWindow("old line three", google ? m_auth.gmailPop() : m_auth.microsoftPop(), true,
                       lines + extra));
    const QString path = m_folder->filePath(QStringLiteral("account.dat"));
    const QByteArray file = readRaw(path);
    const qsizetype issued = m_auth.refreshTokens().size();
    if (refresh)
        m_auth.setLifetime(60); // the check refreshes
    QVERIFY(signIn());
    if (refresh) {
        QCOMPARE(boxTexts(), QStringList{kSignedIn});
        m_auth.command("ms-interaction");
        QTest::mouseClick(optCheck(0), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(boxTexts().size(), 2, kTimeout);
        QVERIFY2(
            boxTexts().last().endsWith(QStringLiteral("\nSign in again: Settings > Sign in with browser…")),
            qPrintable(boxTexts().last()));
        QCOMPARE(m_window->checker()->messages().Count(), qsizetype(0));
    } else {
        QCOMPARE(boxTexts().size(), 1);
        QCOMPARE(readRaw(path), file);
        QCOMPARE(m_auth.refreshTokens().size(), issued);
    }
    // The account file by its full path.
    box.replace(QStringLiteral("ACCOUNT_FILE"), path);
    QVERIFY2(boxTexts().last().startsWith(box), qPrintable(boxTexts().last()));
    if (!consentPage.isEmpty()) {
        QCOMPARE(m_browser->consentPages.size(), 1);
        QCOMPARE(m_browser->consentPages.first().status, 400);
        QVERIFY2(m_browser->consentPages.first().body.contains(consentPage.toUtf8()),
                 m_browser->consentPages.first().body.constData());
    }
    // The text is the server's, shown plain and bounded.
    QVERIFY(boxTexts().last().size() < 2000);
}

void tst_E2eSignIn::microsoftPopAdvice_data() {
    QTest::addColumn<bool>("token");
    QTest::addColumn<QString>("box");
    QTest::newRow("token, POP off for the mailbox")
        << true
        << QStringLiteral(
               "POP3 Error: -ERR Authentication failure: unknown user name or bad password.\n"
               "The provider took the sign-in, but its POP did not: POP may be off for this mailbox "
               "(Outlook.com: Settings > Mail > Forwarding and IMAP > \"Let devices and apps use "
               "POP\"; Microsoft 365: the administrator allows POP for the mailbox), or the browser "
               "signed in to another account than the login.");
    QTest::newRow("password") << false
                              << QStringLiteral(
                                     "POP3 Error: -ERR Logon failure: unknown user name or bad password.\n"
                                     "This server takes no password: use Settings > Sign in with browser…");
}

// Microsoft's POP refusals, each with the line that says what to do.
void tst_E2eSignIn::microsoftPopAdvice() {
    QFETCH(bool, token);
    QFETCH(QString, box);
    QVERIFY(openWindow(token ? "old line three" : "secret", m_auth.microsoftPop(), true,
                       microsoftLines(m_auth, {})));
    if (token) {
        QVERIFY(signIn());
        m_auth.command("pop-off");
    }
    QTest::mouseClick(optCheck(0), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(boxTexts().size(), token ? 2 : 1, kTimeout);
    m_auth.command("pop-on");
    QCOMPARE(boxTexts().last(), box);
}

// Without a browser the window says so, leads with the address, and the
// sign-in completes when the user opens it by hand.
void tst_E2eSignIn::noBrowserSaysSo() {
    QVERIFY(openWindow("old line three", m_both.port(), true, {}, false));
    m_window->findChild<QAction*>(QStringLiteral("mnuSignIn"))->trigger();
    SignInWait* wait = shownWait();
    QVERIFY(wait);
    const QString text = wait->findChild<QLabel*>(QStringLiteral("lblSignInWait"))->text();
    QVERIFY2(text.startsWith(QStringLiteral("No web browser could be started. Copy the address below")),
             qPrintable(text));
    QVERIFY(!text.contains(QStringLiteral("was opened")));
    QTest::keyClick(wait, Qt::Key_Return);
    QVERIFY(wait->isVisible());
    const QUrl address(wait->findChild<QPlainTextEdit*>(QStringLiteral("txtSignInAddress"))->toPlainText());
    QVERIFY(address.isValid());
    Browser byHand;
    byHand.openUrl(address);
    QTRY_COMPARE_WITH_TIMEOUT(boxTexts(), QStringList{kSignedIn}, kTimeout);
    QVERIFY(!shownWait());
}

void tst_E2eSignIn::hostileCasesEndBounded_data() {
    QTest::addColumn<QString>("token");   // the token endpoint's path
    QTest::addColumn<int>("attack");      // Browser::Attack
    QTest::addColumn<bool>("wrongState"); // the authorization server's redirect
    QTest::addColumn<QString>("box");
    const int none = int(Browser::Attack::None);
    const QString tooLong = QStringLiteral("The sign-in server's answer is too long.");
    const QString browserLimit =
        QStringLiteral("The sign-in in the browser was not completed within 2 seconds.");
    QTest::newRow("token answer without end") << "/hostile/endless" << none << false << tooLong;
    QTest::newRow("Content-Length of 1 GiB") << "/hostile/huge" << none << false << tooLong;
    QTest::newRow("a byte at a time")
        << "/hostile/trickle" << none << false
        << QStringLiteral("The sign-in server did not answer within 1.5 seconds.");
    QTest::newRow("redirect with another state") << "/token" << none << true << browserLimit;
    QTest::newRow("a local program's wrong state first")
        << "/token" << int(Browser::Attack::WrongState) << false << kSignedIn;
    QTest::newRow("a local program's request without state first")
        << "/token" << int(Browser::Attack::NoState) << false << kSignedIn;
    QTest::newRow("a request line without end first")
        << "/token" << int(Browser::Attack::EndlessLine) << false << kSignedIn;
}

// Hostile or broken servers and local programs: each case ends within its
// limit (shortened here) with its box, the window stays small, and nothing
// is stored unless the real answer came.
void tst_E2eSignIn::hostileCasesEndBounded() {
    QFETCH(QString, token);
    QFETCH(int, attack);
    QFETCH(bool, wrongState);
    QFETCH(QString, box);
    SignInLimits::times() = {1500, 2000, 1000};
    m_auth.command("trickle 0.05");
    const QByteArray lines = "authorize=" + m_auth.authorizeUrl().toEncoded() +
                             "\r\ntoken=" + m_auth.url(token).toEncoded() +
                             "\r\nclient_id=quillmere-test\r\nscope=pop\r\n";
    QVERIFY(openWindow("old line three", m_both.port(), true, lines));
    const QString path = m_folder->filePath(QStringLiteral("account.dat"));
    const QByteArray file = readRaw(path);
    const QByteArray storedBefore = storedRefreshToken();
    m_browser->attack = Browser::Attack(attack);
    if (wrongState)
        m_auth.sendWrongStateOnce();
    const long rssBefore = statusKiB("VmRSS:");
    QVERIFY(resetPeak());
    QElapsedTimer clock;
    clock.start();
    QVERIFY(signIn());
    const qint64 ms = clock.elapsed();
    const long peak = statusKiB("VmHWM:");
    qInfo("%s: ended after %lld ms, peak %ld KiB (%ld KiB at start)", QTest::currentDataTag(), ms, peak,
          rssBefore);
    QCOMPARE(boxTexts(), QStringList{box});
#if defined(__SANITIZE_ADDRESS__)
    QVERIFY2(peak - rssBefore < 100 * 1024, qPrintable(QString::number(peak)));
#else
    QVERIFY2(peak < 100 * 1024, qPrintable(QString::number(peak)));
#endif
    const bool signedIn = box == kSignedIn;
    if (signedIn) {
        QVERIFY(storedRefreshToken() != storedBefore);
    } else {
        QCOMPARE(readRaw(path), file);
        QCOMPARE(storedRefreshToken(), storedBefore);
    }
    switch (Browser::Attack(attack)) {
    case Browser::Attack::WrongState:
    case Browser::Attack::NoState:
        // The forged request got an error page; the real one the program's page.
        QTRY_COMPARE(m_browser->listenerPages.size(), 2);
        QCOMPARE(m_browser->listenerPages[0].status, 400);
        QVERIFY(m_browser->listenerPages[0].body.contains("does not belong to the sign-in"));
        QCOMPARE(m_browser->listenerPages[1].status, 200);
        break;
    case Browser::Attack::EndlessLine:
        QVERIFY(m_browser->attackBytes >= 0);
        QVERIFY2(m_browser->attackBytes < 64 * 1024 * 1024,
                 qPrintable(QString::number(m_browser->attackBytes)));
        break;
    case Browser::Attack::None:
        if (wrongState) {
            QTRY_COMPARE(m_browser->listenerPages.size(), 1);
            QCOMPARE(m_browser->listenerPages[0].status, 400);
        }
        break;
    }
}

void tst_E2eSignIn::fetchToolIsBoundedToo_data() {
    QTest::addColumn<QString>("token");
    QTest::newRow("token answer without end") << "/hostile/endless";
    QTest::newRow("Content-Length of 1 GiB") << "/hostile/huge";
}

// The fetch tool's refresh meets the same bounds: it ends at once with the
// message, small, and the stored sign-in is kept.
void tst_E2eSignIn::fetchToolIsBoundedToo() {
    QFETCH(QString, token);
    m_auth.setLifetime(60); // the tool refreshes
    QVERIFY(openWindow("old line three", m_both.port()));
    QVERIFY(signIn());
    const QByteArray stored = storedRefreshToken();
    const QString path = m_folder->filePath(QStringLiteral("account.dat"));
    QByteArray file = readRaw(path);
    file.replace("token=" + m_auth.tokenUrl().toEncoded(), "token=" + m_auth.url(token).toEncoded());
    QVERIFY(writeAccountBytes(m_folder->path(), file));
    // GNU time gives the tool's own peak, on the last line of stderr.
    const ProcessRun run = runProcess(QStringLiteral("/usr/bin/time"),
                                      {"-f", "peak %M", QStringLiteral(FETCH_EXE), "--account",
                                       m_folder->path(), "--port", QString::number(m_both.port())});
    const QList<QByteArray> lines = run.err.trimmed().split('\n');
    QVERIFY2(lines.last().startsWith("peak "), run.err.constData());
    const long peak = lines.last().mid(5).toLong();
    qInfo("%s: peak of the tool %ld KiB", QTest::currentDataTag(), peak);
    QVERIFY2(run.exitCode > 0, run.err.constData());
    QVERIFY2(run.err.contains("The sign-in server's answer is too long."), run.err.constData());
#if defined(__SANITIZE_ADDRESS__)
    QVERIFY2(peak < 400 * 1024, qPrintable(QString::number(peak)));
#else
    QVERIFY2(peak < 100 * 1024, qPrintable(QString::number(peak)));
#endif
    QCOMPARE(storedRefreshToken(), stored);
}

QTEST_MAIN(tst_E2eSignIn)
#include "tst_e2esignin.moc"
