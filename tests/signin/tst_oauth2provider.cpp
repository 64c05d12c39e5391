// Which sign-in an account gets: the presets by server host, the settings
// lines that take their place, and what is said when something is missing.
#include "BuildInfo.h"
#include "signin/OAuth2Provider.h"

#include <QtTest>

// Runs server and settings pairs through OAuth2Provider::forAccount() and compares one string per
// row: the fields of the provider found, or the problem reported in its place.
class tst_OAuth2Provider : public QObject {
    Q_OBJECT
private slots:
    void provider_data();
    void provider();
};

void tst_OAuth2Provider::provider_data() {
    QTest::addColumn<QByteArray>("server");
    QTest::addColumn<QByteArray>("settings"); // the lines after the third
    QTest::addColumn<QString>("expected");    // "name authorize token client scope", or the problem

    // Given in nearly every row so that the expected client is "me" whatever client id the build
    // carries.
    const QByteArray id = "client_id=me\r\n";
    // The last two words are both scope: the scope itself holds a space.
    const QString microsoft =
        QStringLiteral("Microsoft https://login.microsoftonline.com/common/oauth2/v2.0/authorize "
                       "https://login.microsoftonline.com/common/oauth2/v2.0/token me "
                       "https://outlook.office.com/POP.AccessAsUser.All offline_access");
    QTest::newRow("Microsoft 365") << QByteArray("pop3s://outlook.office365.com") << id << microsoft;
    // The host must match without a scheme, in mixed case and with a port after it.
    QTest::newRow("Outlook.com, port and case") << QByteArray("Pop-Mail.Outlook.com:995") << id << microsoft;
    QTest::newRow("Gmail") << QByteArray("pop3s://pop.gmail.com") << id
                           << QStringLiteral(
                                  "Google https://accounts.google.com/o/oauth2/v2/auth "
                                  "https://oauth2.googleapis.com/token me https://mail.google.com/");
    // A scope line replaces only the preset's scope; the name and both endpoints stay Google's.
    // The space inside "x y" is kept.
    QTest::newRow("scope line wins") << QByteArray("pop.gmail.com") << id + "scope=x y\r\n"
                                     << QStringLiteral("Google https://accounts.google.com/o/oauth2/v2/auth "
                                                       "https://oauth2.googleapis.com/token me x y");
    // No preset fits this host, so both endpoints come from the settings, and the provider is
    // named after the host of its authorize address.
    QTest::newRow("a provider of the settings")
        << QByteArray("pop.example.org")
        << "authorize=https://id.example.org/a\r\ntoken=https://id.example.org/t\r\n" + id + "scope=pop\r\n"
        << QStringLiteral("id.example.org https://id.example.org/a https://id.example.org/t me pop");
    // A client id alone does not help an unknown host, and the message names the host so that the
    // user sees which server was meant.
    QTest::newRow("unknown server")
        << QByteArray("pop.example.org") << id
        << QStringLiteral(
               "Quillmere knows no sign-in for the server pop.example.org: put authorize= and token= "
               "lines (the provider's OAuth2 endpoints) after the third line of account.dat.");
    // One address without TLS is enough to refuse the pair, even though the token address is
    // https.
    QTest::newRow("plain http elsewhere than loopback")
        << QByteArray("pop.example.org")
        << "authorize=http://id.example.org/a\r\ntoken=https://id.example.org/t\r\n" + id
        << QStringLiteral("The authorize= and token= settings must be https:// addresses.");
    // The row is added only where the Microsoft client id constant is empty, since the expected
    // problem depends on that and the settings bring no client id either.
    if (QByteArray(BuildInfo::MicrosoftClientId).isEmpty())
        QTest::newRow("no client id built in")
            << QByteArray("outlook.office365.com") << QByteArray()
            << QStringLiteral(
                   "No OAuth2 client id is set for Microsoft: register one with the provider and put it "
                   "on a client_id= line after the third line of account.dat.");
}

void tst_OAuth2Provider::provider() {
    QFETCH(QByteArray, server);
    QFETCH(QByteArray, settings);
    QFETCH(QString, expected);
    QString problem;
    const auto p =
        OAuth2Provider::forAccount(server, AccountSettings::parse("s\r\nl\r\n3\r\n" + settings), &problem);
    // Scope goes last because it may hold spaces. If a row expects a problem but a provider is
    // found, the comparison prints that provider's fields.
    const QString got = p ? QStringList{p->name, p->authorize.toString(), p->token.toString(),
                                        QString::fromUtf8(p->clientId), QString::fromUtf8(p->scope)}
                                .join(u' ')
                          : problem;
    QCOMPARE(got, expected);
}

QTEST_GUILESS_MAIN(tst_OAuth2Provider)
#include "tst_oauth2provider.moc"
