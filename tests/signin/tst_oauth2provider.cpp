// Which sign-in an account gets: the presets by server host, the settings
// lines that take their place, and what is said when something is missing.
#include "BuildInfo.h"
#include "signin/OAuth2Provider.h"
#include "signin/SignInErrors.h"

#include <QtTest>

// Three table-driven tests. provider() and signInSettings() make the same forAccount() call and
// compare different fields of its result, each folded into one line of text; errors() checks the
// wording for a refused sign-in and whether signing in again is the cure. Qt Test calls the _data
// slot of the same name first and then the test once per row.
class tst_OAuth2Provider : public QObject {
    Q_OBJECT
private slots:
    void provider_data();
    void provider();
    void signInSettings_data();
    void signInSettings();
    void errors_data();
    void errors();
};

// A row whose settings give a usable provider expects its five fields joined by spaces; the other
// rows expect the exact message for the user, so a change of wording must be made here too.
void tst_OAuth2Provider::provider_data() {
    QTest::addColumn<QByteArray>("server");
    QTest::addColumn<QByteArray>("settings"); // the lines after the third
    QTest::addColumn<QString>("expected");    // "name authorize token client scope", or the problem

    const QByteArray id = "client_id=me\r\n";
    const QString microsoft =
        QStringLiteral("Microsoft https://login.microsoftonline.com/common/oauth2/v2.0/authorize "
                       "https://login.microsoftonline.com/common/oauth2/v2.0/token me "
                       "https://outlook.office.com/POP.AccessAsUser.All offline_access");
    // This row and the next expect the same preset: the server may come with a scheme, or bare
    // with a port and in mixed case.
    QTest::newRow("Microsoft 365") << QByteArray("pop3s://outlook.office365.com") << id << microsoft;
    QTest::newRow("Outlook.com, port and case") << QByteArray("Pop-Mail.Outlook.com:995") << id << microsoft;
    QTest::newRow("Gmail") << QByteArray("pop3s://pop.gmail.com") << id
                           << QStringLiteral(
                                  "Google https://accounts.google.com/o/oauth2/v2/auth "
                                  "https://oauth2.googleapis.com/token me https://mail.google.com/");
    // Only the scope differs from the row above; the endpoints still come from the preset. The
    // value keeps its inner space, so "x y" arrives whole.
    QTest::newRow("scope line wins") << QByteArray("pop.gmail.com") << id + "scope=x y\r\n"
                                     << QStringLiteral("Google https://accounts.google.com/o/oauth2/v2/auth "
                                                       "https://oauth2.googleapis.com/token me x y");
    // No preset fits this host, so both endpoints come from the settings. The provider is then
    // named after the host of the authorize address, id.example.org, not after the mail server.
    QTest::newRow("a provider of the settings")
        << QByteArray("pop.example.org")
        << "authorize=https://id.example.org/a\r\ntoken=https://id.example.org/t\r\n" + id + "scope=pop\r\n"
        << QStringLiteral("id.example.org https://id.example.org/a https://id.example.org/t me pop");
    // A client id alone is not enough for a host without a preset; the message names the server
    // and the lines to add.
    QTest::newRow("unknown server")
        << QByteArray("pop.example.org") << id
        << QStringLiteral(
               "Quillmere knows no sign-in for the server pop.example.org: put authorize= and token= "
               "lines (the provider's OAuth2 endpoints) after the third line of account.dat.");
    // One plain http address is enough for a refusal, though the token address is https.
    QTest::newRow("plain http elsewhere than loopback")
        << QByteArray("pop.example.org")
        << "authorize=http://id.example.org/a\r\ntoken=https://id.example.org/t\r\n" + id
        << QStringLiteral("The authorize= and token= settings must be https:// addresses.");
    // The row exists only in a build without a client id for Microsoft. With one built in, empty
    // settings would not lead to this message.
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
    // The three short lines fill the places before the settings, which are read from the fourth
    // line on.
    const auto p =
        OAuth2Provider::forAccount(server, AccountSettings::parse("s\r\nl\r\n3\r\n" + settings), &problem);
    // Without a provider the problem text takes the place of the fields, so one comparison serves
    // both kinds of row and a failure shows the message that came instead.
    const QString got = p ? QStringList{p->name, p->authorize.toString(), p->token.toString(),
                                        QString::fromUtf8(p->clientId), QString::fromUtf8(p->scope)}
                                .join(u' ')
                          : problem;
    QCOMPARE(got, expected);
}

// Covers what provider() leaves out: the redirect host, the client secret and the preferred SASL
// mechanism. Endpoints are compared by path alone, which is where the tenant shows.
void tst_OAuth2Provider::signInSettings_data() {
    QTest::addColumn<QByteArray>("server");
    QTest::addColumn<QByteArray>("settings");
    // "redirect-host authorize-path token-path secret? xoauth2?", or the problem
    QTest::addColumn<QString>("expected");
    const QByteArray id = "client_id=me\r\n";
    QTest::newRow("Microsoft: localhost, common")
        << QByteArray("outlook.office365.com") << id
        << QStringLiteral(
               "localhost /common/oauth2/v2.0/authorize /common/oauth2/v2.0/token no-secret bearer");
    // The tenant takes the place of "common" in both paths, authorize and token; the next row does
    // the same with an ID.
    QTest::newRow("Outlook.com: tenant=consumers")
        << QByteArray("pop-mail.outlook.com") << id + "tenant=consumers\r\n"
        << QStringLiteral(
               "localhost /consumers/oauth2/v2.0/authorize /consumers/oauth2/v2.0/token no-secret bearer");
    QTest::newRow("Microsoft 365: a tenant id")
        << QByteArray("outlook.office365.com") << id + "tenant=72f988bf-86f1-41af-91ab-2d7cd011db47\r\n"
        << QStringLiteral("localhost /72f988bf-86f1-41af-91ab-2d7cd011db47/oauth2/v2.0/authorize "
                          "/72f988bf-86f1-41af-91ab-2d7cd011db47/oauth2/v2.0/token no-secret bearer");
    // The redirect line overrides the preset's localhost and leaves the endpoints as they were.
    QTest::newRow("Microsoft, redirect=127.0.0.1")
        << QByteArray("outlook.office365.com") << id + "redirect=127.0.0.1\r\n"
        << QStringLiteral(
               "127.0.0.1 /common/oauth2/v2.0/authorize /common/oauth2/v2.0/token no-secret bearer");
    QTest::newRow("Gmail: 127.0.0.1, secret, XOAUTH2")
        << QByteArray("pop.gmail.com") << id + "client_secret=GOCSPX-x\r\n"
        << QStringLiteral("127.0.0.1 /o/oauth2/v2/auth /token secret xoauth2");
    QTest::newRow("another provider, redirect=localhost")
        << QByteArray("pop.example.org")
        << "authorize=https://id.example.org/a\r\ntoken=https://id.example.org/t\r\nredirect=localhost\r\n" +
               id
        << QStringLiteral("localhost /a /t no-secret bearer");
    // The setting takes a bare host name; a whole address is refused even when its host is an
    // allowed one.
    QTest::newRow("redirect of another kind")
        << QByteArray("pop.gmail.com") << id + "redirect=http://127.0.0.1/\r\n"
        << QStringLiteral("The redirect= setting must be localhost or 127.0.0.1.");
    // The value becomes part of the endpoint's path, where a slash would change which path is
    // asked for.
    QTest::newRow("tenant with a slash")
        << QByteArray("outlook.office365.com") << id + "tenant=common/../x\r\n"
        << QStringLiteral("The tenant= setting must be common, consumers, organizations or a tenant ID.");
    // A tenant that could have no effect is reported, not ignored.
    QTest::newRow("tenant for Google")
        << QByteArray("pop.gmail.com") << id + "tenant=consumers\r\n"
        << QStringLiteral("The tenant= setting is for Microsoft's sign-in only.");
}

void tst_OAuth2Provider::signInSettings() {
    QFETCH(QByteArray, server);
    QFETCH(QByteArray, settings);
    QFETCH(QString, expected);
    QString problem;
    const auto p =
        OAuth2Provider::forAccount(server, AccountSettings::parse("s\r\nl\r\n3\r\n" + settings), &problem);
    // The secret shows only as present or absent, and the two flags as words, so that a row reads
    // as plain text.
    const QString got =
        p ? QStringList{p->redirectHost == OAuth2Provider::RedirectHost::Localhost ? "localhost"
                                                                                   : "127.0.0.1",
                        p->authorize.path(), p->token.path(),
                        p->clientSecret.isEmpty() ? "no-secret" : "secret",
                        p->prefersXoauth2 ? "xoauth2" : "bearer"}
                .join(u' ')
          : problem;
    QCOMPARE(got, expected);
}

// The last column says whether a new sign-in is the way out. It is judged by the error code alone,
// as meansSignInAgain() is not given the description.
void tst_OAuth2Provider::errors_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("again");
    const QString lead = QStringLiteral("Refused: ");
    // With an empty description the text ends after the code: no line for the server's
    // explanation, not even empty quotes.
    QTest::newRow("invalid_grant, no description")
        << "invalid_grant" << QString() << lead + "invalid_grant" << true;
    QTest::newRow("interaction_required")
        << "interaction_required" << QString() << lead + "interaction_required" << true;
    // Three lines are expected: the code, the server's words in quotes, and advice for this case.
    QTest::newRow("consent_required: admin approval")
        << "consent_required"
        << "AADSTS65001: The user or administrator has not consented."
        << lead +
               "consent_required\nThe server's explanation: \"AADSTS65001: The user or administrator has not "
               "consented.\"\nThe organisation's administrator must allow the app's POP permission "
               "(POP.AccessAsUser.All) for its users: ask them for admin consent."
        << true;
    // Advice is given here too, but the last column is false: the tenant line needs checking, and
    // invalid_request does not call for another sign-in.
    QTest::newRow("AADSTS50020 names tenant=")
        << "invalid_request"
        << "AADSTS50020: User account from identity provider does not exist in tenant."
        << lead + "invalid_request\nThe server's explanation: \"AADSTS50020: User account from identity "
                  "provider "
                  "does not exist in tenant.\"\nThis account is not one the app's directory knows: check the "
                  "tenant= line of account.dat (common, consumers, organizations or the tenant ID)."
        << false;
    // Code and description both come from the server. The escape byte turns into the four
    // characters \x1b and the bell into \x07, while CR LF becomes a single space, so the
    // explanation stays on one line.
    QTest::newRow("control bytes and line breaks shown, not obeyed")
        << "bad\x1b[2J"
        << "one\r\ntwo\x07" << lead + "bad\\x1b[2J\nThe server's explanation: \"one two\\x07\"" << false;
    // Of 5000 characters 512 remain, followed by an ellipsis inside the closing quote.
    QTest::newRow("long description cut")
        << "invalid_client" << QString(5000, u'x')
        << lead + "invalid_client\nThe server's explanation: \"" + QString(512, u'x') + QStringLiteral("…\"")
        << false;
}

void tst_OAuth2Provider::errors() {
    QFETCH(QString, code);
    QFETCH(QString, description);
    QFETCH(QString, text);
    QFETCH(bool, again);
    // The lead is passed in by the caller and comes out unchanged at the front of the text.
    QCOMPARE(SignInErrors::describe(QStringLiteral("Refused: "), code, description), text);
    QCOMPARE(SignInErrors::meansSignInAgain(code), again);
}

QTEST_GUILESS_MAIN(tst_OAuth2Provider)
#include "tst_oauth2provider.moc"
