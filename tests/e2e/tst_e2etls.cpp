// TLS against a real Dovecot that refuses plaintext logins: STLS on the POP3
// port, TLS from the first byte on the POP3S port, certificates made by the
// openssl tool for 127.0.0.2. The session, quillmere-fetch and the main window.
#include "AccountWindow.h"
#include "BoxRecorder.h"
#include "DovecotServer.h"
#include "E2eMail.h"
#include "ListRows.h"
#include "ProcessRun.h"
#include "TestFiles.h"
#include "app/frmMain.h"
#include "mail/Pop3Session.h"

#include <QFile>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTableView>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QTimer>
#include <unistd.h>

namespace {

// In milliseconds. It covers a whole check, the eighteen 1 MiB messages included. When it runs out
// in runCheck, the result comes back with no ending counted, so a comparison such as finished
// against 1 fails.
constexpr int kCheckTimeout = 15000;
// The window tests write the same address out in their server lines, so a change here has to be
// made there too, and in the certificates.
const QString kHost = QStringLiteral("127.0.0.2");

// What one check signalled, sorted by signal, so that a test can ask both how the check ended and
// that it ended in no other way.
struct TlsResult {
    QList<QByteArray> messages;
    QList<QByteArray> pop3Errors;
    QStringList socketErrors;
    QStringList tlsErrors;
    int finished = 0;
    // True once an ending has come: a finish or an error of one of the three kinds. Messages are
    // left out of the sum because several may arrive before the check is over.
    bool over() const { return finished + pop3Errors.size() + socketErrors.size() + tlsErrors.size() > 0; }
};

// Runs one check to its end and returns what it signalled. There is no wait if CheckMessageBoard
// returns false; the result then holds just what was signalled during the call.
TlsResult runCheck(Pop3Session& session, const QString& serverLine, const QByteArray& login,
                   const QByteArray& password) {
    TlsResult r;
    // The lambdas write into the local r by reference, while the session belongs to the caller and
    // lives on. The connections are kept so that they can be cut before r goes out of scope.
    QList<QMetaObject::Connection> links{
        QObject::connect(&session, &Pop3Session::messageReceived,
                         [&](const QByteArray& t) { r.messages << t; }),
        QObject::connect(&session, &Pop3Session::pop3Error, [&](const QByteArray& a) { r.pop3Errors << a; }),
        QObject::connect(&session, &Pop3Session::finished, [&] { ++r.finished; }),
        QObject::connect(&session, &Pop3Session::socketError,
                         [&](int n, const QString& d) { r.socketErrors << QString::number(n) + ' ' + d; }),
        QObject::connect(&session, &Pop3Session::tlsError, [&](const QString& why) { r.tlsErrors << why; }),
    };
    ServerAddress address;
    QString why;
    // A server line that does not parse is filed as a socket error, so the caller's usual checks
    // fail with the reason in view.
    if (!ServerAddress::parse(serverLine, &address, &why))
        r.socketErrors << QStringLiteral("bad server line: ") + why;
    else if (session.CheckMessageBoard(address, login, password))
        (void)QTest::qWaitFor([&] { return r.over(); }, kCheckTimeout);
    for (const auto& link : links)
        QObject::disconnect(link);
    return r;
}

// The first line a plain connection gets to a command after the greeting.
QByteArray plainAnswer(quint16 port, const QList<QByteArray>& commands) {
    // A bare socket, with no Pop3Session between, shows what the server itself says to an
    // unencrypted client.
    QTcpSocket s;
    s.connectToHost(kHost, port);
    if (!s.waitForConnected(5000) || !s.waitForReadyRead(5000))
        return "no greeting";
    // The greeting is thrown away here, or it would be taken for the answer to the first command.
    s.readAll();
    QByteArray last;
    for (const QByteArray& command : commands) {
        s.write(command + "\r\n");
        // Each answer replaces the one before: for USER and then PASS, the caller gets the answer
        // to PASS. The next command goes out after a line end has come or a wait has failed, so
        // commands are not pipelined here.
        last.clear();
        while (!last.endsWith("\r\n") && s.waitForReadyRead(5000))
            last += s.readAll();
    }
    return last;
}

} // namespace

// Servers are started on demand and kept for the whole run, since several tests share them. The
// window, its box recorder and its folder belong to one test or data row and are dropped in
// cleanup().
class tst_E2eTls : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void plaintextLoginIsRefused();
    void fetchesByteExact_data();
    void fetchesByteExact();
    void refusedCertificates_data();
    void refusedCertificates();
    void systemAnchorsStayBesideExtraOnes();
    void fetchTool_data();
    void fetchTool();
    void windowFetchesOverPop3s();
    void windowShowsTlsBoxAndStops();
    void windowTlsBoxSaysWhatToDo_data();
    void windowTlsBoxSaysWhatToDo();
    void caFileLineTrustsThePrivateCa_data();
    void caFileLineTrustsThePrivateCa();
    void fetchToolSaysWhatToDo();

private:
    DovecotServer& server(DovecotServer::Tls kind);
    // Starts the server of that kind if need be, because the path of the CA file comes from it. A
    // file that cannot be read gives an empty list, which to a session is the same as having no
    // extra anchors.
    QList<QSslCertificate> ca(DovecotServer::Tls kind) {
        return QSslCertificate::fromPath(server(kind).caFile(), QSsl::Pem);
    }
    // The settings are raw bytes put after the three lines of server, login and password, so the
    // caller supplies their line ends.
    frmMain* openWindow(const QByteArray& serverLine, const QList<QSslCertificate>& anchors,
                        const QByteArray& settings = {});

    // Adding a server of another kind leaves the existing ones where they are, so a reference from
    // server() stays good while a test asks for a second kind.
    std::map<DovecotServer::Tls, std::unique_ptr<DovecotServer>> m_servers;
    // Left empty until openWindow() or the test itself makes it. A test that needs files beside
    // the account file creates it first.
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<BoxRecorder> m_boxes;
    std::unique_ptr<frmMain> m_window;
};

namespace {

// More messages than the pipeline window, of many TLS records each: the
// session writes while answers wait to be read.
QList<QByteArray> bulkTexts() {
    // Built from counters alone, so a second call gives the same bytes. The tests rely on that:
    // one call fills the mailbox and a later one gives the expected texts.
    QList<QByteArray> texts;
    for (int n = 1; n <= 18; ++n) {
        QByteArray text = "Subject: bulk " + QByteArray::number(n) + "\r\nMessage-ID: <bulk" +
                          QByteArray::number(n) + "@example.org>\r\n\r\n";
        for (int line = 0; text.size() < 1024 * 1024 + n * 977; ++line)
            text += (line % 61 == 0 ? "." : "") + QByteArray::number(n * 100000 + line) +
                    QByteArray(60, char('a' + line % 26)) + "\r\n";
        texts << text;
    }
    return texts;
}

} // namespace

DovecotServer& tst_E2eTls::server(DovecotServer::Tls kind) {
    // Indexing the map creates an empty slot for a new kind, and the null pointer then means that
    // this server has not been started.
    auto& slot = m_servers[kind];
    if (!slot) {
        slot = std::make_unique<DovecotServer>();
        slot->setTls(kind);
        QList<DovecotServer::Mailbox> users{{"reader", "secret", e2eTexts()}};
        // The big mailbox goes to the Good server alone, the one from which the tests fetch whole
        // messages. The other kinds are there to be refused before login.
        if (kind == DovecotServer::Tls::Good)
            users.append({"bulk", "secret-bulk", bulkTexts()});
        // This function returns a reference, so QVERIFY, which leaves with a bare return, cannot
        // be used. Without the server the tests have nothing to talk to, so the whole run is
        // aborted.
        if (!slot->start(users))
            qFatal("Dovecot with TLS did not start: %s", qPrintable(slot->errorString()));
    }
    return *slot;
}

// If a check fails here, Qt Test runs none of the test functions.
void tst_E2eTls::initTestCase() {
    QVERIFY(QSslSocket::supportsSsl());
    QVERIFY(server(DovecotServer::Tls::Good).isRunning());
}

// Qt Test calls this after each test function and each data row, also after a failed one. The
// window goes first, while the recorder and the folder it was opened with still exist; destroying
// the QTemporaryDir deletes its files.
void tst_E2eTls::cleanup() {
    m_window.reset();
    m_boxes.reset();
    m_folder.reset();
}

void tst_E2eTls::plaintextLoginIsRefused() {
    // The proof that the checks below really log in inside TLS.
    const QByteArray answer =
        plainAnswer(server(DovecotServer::Tls::Good).port(), {"USER reader", "PASS secret"});
    // The text "no greeting" from plainAnswer fails here as well and is printed as the reason.
    QVERIFY2(answer.startsWith("-ERR [AUTH] Plaintext authentication disallowed"), answer.constData());
}

void tst_E2eTls::fetchesByteExact_data() {
    QTest::addColumn<bool>("implicit");
    QTest::addColumn<QByteArray>("login");
    QTest::newRow("STLS on the POP3 port") << false << QByteArray("reader");
    QTest::newRow("pop3s://") << true << QByteArray("reader");
    // Pipelined answers over TLS: a write can take in records while answers wait.
    QTest::newRow("STLS, eighteen 1 MiB messages") << false << QByteArray("bulk");
    QTest::newRow("pop3s://, eighteen 1 MiB messages") << true << QByteArray("bulk");
}

void tst_E2eTls::fetchesByteExact() {
    QFETCH(bool, implicit);
    QFETCH(QByteArray, login);
    DovecotServer& dovecot = server(DovecotServer::Tls::Good);
    const QString line = implicit ? QStringLiteral("pop3s://%1:%2").arg(kHost).arg(dovecot.tlsPort())
                                  : QStringLiteral("%1:%2").arg(kHost).arg(dovecot.port());
    // Declared before the session, which is given a pointer to it, so that it is destroyed after
    // the session. Having the socket here also lets the test look at its state at the end.
    QSslSocket ws;
    Pop3Session session(&ws, std::chrono::seconds(60), ca(DovecotServer::Tls::Good));
    const bool bulk = login == "bulk";
    const TlsResult r = runCheck(session, line, login, bulk ? "secret-bulk" : "secret");
    // The errors are checked before the messages, so that a failure shows the cause and not just a
    // wrong count. value(0) gives an empty string for an empty list; [0] would be out of range if
    // the message is evaluated although the check passes.
    QVERIFY2(r.tlsErrors.isEmpty(), qPrintable(r.tlsErrors.value(0)));
    QVERIFY2(r.pop3Errors.isEmpty(), r.pop3Errors.value(0).constData());
    QVERIFY2(r.socketErrors.isEmpty(), qPrintable(r.socketErrors.value(0)));
    QCOMPARE(r.finished, 1);
    const QList<QByteArray> expected = bulk ? bulkTexts() : e2eTexts();
    // Guards the loop below: with fewer messages than expected, the test returns here and
    // r.messages[i] is not read past the end.
    QCOMPARE(r.messages.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i)
        QVERIFY2(r.messages[i] == expected[i], qPrintable(QStringLiteral("message %1 differs").arg(i + 1)));
    QCOMPARE(ws.state(), QAbstractSocket::UnconnectedState);
}

void tst_E2eTls::refusedCertificates_data() {
    // The enum travels through the table as an int and is cast back by the test.
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("withCa");
    QTest::addColumn<bool>("implicit");
    QTest::addColumn<QString>("reason");
    using T = DovecotServer::Tls;
    // Four refusals, each over both ways into TLS, make eight rows.
    for (bool implicit : {false, true}) {
        const char* how = implicit ? "pop3s" : "STLS";
        QTest::addRow("%s: wrong name", how)
            << int(T::WrongName) << true << implicit
            << QStringLiteral("The host name did not match any of the valid hosts for this certificate");
        QTest::addRow("%s: expired", how)
            << int(T::Expired) << true << implicit << QStringLiteral("The certificate has expired");
        QTest::addRow("%s: self-signed, not an anchor", how)
            << int(T::SelfSigned) << true << implicit
            << QStringLiteral("The certificate is self-signed, and untrusted");
        // The same certificate that fetchesByteExact accepts. The difference is the missing
        // anchor, so the refusal comes from trust and not from the certificate's name or dates.
        QTest::addRow("%s: CA not trusted", how)
            << int(T::Good) << false << implicit << QStringLiteral("could not be found");
    }
}

void tst_E2eTls::refusedCertificates() {
    QFETCH(int, kind);
    QFETCH(bool, withCa);
    QFETCH(bool, implicit);
    QFETCH(QString, reason);
    DovecotServer& dovecot = server(DovecotServer::Tls(kind));
    const QString line = implicit ? QStringLiteral("pop3s://%1:%2").arg(kHost).arg(dovecot.tlsPort())
                                  : QStringLiteral("%1:%2").arg(kHost).arg(dovecot.port());
    QSslSocket ws;
    // Where withCa is set, the server's own CA is handed over, so that the missing anchor does not
    // hide the fault the row is about.
    Pop3Session session(&ws, std::chrono::seconds(60),
                        withCa ? ca(DovecotServer::Tls(kind)) : QList<QSslCertificate>{});
    const TlsResult r = runCheck(session, line, "reader", "secret");
    QCOMPARE(r.tlsErrors.size(), 1);
    // A part of the text is enough here; windowTlsBoxSaysWhatToDo compares the full wording.
    QVERIFY2(r.tlsErrors[0].contains(reason, Qt::CaseInsensitive), qPrintable(r.tlsErrors[0]));
    QVERIFY(r.pop3Errors.isEmpty() && r.socketErrors.isEmpty() && r.messages.isEmpty());
    QCOMPARE(r.finished, 0);
    // Ended before USER: the last state is the one that asked for TLS.
    QCOMPARE(session.SessionState(),
             implicit ? int(Pop3Dialogue::StateGreeting) : int(Pop3Dialogue::StateStls));
    QCOMPARE(ws.state(), QAbstractSocket::UnconnectedState);
}

// Extra anchors come beside the system's, not instead: a server that the
// system's store vouches for is trusted with --cafile naming another CA. In a
// private mount namespace the system's store holds the test CA alone.
void tst_E2eTls::systemAnchorsStayBesideExtraOnes() {
    if (geteuid() != 0)
        QSKIP("a private mount namespace needs root");
    DovecotServer& dovecot = server(DovecotServer::Tls::Good);
    // Asking for this path also starts the WrongName server. Its CA stands for one that has
    // nothing to do with the server being fetched from.
    const QString otherCa = server(DovecotServer::Tls::WrongName).caFile();
    QTemporaryDir store;
    QVERIFY(QFile::copy(dovecot.caFile(), store.filePath(QStringLiteral("test-ca.pem"))));
    // OpenSSL looks up a CA in a directory by a file name made from the subject's hash. Without
    // the links that rehash creates, the copied certificate would not be found.
    const ProcessRun rehash = runProcess(QStringLiteral("openssl"), {"rehash", store.path()});
    QVERIFY2(rehash.exitCode == 0, rehash.err.constData());

    // Program and arguments in one list: the first run hands it whole to the shell, the second
    // splits off the program name. There is no --out, so the messages go to standard output.
    const QStringList fetch{QStringLiteral(FETCH_EXE),
                            "--server",
                            QStringLiteral("pop3s://%1:%2").arg(kHost).arg(dovecot.tlsPort()),
                            "--cafile",
                            otherCa,
                            "--user",
                            "reader",
                            "--pass",
                            "secret"};
    // After sh -c and its script, the next argument becomes $0, here the store's path, and the
    // rest become "$@", here the fetch command. The bind mount is seen in the new namespace alone
    // and leaves the machine's own /etc/ssl/certs as it was. With &&, the tool does not run if the
    // mount fails.
    const ProcessRun trusted =
        runProcess(QStringLiteral("unshare"),
                   QStringList{"--mount", "--", "sh", "-c",
                               "mount --bind \"$0\" /etc/ssl/certs && exec \"$@\"", store.path()} +
                       fetch);
    QVERIFY2(trusted.exitCode == 0, trusted.err.constData());
    QCOMPARE(trusted.out, e2eTexts().join());

    // The other CA alone does not vouch for the server.
    const ProcessRun refused = runProcess(fetch.first(), fetch.mid(1));
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.err.contains("TLS"), refused.err.constData());
}

void tst_E2eTls::fetchTool_data() {
    // Empty means no scheme in the server line, so fetchTool() then takes port() and the tool goes
    // through STLS; otherwise it takes tlsPort().
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<bool>("passFile");
    QTest::addColumn<QByteArray>("login");
    QTest::newRow("STLS, --pass -") << QString() << false << QByteArray("reader");
    QTest::newRow("pop3s://, --pass-file") << QStringLiteral("pop3s://") << true << QByteArray("reader");
    // Writing each file takes long enough for records to pile up behind the window.
    QTest::newRow("pop3s://, eighteen 1 MiB messages")
        << QStringLiteral("pop3s://") << true << QByteArray("bulk");
}

void tst_E2eTls::fetchTool() {
    QFETCH(QString, scheme);
    QFETCH(bool, passFile);
    QFETCH(QByteArray, login);
    DovecotServer& dovecot = server(DovecotServer::Tls::Good);
    const bool bulk = login == "bulk";
    QTemporaryDir dir;
    const QString server =
        scheme + kHost + u':' + QString::number(scheme.isEmpty() ? dovecot.port() : dovecot.tlsPort());
    QStringList arguments{"--server", server,
                          "--cafile", dovecot.caFile(),
                          "--user",   QString::fromLatin1(login),
                          "--out",    dir.path() + "/out"};
    QProcess process;
    if (passFile) {
        // The second line checks that the tool takes the first line of the file as the password,
        // without its line end, and ignores what follows.
        QVERIFY(writePrivate(dir.path() + "/pass",
                             (bulk ? "secret-bulk" : "secret") + QByteArray("\nnot this line\n")));
        arguments << "--pass-file" << dir.path() + "/pass";
    } else {
        arguments << "--pass"
                  << "-";
    }
    // Set up before the start, so that the signal of a process that ends quickly is not missed.
    QSignalSpy done(&process, &QProcess::finished);
    process.start(QStringLiteral(FETCH_EXE), arguments);
    if (!passFile) {
        // QProcess keeps what is written until the process can take it. Closing the channel
        // afterwards still delivers the password and then gives the tool an end of input.
        process.write("secret\n");
        process.closeWriteChannel();
    }
    QVERIFY(done.wait(kCheckTimeout));
    QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
    const QList<QByteArray> expected = bulk ? bulkTexts() : e2eTexts();
    // The files are numbered from 1 and the list from 0: expected[0] is compared with out/1.eml.
    for (int i = 0; i < expected.size(); ++i)
        QVERIFY2(readRaw(dir.path() + QStringLiteral("/out/%1.eml").arg(i + 1)) == expected[i],
                 qPrintable(QStringLiteral("message %1 differs").arg(i + 1)));
}

frmMain* tst_E2eTls::openWindow(const QByteArray& serverLine, const QList<QSslCertificate>& anchors,
                                const QByteArray& settings) {
    if (!m_folder) // a test may have put files there first
        m_folder = std::make_unique<QTemporaryDir>();
    // Made before the window, so that a box shown while the window is opening is recorded too.
    m_boxes = std::make_unique<BoxRecorder>();
    // The null pointer makes the caller's QVERIFY fail; a QVERIFY in here could not return a
    // value.
    if (!m_folder->isValid())
        return nullptr;
    // The account file gets the server line, login and password as its first three lines, then the
    // settings as they were given.
    m_window = openAccountWindow(m_folder->path(), serverLine + "\r\nreader\r\nsecret\r\n" + settings,
                                 kCheckTimeout, quint16(110), std::function<QTime()>{}, anchors);
    return m_window.get();
}

void tst_E2eTls::windowFetchesOverPop3s() {
    DovecotServer& dovecot = server(DovecotServer::Tls::Good);
    QVERIFY(openWindow("pop3s://127.0.0.2:" + QByteArray::number(dovecot.tlsPort()),
                       ca(DovecotServer::Tls::Good)));
    m_window->findChild<QPushButton*>("optCheck(0)")->click();
    auto* list = m_window->findChild<QTableView*>("ListView1");
    // The messages arrive through the event loop, so the count is polled. Three is the number of
    // messages in the reader mailbox.
    QTRY_COMPARE_WITH_TIMEOUT(ListRows::count(list), 3, kCheckTimeout);
    QCOMPARE(ListRows::text(list, 0, 1), cell(e2eMessages()[0].subject));
    QCOMPARE(m_boxes->texts(), QStringList());
}

void tst_E2eTls::windowShowsTlsBoxAndStops() {
    DovecotServer& dovecot = server(DovecotServer::Tls::WrongName);
    // The server's CA is given as an anchor, which leaves the wrong name as the fault to be
    // reported.
    QVERIFY(openWindow("127.0.0.2:" + QByteArray::number(dovecot.port()), ca(DovecotServer::Tls::WrongName)));
    // Continuous checking first, so that stopping it shows.
    m_window->findChild<QPushButton*>("optCheck(1)")->click();
    QVERIFY(m_window->findChild<QTimer*>("tmrChk")->isActive());
    QCOMPARE(m_boxes->texts(), QStringList{"Continues checking started"});
    // Starts a check at once, so the test does not depend on when the timer fires.
    m_window->CheckMessageBoard();
    // Box 0 is the notice that continuous checking started, so the TLS error is the second one, at
    // index 1.
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes->boxes.size(), 2, kCheckTimeout);
    const MessageBox::Shown& box = m_boxes->boxes[1];
    // Compares the first line alone; the advice and the fingerprint come on the lines after it.
    QCOMPARE(box.text.section(u'\n', 0, 0),
             QStringLiteral("TLS Error: The host name did not match any of the valid hosts for this "
                            "certificate"));
    QCOMPARE(box.icon, MessageBox::Icon::Exclamation);
    // The program's title, as on every box without a caption of its own.
    QCOMPARE(box.caption, m_boxes->boxes[0].caption);
    // After the TLS error the window must have moved the choice from optCheck(1) to optCheck(2)
    // and stopped the timer, or the same box would come back with each check.
    QVERIFY(m_window->findChild<QPushButton*>("optCheck(2)")->isChecked());
    QVERIFY(!m_window->findChild<QTimer*>("tmrChk")->isActive());
    QCOMPARE(ListRows::count(m_window->findChild<QTableView*>("ListView1")), 0);
}

namespace {

// What the openssl tool says of a certificate file: "-fingerprint -sha256",
// "-enddate", ... gives the value after its '='.
QString openssl(const QString& file, const QString& option) {
    // The digest option matters for the fingerprint; with the date options it changes nothing, so
    // it is passed each time.
    const ProcessRun run = runProcess("openssl", {"x509", "-in", file, "-noout", option, "-sha256"});
    // Takes everything after the first "=": "notAfter=Dec 24 17:00:00 2026 GMT" gives "Dec 24
    // 17:00:00 2026 GMT". If the tool printed nothing, the result is empty.
    return QString::fromLatin1(run.out.trimmed()).section(u'=', 1);
}

// openssl's date ("Dec 24 17:00:00 2026 GMT") as the box writes it.
QString boxDate(const QString& opensslDate) {
    // openssl pads a one-digit day with a second space, "Jan  5", and simplified() makes that "Jan
    // 5" to fit the format. The C locale reads the English month names whatever the user's
    // language is.
    QDateTime t =
        QLocale::c().toDateTime(opensslDate.simplified(), QStringLiteral("MMM d HH:mm:ss yyyy 'GMT'"));
    // GMT is plain text in the format, so the parsed time counts as local time. Setting the zone
    // keeps the clock reading and changes what it means; a conversion to UTC would shift it. "Dec
    // 24 17:00:00 2026 GMT" thus becomes "2026-12-24 17:00 UTC".
    t.setTimeZone(QTimeZone::utc());
    return t.toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'"));
}

// %1 is filled in by the rows below. ACCOUNT_FILE is a marker that the test replaces, as the path
// is not known until the window's folder exists.
const QString kTrustTail = QStringLiteral(
    " If you trust it, add the line cafile=/path/to/ca.pem (%1, PEM) after the third line of ACCOUNT_FILE to "
    "trust it for this account, or copy it to /usr/local/share/ca-certificates/NAME.crt and run sudo "
    "update-ca-certificates to trust it for every program.");

} // namespace

// The box of a refused certificate says in plain words what to do, and gives
// the fingerprint as the openssl tool computes it.
void tst_E2eTls::windowTlsBoxSaysWhatToDo_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("withCa");
    QTest::addColumn<QString>("lines"); // %1, %2: the certificate's start and end dates
    using T = DovecotServer::Tls;
    QTest::newRow("CA not trusted")
        << int(T::Good) << false
        << "The issuer certificate of a locally looked up certificate could not be "
           "found; No certificates could be verified\n"
           "The server's certificate was issued by \"Quillmere test CA\", a CA this "
           "computer does not trust (a private or company CA, perhaps)." +
               kTrustTail.arg("the CA's certificate");
    QTest::newRow("self-signed") << int(T::SelfSigned) << true
                                 << "The certificate is self-signed, and untrusted\n"
                                    "The server's certificate is self-signed: no CA vouches for it." +
                                        kTrustTail.arg("that certificate");
    QTest::newRow("another name")
        << int(T::WrongName) << true
        << "The host name did not match any of the valid hosts for this certificate\n"
           "The server line names 127.0.0.2, but the certificate is for: wrong.example. Write one of these "
           "on "
           "the server line if it is the same server.";
    // The box names the end date first, hence %2 before %1; the test passes the start date and
    // then the end date. The text stops where the current time begins.
    QTest::newRow("expired")
        << int(T::Expired) << true
        << "The certificate has expired\n"
           "The certificate expired on %2 (it was valid from %1); this computer's clock says ";
}

void tst_E2eTls::windowTlsBoxSaysWhatToDo() {
    QFETCH(int, kind);
    QFETCH(bool, withCa);
    QFETCH(QString, lines);
    DovecotServer& dovecot = server(DovecotServer::Tls(kind));
    QVERIFY(openWindow("127.0.0.2:" + QByteArray::number(dovecot.port()),
                       withCa ? ca(DovecotServer::Tls(kind)) : QList<QSslCertificate>{}));
    m_window->findChild<QPushButton*>("optCheck(0)")->click();
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes->boxes.size(), 1, kCheckTimeout);
    const QString text = m_boxes->boxes[0].text;
    const QString certificate = dovecot.certificateFile();
    const QString fingerprint = openssl(certificate, "-fingerprint");
    // SHA-256 has 32 bytes, each written as two hex digits, with a colon between bytes: 32 * 3 - 1
    // = 95 characters. An empty answer from the openssl tool is caught here too.
    QCOMPARE(fingerprint.size(), 32 * 3 - 1);
    const QString last = "\nSHA-256 fingerprint of the server's certificate: " + fingerprint +
                         " (compare it with the one your provider publishes).";
    // The expired row is the one with date markers left in its text, so the dates are filled in
    // for it alone, and its text is compared in pieces.
    const bool expired = DovecotServer::Tls(kind) == DovecotServer::Tls::Expired;
    // The account file by its full path.
    const QString expected =
        QString("TLS Error: " + (expired ? lines.arg(boxDate(openssl(certificate, "-startdate")),
                                                     boxDate(openssl(certificate, "-enddate")))
                                         : lines))
            .replace(QStringLiteral("ACCOUNT_FILE"), m_folder->path() + "/account.dat");
    if (expired) {
        // Then comes the clock's minute, which this test does not hold still.
        QVERIFY2(text.startsWith(expected), qPrintable(text));
        QVERIFY2(text.endsWith(last), qPrintable(text));
        // Cuts away the known start and end and checks the form of what is left, for instance
        // "2027-01-02 03:04 UTC.".
        QVERIFY(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d UTC\\.$")
                    .match(text.mid(expected.size()).chopped(last.size()))
                    .hasMatch());
    } else {
        QCOMPARE(text, expected + last);
    }
    QCOMPARE(m_boxes->boxes[0].icon, MessageBox::Icon::Exclamation);
    QVERIFY(text.size() < 2048);
}

void tst_E2eTls::caFileLineTrustsThePrivateCa_data() {
    // A relative name has to be looked up in the folder of account.dat, whatever the current
    // directory is.
    QTest::addColumn<bool>("relative");
    QTest::newRow("full path") << false;
    QTest::newRow("beside account.dat") << true;
}

// The same server that was refused above without the CA: with the cafile
// line the check runs, over STLS, and the system's anchors stay trusted too.
void tst_E2eTls::caFileLineTrustsThePrivateCa() {
    QFETCH(bool, relative);
    DovecotServer& dovecot = server(DovecotServer::Tls::Good);
    // Lives until the test returns, because the window reads the CA file from here in the full
    // path row.
    QTemporaryDir elsewhere;
    // Made here, ahead of openWindow(), so that the CA file can be put in place first;
    // openWindow() keeps a folder that is already there.
    m_folder = std::make_unique<QTemporaryDir>();
    const QString copy = (relative ? m_folder->path() : elsewhere.path()) + "/private-ca.pem";
    QVERIFY(QFile::copy(dovecot.caFile(), copy));
    // The path is written in the file system's own encoding, as raw bytes of the account file.
    const QByteArray line = "cafile=" + (relative ? QByteArray("private-ca.pem") : QFile::encodeName(copy));
    // After a blank line, with LF line ends, as a hand-edited file may be.
    QVERIFY(openWindow("127.0.0.2:" + QByteArray::number(dovecot.port()), {}, "\n" + line + "\n"));
    m_window->findChild<QPushButton*>("optCheck(0)")->click();
    QTRY_COMPARE_WITH_TIMEOUT(ListRows::count(ListRows::of(m_window.get())), 3, kCheckTimeout);
    QCOMPARE(m_boxes->texts(), QStringList());
    // Read from the socket the window itself uses, which shows that the certificate named in the
    // file reached its TLS settings.
    const QList<QSslCertificate> anchors =
        m_window->findChild<QSslSocket*>("tls")->sslConfiguration().caCertificates();
    // The system's store is not copied in beside it: it is asked only for a
    // chain these anchors do not vouch for (systemAnchorsStayBesideExtraOnes
    // shows that it still is).
    QVERIFY(anchors.contains(QSslCertificate::fromPath(dovecot.caFile()).first()));
}

// The fetch tool names its own option for the same advice.
void tst_E2eTls::fetchToolSaysWhatToDo() {
    DovecotServer& dovecot = server(DovecotServer::Tls::Good);
    QTemporaryDir dir;
    QVERIFY(writePrivate(dir.filePath("pass"), "secret\n"));
    // There is no --cafile among the arguments, so the private CA is unknown to the tool and the
    // certificate is refused.
    const ProcessRun run =
        runProcess(QStringLiteral(FETCH_EXE),
                   {"--server", QStringLiteral("pop3s://%1:%2").arg(kHost).arg(dovecot.tlsPort()), "--user",
                    "reader", "--pass-file", dir.filePath("pass"), "--out", dir.filePath("out")},
                   kCheckTimeout);
    QVERIFY(run.exitCode > 0);
    const QString err = QString::fromLocal8Bit(run.err);
    QVERIFY2(err.startsWith(
                 "TLS Error: The issuer certificate of a locally looked up certificate could not be found"),
             qPrintable(err));
    QVERIFY2(err.contains("If you trust it, give the CA's certificate (PEM) with --cafile FILE to trust it "
                          "for this run"),
             qPrintable(err));
    // The closing newline is part of the comparison, so nothing may be printed after the
    // fingerprint line.
    QVERIFY2(err.endsWith("SHA-256 fingerprint of the server's certificate: " +
                          openssl(dovecot.certificateFile(), "-fingerprint") +
                          " (compare it with the one your provider publishes).\n"),
             qPrintable(err));
}

// Supplies main(). The moc file has to be included below because the class with Q_OBJECT is
// declared in this source file and not in a header.
QTEST_MAIN(tst_E2eTls)
#include "tst_e2etls.moc"
