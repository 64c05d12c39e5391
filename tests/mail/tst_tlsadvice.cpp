/*
 * Checks the wording of the advice shown when a server's certificate is refused or a login in
 * cleartext is not sent. The tests of explain() make a certificate with the openssl tool, pass it
 * with hand-made QSslErrors and a given time, and compare the whole text, so no connection is
 * needed. The others ask a TlsAdvice object over a socket that was never connected. Keys and dates
 * differ on each run, so expected texts take fingerprint and dates from the certificate just made.
 */
#include "ProcessRun.h"
#include "mail/TlsAdvice.h"

#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

namespace {

// A self-signed certificate made by the openssl tool: subject (-subj) and
// subjectAltName as given.
QSslCertificate makeCertificate(const QString& subject, const QString& alternativeNames) {
    // The folder goes when the function returns; by then the certificate has been read into
    // memory, and the key is not needed again.
    QTemporaryDir dir;
    // -nodes leaves the key unencrypted, so openssl does not stop to ask for a passphrase. -utf8
    // is needed for the subject with a non-ASCII character in certificateTextIsMadeSafe().
    QStringList arguments{"req",      "-x509",
                          "-newkey",  "ec",
                          "-pkeyopt", "ec_paramgen_curve:P-256",
                          "-nodes",   "-utf8",
                          "-keyout",  dir.filePath("key.pem"),
                          "-out",     dir.filePath("cert.pem"),
                          "-days",    "2",
                          "-subj",    subject};
    if (!alternativeNames.isEmpty())
        arguments << "-addext"
                  << "subjectAltName=" + alternativeNames;
    const ProcessRun run = runProcess("openssl", arguments);
    // A failure is only logged here. No file can then be read, value(0) gives a null certificate,
    // and the callers stop at their isNull() check.
    if (run.exitCode != 0)
        qWarning("openssl: %s", run.err.constData());
    const QList<QSslCertificate> made = QSslCertificate::fromPath(dir.filePath("cert.pem"));
    return made.value(0);
}

// Puts 1 to count into the pattern's %1: a count of 2 with "a%1.example" gives
// "DNS:a1.example,DNS:a2.example", the form subjectAltName takes.
QString dnsNames(int count, const char* pattern) {
    QStringList names;
    for (int i = 1; i <= count; ++i)
        names << QStringLiteral("DNS:") + QString::fromLatin1(pattern).arg(i);
    return names.join(u',');
}

// A fixed time passed in place of the clock. The certificates are dated by the real clock and this
// may lie outside their two days, but the texts compared with it mention no dates.
const QDateTime kNow = QDateTime(QDate(2026, 12, 25), QTime(17, 5), QTimeZone::utc());

// The fingerprint comes from the code under test, so these comparisons check its place and
// wording, not the digest itself. The line closes the text and has no newline after it.
QString fingerprintLine(const QSslCertificate& c) {
    return "SHA-256 fingerprint of the server's certificate: " + TlsAdvice::fingerprint(c) +
           " (compare it with the one your provider publishes).";
}

QString date(const QDateTime& t) {
    return t.toUTC().toString("yyyy-MM-dd HH:mm 'UTC'");
}

} // namespace

class TestTlsAdvice : public QObject {
    Q_OBJECT
private slots:
    void namesAreListedAndBounded();
    void addressNotListedAfterAnAcceptedHandshake();
    void certificateTextIsMadeSafe();
    void notYetValidGivesTheDates();
    void nothingBeforeACertificate();
    void trustAdviceNamesTheAccountsCaFile_data();
    void trustAdviceNamesTheAccountsCaFile();
    void cleartextRefusalTellsHowToAllowIt();
};

void TestTlsAdvice::namesAreListedAndBounded() {
    // a1.example is both the common name and the first alternative name but counts once: ten names
    // and one address make 11. Eight are listed, and a9, a10 and the address are the "3 more".
    const QSslCertificate c =
        makeCertificate("/CN=a1.example", dnsNames(10, "a%1.example") + ",IP:192.0.2.1");
    QVERIFY(!c.isNull());
    QCOMPARE(
        TlsAdvice::explain({QSslError(QSslError::HostNameMismatch, c)}, c, "pop.example.org", false,
                           TlsAdvice::Trust::AccountFile, kNow),
        "The server line names pop.example.org, but the certificate is for: a1.example, a2.example, "
        "a3.example, a4.example, a5.example, a6.example, a7.example, a8.example, and 3 more. Write one of "
        "these on the server line if it is the same server.\n" +
            fingerprintLine(c));
}

// The address check of the program's own, after Qt took the certificate: the
// common name is no IP address of the certificate, so it is listed as a name.
void TestTlsAdvice::addressNotListedAfterAnAcceptedHandshake() {
    const QSslCertificate c = makeCertificate("/CN=192.0.2.7", "IP:192.0.2.1,IP:2001:db8::1");
    QVERIFY(!c.isNull());
    // There are no Qt errors here, and the true says that the handshake was accepted. The host
    // equals the common name and is still reported as not matching, since only entries marked "IP"
    // count as addresses.
    QCOMPARE(TlsAdvice::explain({}, c, "192.0.2.7", true, TlsAdvice::Trust::AccountFile, kNow),
             "The server line names 192.0.2.7, but the certificate is for: 192.0.2.7, IP 192.0.2.1, IP "
             "2001:db8::1. "
             "Write one of these on the server line if it is the same server.\n" +
                 fingerprintLine(c));
}

// Names and issuer are the server's text: no control or direction-changing
// character reaches the box, and none is longer than the bound.
void TestTlsAdvice::certificateTextIsMadeSafe() {
    // U+202E turns the direction of the text after it, which would make "gpj.exe" read as
    // "exe.jpg". The expected text has a "?" in its place.
    const QString issuer = QString::fromUtf8("Evil \u202Egpj.exe CA");
    // 88 characters in all; the expected text keeps the first 64 and adds an ellipsis.
    const QString longName = QString(80, u'x') + ".example";
    const QSslCertificate c = makeCertificate("/CN=" + issuer, "DNS:" + longName);
    QVERIFY(!c.isNull());
    // Two errors give two paragraphs in the order passed, with one fingerprint line at the end.
    // The host is cleaned as well: its escape character becomes "?" and the harmless "[2J" stays.
    // The certificate is self-signed, so its subject is also the issuer named.
    const QString text =
        TlsAdvice::explain({QSslError(QSslError::UnableToGetLocalIssuerCertificate, c),
                            QSslError(QSslError::HostNameMismatch, c)},
                           c, "pop\x1b[2J.example", false, TlsAdvice::Trust::FetchOption, kNow);
    QCOMPARE(
        text,
        "The server's certificate was issued by \"Evil ?gpj.exe CA\", a CA this computer does not trust (a "
        "private or company CA, perhaps). If you trust it, give the CA's certificate (PEM) with --cafile "
        "FILE "
        "to trust it for this run, or copy it to /usr/local/share/ca-certificates/NAME.crt and run sudo "
        "update-ca-certificates to trust it for every program.\n"
        "The server line names pop?[2J.example, but the certificate is for: " +
            QString(64, u'x') + QChar(0x2026) +
            ". Write one of these on the server line if it is the same server.\n" + fingerprintLine(c));
}

void TestTlsAdvice::notYetValidGivesTheDates() {
    const QSslCertificate c = makeCertificate("/CN=pop.example.org", "DNS:pop.example.org");
    QVERIFY(!c.isNull());
    // Counted back from the certificate's own start, so it is not yet valid at that time whenever
    // the test runs.
    const QDateTime before = c.effectiveDate().addDays(-3);
    QCOMPARE(TlsAdvice::explain({QSslError(QSslError::CertificateNotYetValid, c)}, c, "pop.example.org",
                                false, TlsAdvice::Trust::AccountFile, before),
             "The certificate is valid only from " + date(c.effectiveDate()) + " (until " +
                 date(c.expiryDate()) + "); this computer's clock says " + date(before) +
                 ". If the clock is wrong, set it right.\n" + fingerprintLine(c));
    // SHA-256 gives 32 bytes: 64 hex digits and 31 separators make 95 characters.
    QCOMPARE(TlsAdvice::fingerprint(c).size(), 95);
}

void TestTlsAdvice::nothingBeforeACertificate() {
    // A socket that never connected has no peer certificate, so there is nothing to explain and
    // the advice is empty.
    QSslSocket socket;
    const TlsAdvice advice(&socket);
    QCOMPARE(advice.lines(TlsAdvice::Trust::AccountFile), QString());
}

void TestTlsAdvice::trustAdviceNamesTheAccountsCaFile_data() {
    QTest::addColumn<QString>("caFile");
    QTest::addColumn<QString>("advice");
    // Both rows end with the same system-wide way; only the advice about the account's own file
    // differs.
    const QString system = QStringLiteral("copy it to /usr/local/share/ca-certificates/NAME.crt and run sudo "
                                          "update-ca-certificates to trust it for every program.");
    QTest::newRow("no cafile= line: add one")
        << QString()
        << "If you trust it, add the line cafile=/path/to/ca.pem (that certificate, PEM) after the third "
           "line of account.dat to trust it for this account, or " +
               system;
    // The path is only quoted in the text, so the file need not exist for the test.
    QTest::newRow("a cafile= line: that file does not vouch")
        << QStringLiteral("/home/ann/company-ca.pem")
        << "The file /home/ann/company-ca.pem named by the cafile= line of account.dat does not vouch for "
           "this server. If you trust it, add that certificate (PEM) to that file, or " +
               system;
}

void TestTlsAdvice::trustAdviceNamesTheAccountsCaFile() {
    QFETCH(QString, caFile);
    QFETCH(QString, advice);
    const QSslCertificate c = makeCertificate("/CN=pop.example.org", "DNS:pop.example.org");
    QVERIFY(!c.isNull());
    // The CA file is the last argument. Left null, as in the first row, it means that the account
    // has no cafile= line.
    QCOMPARE(TlsAdvice::explain({QSslError(QSslError::SelfSignedCertificate, c)}, c, "pop.example.org", false,
                                TlsAdvice::Trust::AccountFile, kNow, caFile),
             "The server's certificate is self-signed: no CA vouches for it. " + advice + '\n' +
                 fingerprintLine(c));
}

void TestTlsAdvice::cleartextRefusalTellsHowToAllowIt() {
    QSslSocket socket;
    const TlsAdvice advice(&socket);
    // The reason passed in decides the advice: with this one there is text although the socket has
    // no certificate.
    const QString reason =
        QStringLiteral("The server pop.example.org offers no TLS; the password was not sent.");
    // The way to allow cleartext depends on where the settings come from: a line for the account
    // file here, a command-line option for FetchOption below.
    QVERIFY(advice.lines(TlsAdvice::Trust::AccountFile, reason).contains(QLatin1String("cleartext=allow")));
    QVERIFY(advice.lines(TlsAdvice::Trust::FetchOption, reason)
                .endsWith(QLatin1String("give --allow-cleartext.")));
    // Any other reason: the certificate's advice, here none.
    QCOMPARE(advice.lines(TlsAdvice::Trust::AccountFile, QStringLiteral("The handshake failed.")), QString());
}

QTEST_GUILESS_MAIN(TestTlsAdvice)
#include "tst_tlsadvice.moc"
