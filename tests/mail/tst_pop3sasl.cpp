// The dialogue's SASL logins and the advice given with a refusal, as
// transcript tables fed whole and byte by byte.
#include "DialogueTranscript.h"
#include "ScriptedPop3Server.h"
#include "mail/Pop3Sasl.h"
#include "mail/Pop3Session.h"

#include <QtTest>

using Secret = Pop3Dialogue::Secret;

// Drives Pop3Dialogue through scripted server answers and compares the commands it sends, the
// outcomes it reports, the note and advice beside them and the state it ends in. Two tables do
// this through runWithNotes(), one for the choice and course of the login and one for the advice
// after a refusal. The Pop3Sasl helpers are then checked on their own, since the expected
// transcripts are built with them and could not show an error in them. Last, a Pop3Session runs
// the same logins against a ScriptedPop3Server and must fetch a mail afterwards.
class tst_Pop3Sasl : public QObject {
    Q_OBJECT
private slots:
    void login_data();
    void login();
    void advice_data();
    void advice();
    void messages();
    void challengeStatus_data();
    void challengeStatus();
    void overSocket_data();
    void overSocket();
};

namespace {

const QByteArray kToken = "eyJ0b2tlbiI6MX0.sig";
// base64 of "\0u\0p", of OAUTHBEARER and XOAUTH2 for login u and kToken.
const QByteArray kPlainResponse = "AHUAcA==\r\n";
// Built from kToken while the program starts, so kToken must stay defined above: initialisers
// within one source file run in order. Host and port are left out here; messages() and
// overSocket_data() cover the form that has them.
const QByteArray kBearerResponse = Pop3Sasl::oauthBearer("u", kToken) + "\r\n";
const QByteArray kXoauth2Response = Pop3Sasl::xoauth2("u", kToken) + "\r\n";
// The server's failure challenge, a "+" line and not yet a refusal. The client has to answer it
// before the -ERR comes, so the rows that use it have one more arrival than a plain refusal.
const QByteArray kFailure =
    "+ eyJzdGF0dXMiOiJpbnZhbGlkX3Rva2VuIiwic2NoZW1lcyI6ImJlYXJlciJ9\r\n"; // {"status":"invalid_token",...}
const QByteArray kAuthFailed = "-ERR [AUTH] Authentication failed.\r\n";

// A transcript plus the note and advice of the last reported outcome. They stand apart from
// Transcript::texts so that a test can show the server's own words were left unchanged.
struct Outcomes {
    Transcript t;
    QString note;
    QString advice;
};

// Plays the arrivals into the dialogue in order and gathers what each step gives back. Commands
// are joined into one byte string, so a test sees their order and line ends but not which arrival
// caused which.
Outcomes runWithNotes(Pop3Dialogue& d, const QList<QByteArray>& arrivals) {
    Outcomes o;
    for (const QByteArray& arrival : arrivals) {
        // An empty arrival stands for the finished TLS handshake, since feeding no bytes would
        // mean nothing. A table row can thus place the handshake between two answers.
        const Pop3Dialogue::Step step = arrival.isEmpty() ? d.tlsStarted() : d.feed(arrival);
        o.t.commands += step.command;
        // Steps that only send a command or wait for more bytes report None and are left out, so a
        // login that reaches STAT without TLS has an empty outcome list. Note and advice are
        // overwritten by each later outcome.
        if (step.outcome != Outcome::None) {
            o.t.outcomes << QString::fromLatin1(Pop3Dialogue::outcomeName(step.outcome));
            o.t.texts << step.text;
            o.note = step.note;
            o.advice = step.advice;
        }
    }
    return o;
}

} // namespace

// Each row gives the server's arrivals and all that must follow from them. The final state tells
// apart refusals that look the same by text: StateAuth for the command itself, StateAuthResponse
// after the response, StateAuthCancel after a further challenge was answered.
void tst_Pop3Sasl::login_data() {
    QTest::addColumn<int>("secret");
    QTest::addColumn<int>("tls");
    QTest::addColumn<QList<QByteArray>>("arrivals");
    QTest::addColumn<QByteArray>("commands");
    QTest::addColumn<QStringList>("outcomes");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("note");
    QTest::addColumn<QString>("finalState");

    // The enums travel through the table as int, and login() casts them back.
    const int password = int(Secret::Password);
    const int bearer = int(Secret::BearerToken);
    const int google = int(Secret::BearerTokenXoauth2);
    // Lists both token mechanisms, so the row for BearerTokenXoauth2 shows that the kind of secret
    // decides and not the list alone.
    const QByteArray capaGmail =
        "+OK Capability list follows\r\nUSER\r\nRESP-CODES\r\nEXPIRE 0\r\nLOGIN-DELAY "
        "300\r\nTOP\r\nUIDL\r\nX-GOOGLE-RICO\r\nSASL PLAIN XOAUTH2 OAUTHBEARER\r\n.\r\n";
    const QByteArray capaMicrosoft = "+OK\r\nTOP\r\nUIDL\r\nSASL PLAIN XOAUTH2\r\nUSER\r\n.\r\n";
    const int offered = int(Pop3Dialogue::Tls::IfOffered);
    const int required = int(Pop3Dialogue::Tls::Required);
    const QByteArray capaAll = "+OK\r\nUSER\r\nSASL PLAIN OAUTHBEARER XOAUTH2\r\n.\r\n";
    // No USER here, which is what makes a password login turn to AUTH PLAIN.
    const QByteArray capaPlainOnly = "+OK\r\nUIDL\r\nSASL PLAIN\r\n.\r\n";
    const QByteArray capaXoauth2 = "+OK\r\nUSER\r\nSASL XOAUTH2\r\n.\r\n";
    // Written in small letters on purpose: the names must be recognised in either case, and the
    // error text of the row using it shows them in capitals.
    const QByteArray capaTokensOnly = "+OK\r\nsasl oauthbearer xoauth2\r\n.\r\n";

    // USER wins over PLAIN when both are listed. Each arrival brings one command: the greeting
    // CAPA, the list USER u, the first +OK PASS p and the second STAT.
    QTest::newRow("password, USER listed: USER and PASS")
        << password << offered << QList<QByteArray>{kGreeting, capaAll, kOk, kOk}
        << QByteArray("CAPA\r\nUSER u\r\nPASS p\r\nSTAT\r\n") << QStringList{} << QByteArray() << QString()
        << "StateStat";
    // The response waits for the server's "+" and is not put on the AUTH line, so the expected
    // bytes hold two separate lines.
    QTest::newRow("password, no USER: AUTH PLAIN, response on its own line")
        << password << offered << QList<QByteArray>{kGreeting, capaPlainOnly, "+ \r\n", kOk}
        << "CAPA\r\nAUTH PLAIN\r\n" + kPlainResponse + "STAT\r\n"
        << QStringList{} << QByteArray() << QString() << "StateStat";
    // The challenge is a bare "+" without the space after it, which has to count as a go-ahead
    // too.
    QTest::newRow("password, PLAIN refused")
        << password << offered << QList<QByteArray>{kGreeting, capaPlainOnly, "+\r\n", kAuthFailed}
        << "CAPA\r\nAUTH PLAIN\r\n" + kPlainResponse << QStringList{"Error"} << kAuthFailed << QString()
        << "StateAuthResponse";
    // PLAIN has nothing more to say after its one response, so a second challenge is answered with
    // "*", which cancels the exchange. The error is reported only when the server's -ERR arrives,
    // and with that text.
    QTest::newRow("password, a challenge to PLAIN is cancelled")
        << password << offered
        << QList<QByteArray>{kGreeting, capaPlainOnly, "+ \r\n", "+ Zm9v\r\n",
                             "-ERR Authentication aborted\r\n"}
        << "CAPA\r\nAUTH PLAIN\r\n" + kPlainResponse + "*\r\n"
        << QStringList{"Error"} << QByteArray("-ERR Authentication aborted\r\n") << QString()
        << "StateAuthCancel";
    // The dialogue itself ends this login, without any server refusal: the password must not
    // leave, so CAPA stays the only command and the text names the mechanisms found.
    QTest::newRow("password, only token mechanisms: nothing sent")
        << password << offered << QList<QByteArray>{kGreeting, capaTokensOnly} << QByteArray("CAPA\r\n")
        << QStringList{"Error"}
        << QByteArray("The server offers no way to log in with a password (neither USER nor AUTH PLAIN); its "
                      "SASL mechanisms are: OAUTHBEARER XOAUTH2")
        << QString() << "StateCapa";
    // With PLAIN, OAUTHBEARER and XOAUTH2 all listed, a token goes by OAUTHBEARER and never by
    // PLAIN or USER.
    QTest::newRow("token, OAUTHBEARER listed")
        << bearer << offered << QList<QByteArray>{kGreeting, capaAll, "+ \r\n", "+OK Logged in.\r\n"}
        << "CAPA\r\nAUTH OAUTHBEARER\r\n" + kBearerResponse + "STAT\r\n"
        << QStringList{} << QByteArray() << QString() << "StateStat";
    QTest::newRow("token, XOAUTH2 only")
        << bearer << offered << QList<QByteArray>{kGreeting, capaXoauth2, "+ \r\n", kOk}
        << "CAPA\r\nAUTH XOAUTH2\r\n" + kXoauth2Response + "STAT\r\n"
        << QStringList{} << QByteArray() << QString() << "StateStat";
    // Without a capability list there is nothing to choose from, and XOAUTH2 is tried unasked.
    QTest::newRow("token, no CAPA: XOAUTH2")
        << bearer << offered << QList<QByteArray>{kGreeting, kNoCapa, "+ \r\n", kOk}
        << "CAPA\r\nAUTH XOAUTH2\r\n" + kXoauth2Response + "STAT\r\n"
        << QStringList{} << QByteArray() << QString() << "StateStat";
    // The failure challenge is answered with the one byte 0x01 in base64, and the login ends with
    // the -ERR that follows. The status from the challenge goes into the note, while the text
    // stays the server's line.
    QTest::newRow("token, failure challenge answered with 0x01")
        << bearer << offered << QList<QByteArray>{kGreeting, capaAll, "+ \r\n", kFailure, kAuthFailed}
        << "CAPA\r\nAUTH OAUTHBEARER\r\n" + kBearerResponse + "AQ==\r\n"
        << QStringList{"Error"} << kAuthFailed << QStringLiteral("(the token was refused: invalid_token)")
        << "StateAuthCancel";
    // Same course as the row above, but XOAUTH2 expects an empty line here. Sending "AQ==" for
    // both mechanisms would fail this row.
    QTest::newRow("token, XOAUTH2 failure challenge answered with an empty line")
        << bearer << offered << QList<QByteArray>{kGreeting, capaXoauth2, "+ \r\n", kFailure, kAuthFailed}
        << "CAPA\r\nAUTH XOAUTH2\r\n" + kXoauth2Response + "\r\n"
        << QStringList{"Error"} << kAuthFailed << QStringLiteral("(the token was refused: invalid_token)")
        << "StateAuthCancel";
    QTest::newRow("Google: XOAUTH2 though OAUTHBEARER is listed")
        << google << offered << QList<QByteArray>{kGreeting, capaGmail, "+ \r\n", "+OK Welcome.\r\n"}
        << "CAPA\r\nAUTH XOAUTH2\r\n" + kXoauth2Response + "STAT\r\n"
        << QStringList{} << QByteArray() << QString() << "StateStat";
    // The status is a number written as a JSON string, and the note carries it as it came: 401.
    QTest::newRow("Google, token refused: challenge, empty line, -ERR")
        << google << offered
        << QList<
               QByteArray>{kGreeting, capaGmail, "+ \r\n",
                           "+ " +
                               QByteArray(
                                   R"({"status":"401","schemes":"bearer","scope":"https://mail.google.com/"})")
                                   .toBase64() +
                               "\r\n",
                           "-ERR [AUTH] Invalid credentials (Failure)\r\n"}
        << "CAPA\r\nAUTH XOAUTH2\r\n" + kXoauth2Response + "\r\n"
        << QStringList{"Error"} << QByteArray("-ERR [AUTH] Invalid credentials (Failure)\r\n")
        << QStringLiteral("(the token was refused: 401)") << "StateAuthCancel";
    // The -ERR follows the response directly, with no failure challenge between. Nothing is known
    // about the reason, so the note is empty and the state stays StateAuthResponse.
    QTest::newRow("Microsoft: XOAUTH2 in two lines, refused at once")
        << bearer << offered
        << QList<QByteArray>{kGreeting, capaMicrosoft, "+ \r\n",
                             "-ERR Authentication failure: unknown user name or bad password.\r\n"}
        << "CAPA\r\nAUTH XOAUTH2\r\n" + kXoauth2Response << QStringList{"Error"}
        << QByteArray("-ERR Authentication failure: unknown user name or bad password.\r\n") << QString()
        << "StateAuthResponse";
    QTest::newRow("token, refused at once")
        << bearer << offered << QList<QByteArray>{kGreeting, capaXoauth2, "+ \r\n", kAuthFailed}
        << "CAPA\r\nAUTH XOAUTH2\r\n" + kXoauth2Response << QStringList{"Error"} << kAuthFailed << QString()
        << "StateAuthResponse";
    // Refused before any "+", so the token must not appear among the commands.
    QTest::newRow("token, AUTH itself refused")
        << bearer << offered << QList<QByteArray>{kGreeting, capaAll, "-ERR Unsupported mechanism\r\n"}
        << QByteArray("CAPA\r\nAUTH OAUTHBEARER\r\n") << QStringList{"Error"}
        << QByteArray("-ERR Unsupported mechanism\r\n") << QString() << "StateAuth";
    // The first list offers STLS, and the mechanisms come only with the second: what was learnt
    // before the handshake is not relied on, so CAPA is sent again. The token follows after that.
    QTest::newRow("token inside TLS only")
        << bearer << offered
        << QList<QByteArray>{kGreeting, "+OK\r\nSTLS\r\n.\r\n", "+OK go\r\n", kHandshake, capaAll, "+ \r\n",
                             kOk}
        << "CAPA\r\nSTLS\r\nCAPA\r\nAUTH OAUTHBEARER\r\n" + kBearerResponse + "STAT\r\n"
        << QStringList{"StartTls"} << QByteArray() << QString() << "StateStat";
    // With Tls::Required a list without STLS ends the login, although it offers usable mechanisms.
    // The outcome is TlsMissing and not Error, so the buffer check in login() does not apply to
    // this row.
    QTest::newRow("token, STLS gone where it was offered: not sent")
        << bearer << required << QList<QByteArray>{kGreeting, capaAll} << QByteArray("CAPA\r\n")
        << QStringList{"TlsMissing"}
        << QByteArray("The server offered STLS before but not now; the password was not sent.") << QString()
        << "StateCapa";
}

void tst_Pop3Sasl::login() {
    QFETCH(int, secret);
    QFETCH(int, tls);
    QFETCH(QList<QByteArray>, arrivals);
    QFETCH(QByteArray, commands);
    QFETCH(QStringList, outcomes);
    QFETCH(QByteArray, text);
    QFETCH(QString, note);
    QFETCH(QString, finalState);

    const QByteArray secretBytes = Secret(secret) != Secret::Password ? kToken : QByteArray("p");
    // Both runs must give equal results, which proves that no answer is acted on before its line
    // or list is complete. Each run gets a dialogue of its own, as state and buffer would carry
    // over.
    for (const QList<QByteArray>& feed : {arrivals, byteByByte(arrivals)}) {
        Pop3Dialogue d;
        d.start("u", secretBytes, Pop3Dialogue::Tls(tls), {}, Secret(secret));
        const Outcomes o = runWithNotes(d, feed);
        QCOMPARE(o.t.commands, commands);
        QCOMPARE(o.t.outcomes, outcomes);
        // No outcome means no text; the empty value stands in, because last() must not be called
        // on an empty list.
        QCOMPARE(o.t.texts.isEmpty() ? QByteArray() : o.t.texts.last(), text);
        QCOMPARE(o.note, note);
        QCOMPARE(QString::fromLatin1(Pop3Dialogue::stateName(d.state())), finalState);
        // A check that failed keeps nothing of it.
        if (outcomes.contains(QStringLiteral("Error")))
            QCOMPARE(d.bufferedBytes(), qsizetype(0));
    }
}

// The advice depends on three things together: the capability list, the wording or code of the
// refusal, and whether a password or a token was sent. Neighbouring rows change one of them to
// show that it matters.
void tst_Pop3Sasl::advice_data() {
    QTest::addColumn<QByteArray>("capa");
    QTest::addColumn<QByteArray>("refusal");
    QTest::addColumn<QString>("advice");
    QTest::addColumn<bool>("token"); // a token login by AUTH, else USER and PASS

    // USER is listed beside token mechanisms, so a password is still sent by USER and PASS and the
    // refusal does come from the server.
    const QByteArray tokensOnly = "+OK\r\nUSER\r\nSASL OAUTHBEARER XOAUTH2\r\n.\r\n";
    const QByteArray withPlain = "+OK\r\nUSER\r\nSASL PLAIN XOAUTH2\r\n.\r\n";
    const QString noPassword =
        QStringLiteral("This server takes no password: use Settings > Sign in with browser…");
    const QString checkPassword = QStringLiteral(
        "Check the login and password in Settings > Account; a saved change is used from the next start of "
        "Quillmere.");
    const QString popOff = QStringLiteral(
        "The provider took the sign-in, but its POP did not: POP may be off for this mailbox (Outlook.com: "
        "Settings > Mail > Forwarding and IMAP > \"Let devices and apps use POP\"; Microsoft 365: the "
        "administrator allows POP for the mailbox), or the browser signed in to another account than the "
        "login.");
    const QByteArray microsoft = "+OK\r\nTOP\r\nUIDL\r\nSASL PLAIN XOAUTH2\r\nUSER\r\n.\r\n";
    const QByteArray microsoftRefusal = "-ERR Logon failure: unknown user name or bad password.\r\n";
    QTest::newRow("[AUTH] where only tokens are offered")
        << tokensOnly << QByteArray("-ERR [AUTH] Authentication failed.\r\n") << noPassword << false;
    QTest::newRow("[AUTH] where PLAIN is offered too")
        << withPlain << QByteArray("-ERR [AUTH] Authentication failed.\r\n") << checkPassword << false;
    // PLAIN is on this list, so the list alone would suggest a mistyped password. The wording of
    // the refusal together with XOAUTH2 leads to the other advice; the next row takes XOAUTH2 away
    // and gets the password advice back.
    QTest::newRow("password to Microsoft") << microsoft << microsoftRefusal << noPassword << false;
    QTest::newRow("same text where no XOAUTH2 is listed")
        << QByteArray("+OK\r\nUSER\r\n.\r\n") << microsoftRefusal << checkPassword << false;
    // Nearly the same wording as for the password, but after a token was sent, so advice about
    // passwords would mislead.
    QTest::newRow("token to Microsoft, POP off")
        << microsoft << QByteArray("-ERR Authentication failure: unknown user name or bad password.\r\n")
        << popOff << true;
    QTest::newRow("token refused elsewhere")
        << tokensOnly << QByteArray("-ERR [AUTH] Authentication failed.\r\n") << QString() << true;
    QTest::newRow("Gmail's bad password")
        << QByteArray("+OK\r\nUSER\r\nSASL PLAIN XOAUTH2 OAUTHBEARER\r\n.\r\n")
        << QByteArray("-ERR [AUTH] Username and password not accepted.\r\n") << checkPassword << false;
    // The [AUTH] code alone would point to the password. The wording has to be looked at first,
    // and here it leaves no advice at all.
    QTest::newRow("plaintext refused: a matter of TLS, not of the password")
        << withPlain
        << QByteArray(
               "-ERR [AUTH] Plaintext authentication disallowed on non-secure (SSL/TLS) connections.\r\n")
        << QString() << false;
    // Also an [AUTH] refusal: the more particular wording must win over the general advice to
    // check the password.
    QTest::newRow("app password")
        << withPlain
        << QByteArray("-ERR [AUTH] Application-specific password required: https://support.example\r\n")
        << QStringLiteral(
               "The provider wants an app password here: make one in the account's security settings "
               "and enter it in Settings > Account.")
        << false;
    QTest::newRow("POP turned off")
        << withPlain
        << QByteArray(
               "-ERR [SYS/PERM] Your account is not enabled for POP access. Please visit your settings.\r\n")
        << QStringLiteral(
               "POP access seems to be off for this mailbox: turn it on in the provider's web settings "
               "(for Gmail: Settings > Forwarding and POP/IMAP).")
        << false;
    QTest::newRow("in use") << withPlain << QByteArray("-ERR [IN-USE] Mailbox locked\r\n")
                            << QStringLiteral(
                                   "Another program is using this mailbox right now: check again when "
                                   "it is done.")
                            << false;
    QTest::newRow("login delay") << withPlain << QByteArray("-ERR [LOGIN-DELAY] wait\r\n")
                                 << QStringLiteral("The server allows a login only every so often: wait some "
                                                   "minutes before the next check.")
                                 << false;
    QTest::newRow("bare refusal names nothing")
        << withPlain << QByteArray("-ERR wrong\r\n") << QString() << false;
    // No response code at all; the phrase "Login failed" is enough, unlike the bare "wrong" in the
    // row above.
    QTest::newRow("Courier's bad password")
        << withPlain << QByteArray("-ERR Login failed.\r\n") << checkPassword << false;
}

// The server's text stays first and unchanged; the advice comes beside it.
void tst_Pop3Sasl::advice() {
    QFETCH(QByteArray, capa);
    QFETCH(QByteArray, refusal);
    QFETCH(QString, advice);
    QFETCH(bool, token);
    Pop3Dialogue d;
    d.start("u", token ? kToken : "p", Pop3Dialogue::Tls::IfOffered, {},
            token ? Secret::BearerToken : Secret::Password);
    // The third arrival is the go-ahead for the token's response, or the +OK to USER that brings
    // PASS. In both cases the refusal is then the answer to the secret.
    const Outcomes o = runWithNotes(d, {kGreeting, capa, token ? "+ \r\n" : kOk, refusal});
    // Ten bytes are just "CAPA", its line end and "AUTH", so the mechanism and the response are
    // left to login(). The password transcript has 22 bytes, so left(100) compares it whole.
    QCOMPARE(o.t.commands.left(token ? 10 : 100),
             token ? QByteArray("CAPA\r\nAUTH") : QByteArray("CAPA\r\nUSER u\r\nPASS p\r\n"));
    QCOMPARE(o.t.outcomes, QStringList{"Error"});
    QCOMPARE(o.t.texts.last(), refusal);
    QCOMPARE(o.advice, advice);
}

// The client messages, decoded: the layouts of RFC 4616, RFC 7628 and XOAUTH2.
void tst_Pop3Sasl::messages() {
    // The length is given because the text starts with a NUL byte, where a plain C string would
    // end at once.
    QCOMPARE(QByteArray::fromBase64(Pop3Sasl::plain("u", "p")), QByteArray("\0u\0p", 4));
    // The comma and the equals sign separate fields in this header, so within the login they
    // become =2C and =3D: "a,b=c" turns into "a=2Cb=3Dc". The literal is split before "auth"
    // because \x takes all hex digits that follow, and the "a" would be read as one.
    QCOMPARE(QByteArray::fromBase64(Pop3Sasl::oauthBearer("a,b=c", "T")),
             QByteArray("n,a=a=2Cb=3Dc,\x01"
                        "auth=Bearer T\x01\x01"));
    QCOMPARE(QByteArray::fromBase64(Pop3Sasl::xoauth2("me@example.org", "T")),
             QByteArray("user=me@example.org\x01"
                        "auth=Bearer T\x01\x01"));
    QCOMPARE(QByteArray::fromBase64(Pop3Sasl::oauthBearer("u", "T", "pop.example.org", 995)),
             QByteArray("n,a=u,\x01host=pop.example.org\x01port=995\x01"
                        "auth=Bearer T\x01\x01"));
    // The constant, the function and the decoded byte are checked apart, so a wrong expectation in
    // the login table cannot hide behind a matching wrong constant.
    QCOMPARE(QByteArray(Pop3Sasl::FailureAnswer), QByteArray("AQ==\r\n"));
    QCOMPARE(Pop3Sasl::failureAnswer("OAUTHBEARER"), QByteArray("AQ==\r\n"));
    QCOMPARE(Pop3Sasl::failureAnswer("XOAUTH2"), QByteArray("\r\n"));
    QCOMPARE(QByteArray::fromBase64("AQ=="), QByteArray("\x01"));
}

void tst_Pop3Sasl::challengeStatus_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("status");
    QTest::newRow("RFC 7628 example") << kFailure << QByteArray("invalid_token");
    QTest::newRow("numeric") << "+ " + QByteArray(R"({"status":"401"})").toBase64() + "\r\n"
                             << QByteArray("401");
    // The JSON escape yields a real control byte, which must come out as the four visible
    // characters \x07, since the status ends up in a note shown as text.
    QTest::newRow("control bytes escaped")
        << "+ " + QByteArray("{\"status\":\"a\\u0007b\"}").toBase64() + "\r\n"
        << QByteArray("a\\x07b");
    // This row and the next two fail at different stages: the base64, the JSON, and a challenge
    // with nothing in it. Each gives an empty status and no error.
    QTest::newRow("not base64") << QByteArray("+ !!!\r\n") << QByteArray();
    QTest::newRow("not JSON") << "+ " + QByteArray("status").toBase64() + "\r\n" << QByteArray();
    QTest::newRow("empty challenge") << QByteArray("+ \r\n") << QByteArray();
    // The server decides how long the status is, so it is cut: of 5000 letters 100 remain.
    QTest::newRow("long status bounded")
        << "+ " + ("{\"status\":\"" + QByteArray(5000, 'x') + "\"}").toBase64() + "\r\n"
        << QByteArray(100, 'x');
}

void tst_Pop3Sasl::challengeStatus() {
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, status);
    QCOMPARE(Pop3Sasl::challengeStatus(line), status);
}

void tst_Pop3Sasl::overSocket_data() {
    QTest::addColumn<int>("secret");
    QTest::addColumn<QByteArrayList>("capabilities");
    QTest::addColumn<QByteArrayList>("commands"); // what the server saw up to STAT
    // Must equal the token that overSocket() logs in with, because the expected response below is
    // computed from it.
    const QByteArray token = "tok.en";
    QTest::newRow("no USER: AUTH PLAIN") << int(Secret::Password) << QByteArrayList{"UIDL", "SASL PLAIN"}
                                         << QByteArrayList{"CAPA", "AUTH PLAIN", "AHUAcA==", "STAT"};
    QTest::newRow("token: XOAUTH2 in two lines")
        << int(Secret::BearerToken) << QByteArrayList{"USER", "SASL PLAIN XOAUTH2"}
        << QByteArrayList{"CAPA", "AUTH XOAUTH2", Pop3Sasl::xoauth2("u", token), "STAT"};
    // The response names the host and port connected to; filled in below.
    QTest::newRow("token: OAUTHBEARER names host and port")
        << int(Secret::BearerToken) << QByteArrayList{"USER", "SASL XOAUTH2 OAUTHBEARER"}
        << QByteArrayList{"CAPA", "AUTH OAUTHBEARER", "(host and port)", "STAT"};
}

// Over a real socket: the server sees each line of the exchange on its own,
// and the mail comes as after USER and PASS.
void tst_Pop3Sasl::overSocket() {
    QFETCH(int, secret);
    QFETCH(QByteArrayList, capabilities);
    QFETCH(QByteArrayList, commands);
    ScriptedPop3Server server;
    server.capabilities = capabilities;
    server.mailbox = {"Subject: s\r\n\r\nbody\r\n"};
    // Answers the SASL lines itself and returns true for them; false leaves the command to the
    // server's ordinary answers.
    server.script = [](QTcpSocket* client, const QByteArray& command) {
        if (command.startsWith("AUTH ")) {
            client->write("+ \r\n");
            return true;
        }
        // The response has no command word, so it is known by what it is not: not empty, no space,
        // as base64 has none, and none of the bare commands listed. A session that sends another
        // command without argument needs it added here, or it would be answered as a login.
        if (!command.isEmpty() && !command.contains(' ') && command != "CAPA" && command != "STAT" &&
            command != "QUIT" && command != "UIDL" && command != "LIST") {
            client->write("+OK Logged in.\r\n"); // the response line
            return true;
        }
        return false;
    };
    // Declared before the session, which holds a pointer to it, so that it is destroyed after the
    // session.
    QSslSocket ws;
    Pop3Session session(&ws);
    QSignalSpy messages(&session, &Pop3Session::messageReceived);
    QSignalSpy finished(&session, &Pop3Session::finished);
    const QByteArray secretBytes =
        Secret(secret) == Secret::BearerToken ? QByteArray("tok.en") : QByteArray("p");
    ServerAddress address;
    address.host = QStringLiteral("127.0.0.1");
    address.port = server.port();
    // The port is known only once the server listens, so this response cannot be in the table.
    if (commands.size() > 2 && commands[2] == "(host and port)")
        commands[2] = Pop3Sasl::oauthBearer("u", secretBytes, "127.0.0.1", server.port());
    QVERIFY(session.CheckMessageBoard(address, "u", secretBytes, Secret(secret)));
    // The session works from the event loop, which runs inside wait(); ten seconds without the
    // signal fail the test.
    QVERIFY(finished.wait(10000));
    // Only as many commands as the row lists are compared. What follows STAT is the fetch, which
    // is judged by the mail that arrives.
    QCOMPARE(server.commands.mid(0, commands.size()), commands);
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.first().first().toByteArray(), QByteArray("Subject: s\r\n\r\nbody\r\n"));
}

// Supplies an event loop without a GUI; the socket test needs one for its signals.
QTEST_GUILESS_MAIN(tst_Pop3Sasl)
#include "tst_pop3sasl.moc"
