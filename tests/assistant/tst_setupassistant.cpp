// The set-up assistant as a user meets it, offscreen and in process: the
// provider proposed from the address, the fields filled, Save and Cancel,
// the keyboard and the names screen readers hear.
#include "BoxRecorder.h"
#include "FocusChain.h"
#include "ProbeRun.h"
#include "ScriptedPop3Server.h"
#include "TestCertificates.h"
#include "TestFiles.h"
#include "account/AccountFile.h"
#include "account/AccountStore.h"
#include "account/PasswordProtection.h"
#include "app/frmMain.h"
#include "assistant/SetupAssistant.h"

#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using Provider = ProviderGuess::Provider;
// Needed for addColumn<Provider>() and QFETCH; it stays outside the unnamed namespace because it
// specialises a global template.
Q_DECLARE_METATYPE(ProviderGuess::Provider)

namespace {

// Finds a widget by object name and type, and gives null when either does not match. Most callers
// use the result unchecked, so renaming a widget in the assistant means renaming it here too.
template <typename T> T* child(QWidget* window, const char* name) {
    return window->findChild<T*>(QLatin1StringView(name));
}

// The name as assistive software gets it. Without an accessible interface it is empty, which the
// tests treat as a missing name.
QString spokenName(QWidget* widget) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(widget);
    return a ? a->text(QAccessible::Name) : QString();
}

} // namespace

// Each test gets a fresh account folder from init() and usually one window from open(). The config
// folder, and with it the key for passwords, stays the same for the whole run, so what one window
// saved can be opened again by a later load.
class tst_SetupAssistant : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void providerProposedFromTheAddress_data();
    void providerProposedFromTheAddress();
    void microsoft365IsChosenForAnyDomain();
    void browserWayAsksForWhatIsNotBuiltIn_data();
    void browserWayAsksForWhatIsNotBuiltIn();
    void saveWritesWhatTheStartReadsWithoutABox_data();
    void saveWritesWhatTheStartReadsWithoutABox();
    void problemsOfTheFileAreSaidBeforeSave_data();
    void problemsOfTheFileAreSaidBeforeSave();
    void cancelWritesNothing_data();
    void cancelWritesNothing();
    void keyboardWalksTheFormAndScreenReadersHearTheLabels();
    void keyboardChoosesTheWayIn();
    void testButtonReportsInTheWindow();
    void commonPortsFillTheServerLine();
    void testTrustsTheAccountsCaFile();
    void signedInAccountOfAnotherProviderIsKept();

private:
    // Shown, with the account file of the folder (if any) read in.
    std::unique_ptr<SetupAssistant> open(ConnectionProbe::Ports ports = {},
                                         const QList<QSslCertificate>& ca = {});
    void typeAddressAndGoOn(SetupAssistant& w, const QString& address);

    QTemporaryDir m_configHome;
    // Held by pointer so that init() can put a new folder in its place for every test and every
    // data row; cleanup() then deletes the old one with its files.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_SetupAssistant::initTestCase() {
    // No secret store here: the key goes to a key file under this temporary
    // config folder, never into the user's own.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    QVERIFY(m_configHome.isValid());
    qputenv("XDG_CONFIG_HOME", m_configHome.path().toLocal8Bit());
}

void tst_SetupAssistant::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void tst_SetupAssistant::cleanup() {
    m_dir.reset();
}

// Hands the window to the caller, who owns it. Null means it never became visible, so each test
// checks the result with QVERIFY: a failing QVERIFY in here would try to return without a value.
std::unique_ptr<SetupAssistant> tst_SetupAssistant::open(ConnectionProbe::Ports ports,
                                                         const QList<QSslCertificate>& ca) {
    auto w = std::make_unique<SetupAssistant>(m_dir->path(), ca, ports);
    w->showModal();
    if (!QTest::qWaitFor([&] { return w->isVisible(); }, 10000))
        return nullptr;
    // The tests send keys to QApplication::focusWidget(), which is null as long as no window of
    // the program is active.
    w->activateWindow();
    return w;
}

// Typing adds to what the field holds, so a test whose account file already filled it has to clear
// it first. Return then goes on to the server page, where the focus lands in txtServer; many tests
// type there next without setting the focus.
void tst_SetupAssistant::typeAddressAndGoOn(SetupAssistant& w, const QString& address) {
    auto* field = child<QLineEdit>(&w, "txtAddress");
    field->setFocus();
    QTest::keyClicks(field, address);
    QTest::keyClick(field, Qt::Key_Return);
}

// An empty server means that the field on the next page stays empty, and an empty hint that no
// advice is shown. The last four rows are near misses that must end as "Other".
void tst_SetupAssistant::providerProposedFromTheAddress_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<Provider>("provider");
    QTest::addColumn<QString>("server"); // the line filled in on the next page
    QTest::addColumn<QString>("hint");   // what to switch on, in part
    const QString gmail = "pop3s://pop.gmail.com";
    const QString microsoft = "pop3s://outlook.office365.com";
    const QString pop = "Forwarding and POP/IMAP";
    const QString letPop = "Settings > Mail > Forwarding and IMAP > \"Let devices and apps use POP\"";
    QTest::newRow("gmail.com") << "someone@gmail.com" << Provider::Gmail << gmail << pop;
    // The domain is matched whatever its capitals, but the login on the next page must keep the
    // address exactly as typed.
    QTest::newRow("googlemail.com, capitals") << "Someone@GoogleMail.COM" << Provider::Gmail << gmail << pop;
    QTest::newRow("outlook.com") << "someone@outlook.com" << Provider::OutlookCom << microsoft << letPop;
    QTest::newRow("hotmail.com") << "someone@hotmail.com" << Provider::OutlookCom << microsoft << letPop;
    // Hotmail and Live count under country endings too, so comparing with a fixed "hotmail.com"
    // would not be enough.
    QTest::newRow("hotmail.co.uk") << "someone@hotmail.co.uk" << Provider::OutlookCom << microsoft << letPop;
    QTest::newRow("live.de") << "someone@live.de" << Provider::OutlookCom << microsoft << letPop;
    QTest::newRow("msn.com") << "someone@msn.com" << Provider::OutlookCom << microsoft << letPop;
    QTest::newRow("a company") << "someone@example.org" << Provider::Other << QString() << QString();
    // A known domain at the start of a longer one proves nothing: this address belongs to
    // example.org.
    QTest::newRow("gmail.com inside another domain")
        << "someone@gmail.com.example.org" << Provider::Other << QString() << QString();
    QTest::newRow("livemail, not live")
        << "someone@livemail.example" << Provider::Other << QString() << QString();
    QTest::newRow("a subdomain of outlook.com")
        << "someone@mail.outlook.com" << Provider::Other << QString() << QString();
}

void tst_SetupAssistant::providerProposedFromTheAddress() {
    QFETCH(QString, address);
    QFETCH(Provider, provider);
    QFETCH(QString, server);
    QFETCH(QString, hint);
    auto w = open();
    QVERIFY(w);
    QCOMPARE(QApplication::focusWidget(), child<QLineEdit>(w.get(), "txtAddress"));
    typeAddressAndGoOn(*w, address);
    QCOMPARE(w->provider(), provider);
    QCOMPARE(child<QComboBox>(w.get(), "cboProvider")->currentText(), ProviderGuess::name(provider));
    QCOMPARE(w->currentId(), int(SetupAssistant::PageServer));
    QCOMPARE(child<QLineEdit>(w.get(), "txtServer")->text(), server);
    QCOMPARE(child<QLineEdit>(w.get(), "txtLogin")->text(), address);
    auto* switchOn = child<QLabel>(w.get(), "lblSwitchOn");
    // isVisible() is true only when the page itself is showing, so this has to come after the move
    // to the server page.
    QCOMPARE(switchOn->isVisible(), !hint.isEmpty());
    if (!hint.isEmpty())
        QVERIFY2(switchOn->text().contains(hint), qPrintable(switchOn->text()));
    // Another provider: the forms of the server line, and the common ports.
    const bool other = provider == Provider::Other;
    QCOMPARE(child<QLabel>(w.get(), "lblServerForms")->isVisible(), other);
    QCOMPARE(child<QPushButton>(w.get(), "cmdPorts")->isVisible(), other);
    if (provider == Provider::Gmail)
        QVERIFY(child<QLabel>(w.get(), "lblPasswordHint")->text().contains("app password"));
    // The field is wide enough for the longest form the README lists.
    auto* field = child<QLineEdit>(w.get(), "txtServer");
    // The text width leaves out frame and margins, so the field has to be wider than the text, not
    // just equal to it.
    QVERIFY(field->width() > field->fontMetrics().horizontalAdvance("pop3s://[2001:db8::1]:995"));
}

void tst_SetupAssistant::microsoft365IsChosenForAnyDomain() {
    auto w = open();
    QVERIFY(w);
    // A school's own domain gives no sign of who runs its mail, so the proposal stays at "Other"
    // until the user chooses.
    QTest::keyClicks(QApplication::focusWidget(), "someone@school.example.edu");
    QCOMPARE(w->provider(), Provider::Other);
    auto* combo = child<QComboBox>(w.get(), "cboProvider");
    combo->setFocus();
    // Up from "Another provider", the last item.
    QTest::keyClick(combo, Qt::Key_Up);
    // A single key press, so Microsoft 365 must stand directly above the last item; a new provider
    // between the two would break this step.
    QCOMPARE(w->provider(), Provider::Microsoft365);
    // The address no longer decides once the user chose.
    auto* address = child<QLineEdit>(w.get(), "txtAddress");
    address->setFocus();
    // The address now ends in "edux". Were the provider still guessed from it, this key press
    // would set it back to "Other".
    QTest::keyClicks(address, "x");
    QCOMPARE(w->provider(), Provider::Microsoft365);
    QTest::keyClick(address, Qt::Key_Return);
    QCOMPARE(child<QLineEdit>(w.get(), "txtServer")->text(), QStringLiteral("pop3s://outlook.office365.com"));
    // Choosing Microsoft 365 also selects the browser way, without the user touching the radio
    // buttons.
    QVERIFY(child<QRadioButton>(w.get(), "optBrowser")->isChecked());
    QVERIFY(child<QLabel>(w.get(), "lblSwitchOn")->text().contains("administrator"));
}

// Google's way needs a client secret and Microsoft's a tenant. Each row also checks that the other
// one's field stays hidden.
void tst_SetupAssistant::browserWayAsksForWhatIsNotBuiltIn_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("secret"); // client secret asked (Google)
    QTest::addColumn<bool>("tenant"); // tenant asked (Microsoft)
    QTest::newRow("Gmail") << "someone@gmail.com" << true << false;
    QTest::newRow("Outlook.com") << "someone@outlook.com" << false << true;
}

void tst_SetupAssistant::browserWayAsksForWhatIsNotBuiltIn() {
    QFETCH(QString, address);
    QFETCH(bool, secret);
    QFETCH(bool, tenant);
    auto w = open();
    QVERIFY(w);
    typeAddressAndGoOn(*w, address);
    // For Outlook.com this way is already chosen, so the click changes nothing there; for Gmail it
    // switches over from the password.
    child<QRadioButton>(w.get(), "optBrowser")->click();
    QVERIFY(!child<QLineEdit>(w.get(), "txtPassword")->isVisible());
    // This build has no client id of its own.
    QVERIFY(child<QLineEdit>(w.get(), "txtClientId")->isVisible());
    QCOMPARE(child<QLineEdit>(w.get(), "txtClientSecret")->isVisible(), secret);
    QCOMPARE(child<QLineEdit>(w.get(), "txtTenant")->isVisible(), tenant);
    const QString hint = child<QLabel>(w.get(), "lblClientHint")->text();
    QVERIFY2(hint.contains("\"Signing in with the browser (OAuth2)\""), qPrintable(hint));
    // Save waits for a sign-in that succeeded; the sign-in for a client id.
    QVERIFY(!w->button(QWizard::FinishButton)->isEnabled());
    QVERIFY(!child<QPushButton>(w.get(), "cmdSignIn")->isEnabled());
    // One typed value is enough to unlock the sign-in. Save must stay locked all the same, because
    // no sign-in has taken place.
    QTest::keyClicks(child<QLineEdit>(w.get(), "txtClientId"), "my-client");
    QVERIFY(child<QPushButton>(w.get(), "cmdSignIn")->isEnabled());
    QVERIFY(!w->button(QWizard::FinishButton)->isEnabled());
    QTest::keyClick(w.get(), Qt::Key_Escape);
    QVERIFY(!AccountFile::exists(m_dir->path()));
}

void tst_SetupAssistant::saveWritesWhatTheStartReadsWithoutABox_data() {
    // "-" stands for no file, since an empty byte array would be a valid content: a file with
    // nothing in it.
    QTest::addColumn<QByteArray>("before"); // the account file there, "-" for none
    QTest::addColumn<QByteArray>("tail");   // what must follow the third line afterwards, byte for byte
    QTest::newRow("no file") << QByteArray("-") << QByteArray();
    // The tail is awkward on purpose: a blank line, a key of no known meaning and no line break at
    // the end. All of it has to survive a save unchanged.
    QTest::newRow("a file with settings lines")
        << QByteArray("old.example.org\nold\nold password\ncafile=\nscope=pop\n\ncolour=blue")
        << QByteArray("cafile=\nscope=pop\n\ncolour=blue");
}

void tst_SetupAssistant::saveWritesWhatTheStartReadsWithoutABox() {
    // The whole way of an account: read what is there, replace the first three lines by typing,
    // save, then start the program on the result and open the password again.
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, tail);
    // An empty cafile= would be named in a box: the row keeps a harmless file instead.
    if (before != "-")
        QVERIFY(writeAccountBytes(m_dir->path(), before.replace("cafile=\n", "")));
    // The same cut as in the file above, so that both sides agree: the tail expected is
    // "scope=pop", a blank line and "colour=blue". For the row without a file it stays empty.
    tail.replace("cafile=\n", "");
    auto w = open();
    QVERIFY(w);
    auto* address = child<QLineEdit>(w.get(), "txtAddress");
    // The second line of the file, the login, is what fills the address field.
    QCOMPARE(address->text(), before == "-" ? QString() : QStringLiteral("old"));
    address->clear();
    typeAddressAndGoOn(*w, "me@example.org");
    QCOMPARE(QApplication::focusWidget(), child<QLineEdit>(w.get(), "txtServer"));
    QTest::keyClicks(QApplication::focusWidget(), "pop.example.org:1110");
    auto* password = child<QLineEdit>(w.get(), "txtPassword");
    // An account there: its password, opened, is in the box.
    QCOMPARE(password->text(), before == "-" ? QString() : QStringLiteral("old password"));
    password->clear();
    password->setFocus();
    QTest::keyClicks(password, "my secret");
    // The spy has to exist before the key press, or a signal sent at once would be missed.
    QSignalSpy finished(w.get(), &QDialog::finished);
    // Enter saves on the last page.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // Waits, because saving may finish only after the key press has returned; the window closes
    // once it is done.
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().toInt(), int(QDialog::Accepted));

    const QString file = AccountFile::path(m_dir->path());
    const QByteArray saved = readRaw(file);
    // Octal: read and write for the owner, nothing for anyone else.
    QCOMPARE(modeOf(file), 0600);
    // The first three lines are written anew with CRLF, while the lines after them keep the plain
    // line feeds they had.
    QVERIFY2(saved.startsWith("pop.example.org:1110\r\nme@example.org\r\n"), saved.constData());
    // With an empty tail this says that the file ends right after the line break of the third
    // line.
    QVERIFY2(saved.endsWith("\r\n" + tail), saved.constData());
    QVERIFY(!saved.contains("my secret"));
    // Index 2 is the third line, the password. It has to be there in protected form, not merely be
    // missing as plain text.
    QVERIFY(PasswordProtection::looksProtected(AccountLines::split(saved).at(2).text(saved)));

    // The program's own start reads it: no box, the password opened.
    BoxRecorder boxes;
    // Created after the recorder, so that a box shown during the start is caught as well.
    frmMain main(m_dir->path());
    QCOMPARE(main.Load(), frmMain::LoadResult::Loading);
    QTRY_VERIFY(main.isAccountLoaded());
    QCOMPARE(boxes.texts(), QStringList());
    // A QCOMPARE that fails inside the callback leaves only the callback, before loaded is set, so
    // the wait below fails too and the test cannot pass by accident.
    bool loaded = false;
    AccountStore::load(m_dir->path(), this, [&](const AccountStore::Loaded& l) {
        QCOMPARE(l.file.values.Password, QByteArray("my secret"));
        QCOMPARE(l.passwordError, QString());
        loaded = true;
    });
    QTRY_VERIFY(loaded);
}

void tst_SetupAssistant::problemsOfTheFileAreSaidBeforeSave_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("said");
    // The %1 is kept as a mark here, since the folder is made per test; the test puts the path of
    // the account file in its place.
    QTest::newRow("a line that is no setting") << QByteArray("pop.example.org\nme\npw\nno equals sign here\n")
                                               << "Line 4 of " + QStringLiteral("%1") + " is not a setting";
    QTest::newRow("a CA file that is not there")
        << QByteArray("pop.example.org\nme\npw\ncafile=/nonexistent/ca.pem\n")
        << "Line 4 of " + QStringLiteral("%1") + " (cafile) ";
    // 70 * 1024 is 71680 bytes, which has to stay above AccountFile::MaxFileBytes. If that limit
    // grew past it, the branch that tries to save would be skipped.
    QTest::newRow("a file too large to read")
        << QByteArray(70 * 1024, 'x') << "cannot be read, so Save leaves it";
}

// Save keeps the lines after the third and never replaces a file it cannot
// read: what is wrong there is said at once, in the window.
void tst_SetupAssistant::problemsOfTheFileAreSaidBeforeSave() {
    QFETCH(QByteArray, file);
    QFETCH(QString, said);
    QVERIFY(writeAccountBytes(m_dir->path(), file));
    auto w = open();
    QVERIFY(w);
    // Read without waiting: the problem must already be in the window when open() returns, before
    // the user can get as far as Save.
    const QString text = child<QLabel>(w.get(), "lblOutcome")->text();
    QVERIFY2(text.contains(said.arg(AccountFile::path(m_dir->path()))), qPrintable(text));
    // Only for the file that cannot be read. The form is filled in completely, so that the old
    // file is the one thing that can stop the save.
    if (file.size() > AccountFile::MaxFileBytes) {
        typeAddressAndGoOn(*w, "me@example.org");
        QTest::keyClicks(child<QLineEdit>(w.get(), "txtServer"), "pop.example.org");
        child<QLineEdit>(w.get(), "txtPassword")->setText("pw");
        QTest::keyClick(child<QLineEdit>(w.get(), "txtPassword"), Qt::Key_Return);
        QTRY_VERIFY(
            child<QLabel>(w.get(), "lblOutcome")->text().startsWith("The account could not be saved: "));
        QVERIFY(w->isVisible());
        // Compared byte for byte: a failed save must not have shortened or emptied the old file.
        QCOMPARE(readRaw(AccountFile::path(m_dir->path())), file);
    }
}

void tst_SetupAssistant::cancelWritesNothing_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QByteArray>("before");
    // Three ways to leave, each with and without a file, make six rows. The "%s" puts the way into
    // the row's name, and the C string becomes a QString in the column.
    for (const char* how : {"Cancel", "Esc", "close box"}) {
        QTest::addRow("%s, no file", how) << how << QByteArray("-");
        QTest::addRow("%s, a file", how) << how << QByteArray("pop.example.org\nme\npw\nscope=x");
    }
}

void tst_SetupAssistant::cancelWritesNothing() {
    QFETCH(QString, how);
    QFETCH(QByteArray, before);
    if (before != "-")
        QVERIFY(writeAccountBytes(m_dir->path(), before));
    auto w = open();
    QVERIFY(w);
    child<QLineEdit>(w.get(), "txtAddress")->clear();
    typeAddressAndGoOn(*w, "me@example.org");
    QTest::keyClicks(QApplication::focusWidget(), "pop.other.example");
    child<QLineEdit>(w.get(), "txtPassword")->setText("typed");
    QSignalSpy finished(w.get(), &QDialog::finished);
    // By now every field differs from the file, so anything written on the way out would show in
    // the comparison at the end.
    if (how == "Cancel")
        QTest::mouseClick(w->button(QWizard::CancelButton), Qt::LeftButton);
    else if (how == "Esc")
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    else
        QVERIFY(w->close());
    // Not a waiting comparison: cancelling has nothing to save, so the window is finished as soon
    // as the key, click or close() returns. The count also shows that it finishes only once.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().toInt(), int(QDialog::Rejected));
    // Whatever was queued has run: still nothing written.
    bool drained = false;
    // The load serves as a marker in the queue. Looking at the file straight away could miss a
    // write that was still to come.
    AccountStore::load(m_dir->path(), this, [&](const AccountStore::Loaded&) { drained = true; });
    QTRY_VERIFY(drained);
    if (before == "-")
        QVERIFY(!AccountFile::exists(m_dir->path()));
    else
        QCOMPARE(readRaw(AccountFile::path(m_dir->path())), before);
}

void tst_SetupAssistant::keyboardWalksTheFormAndScreenReadersHearTheLabels() {
    auto w = open();
    QVERIFY(w);
    const auto names = [](const QList<QWidget*>& chain) {
        QStringList out;
        for (QWidget* c : chain)
            out << c->objectName();
        return out;
    };
    // Names are compared rather than pointers, so a failure says which widget is out of place.
    QStringList first = names(tabChain(w.get()));
    // Only the first two are fixed; the rest of the chain, such as the wizard's own buttons, is
    // left open.
    QCOMPARE(first.mid(0, 2), (QStringList{"txtAddress", "cboProvider"}));
    // Next is not to be had before there is an address.
    QVERIFY(!w->button(QWizard::NextButton)->isEnabled());
    typeAddressAndGoOn(*w, "me@example.org");
    QCOMPARE(w->currentId(), int(SetupAssistant::PageServer));
    const QStringList second = names(tabChain(w.get()));
    // cmdPorts is in the chain because example.org is "Another provider"; for Gmail the button is
    // hidden.
    QCOMPARE(second.mid(0, 5), (QStringList{"txtServer", "txtLogin", "txtPassword", "cmdTest", "cmdPorts"}));
    // And Tab really goes that way.
    for (const QString& next : second.mid(1, 4)) {
        // The focus already stands on txtServer, the first name, so the walk starts at the second
        // and takes four steps.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), next);
    }
    // Every field is named by its label; every button has an access key.
    for (auto* field : w->findChildren<QLineEdit*>()) {
        // findChildren() returns hidden fields too, so those of the browser way are checked
        // although this page does not show them.
        QVERIFY2(!spokenName(field).isEmpty(), qPrintable(field->objectName()));
        // The "&" marks the access key on screen; left in the name, it would reach the screen
        // reader as part of the text.
        QVERIFY2(!spokenName(field).contains(u'&'), qPrintable(spokenName(field)));
    }
    QCOMPARE(spokenName(child<QLineEdit>(w.get(), "txtServer")), QStringLiteral("Server line"));
    QCOMPARE(spokenName(child<QLineEdit>(w.get(), "txtAddress")), QStringLiteral("Mail address"));
    QCOMPARE(spokenName(child<QLineEdit>(w.get(), "txtPassword")), QStringLiteral("Password"));
    // Hidden buttons are passed over here, but the wizard's own visible ones, such as Back and
    // Cancel, are held to the rule as well.
    for (auto* button : w->findChildren<QAbstractButton*>())
        if (button->isVisible())
            QVERIFY2(button->text().contains(u'&'), qPrintable(button->text()));
    // Enter does not save what is not complete; Esc cancels.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // Server line and password are still empty here, so the window must not close as saved.
    QVERIFY(w->isVisible());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QVERIFY(!w->isVisible());
    QCOMPARE(w->result(), int(QDialog::Rejected));
}

// For Gmail both ways in are offered: Tab reaches them in the order they read,
// and the arrow keys move between them as between any radio buttons.
void tst_SetupAssistant::keyboardChoosesTheWayIn() {
    auto w = open();
    QVERIFY(w);
    typeAddressAndGoOn(*w, "someone@gmail.com");
    // Tab stops at the chosen one of the two, as in any group of radio buttons.
    QStringList walked{QApplication::focusWidget()->objectName()};
    // The starting field and four steps make the five names expected. optBrowser is not among
    // them, because Tab enters the group only at the checked button.
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        walked << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(walked, (QStringList{"txtServer", "txtLogin", "optPassword", "txtPassword", "cmdTest"}));
    auto* browser = child<QRadioButton>(w.get(), "optBrowser");
    child<QRadioButton>(w.get(), "optPassword")->setFocus();
    // The arrow key does two things at once, moving the focus and checking the button it reaches;
    // both are tested.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QVERIFY(browser->isChecked());
    QCOMPARE(QApplication::focusWidget(), browser);
    // The fields of a sign-in without a built-in client id follow it.
    QTest::keyClick(browser, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("txtClientId"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("txtClientSecret"));
    QCOMPARE(spokenName(QApplication::focusWidget()), QStringLiteral("Client secret"));
    // No two access keys alike among what is shown now.
    QStringList keys;
    // A label counts only when it has a buddy, because its access key then moves the focus to that
    // field. Other labels may hold an "&" as plain text.
    for (QWidget* c : w->findChildren<QWidget*>()) {
        QString text;
        if (auto* b = qobject_cast<QAbstractButton*>(c))
            text = b->text();
        else if (auto* l = qobject_cast<QLabel*>(c); l && l->buddy())
            text = l->text();
        // The access key is the character after the first "&", in lower case since Alt+S and Alt+s
        // are the same: "&Save" gives "s". Without an "&" the index is -1 and the widget is left
        // out.
        const qsizetype amp = text.indexOf(u'&');
        if (c->isVisible() && amp >= 0)
            keys << text.mid(amp + 1, 1).toLower();
    }
    // Keeps the next check from passing on a list that is empty or nearly so, for instance if the
    // texts were no longer found.
    QVERIFY(keys.size() >= 10);
    // A set drops repeated entries, so equal sizes mean that no key occurs twice.
    QCOMPARE(QSet<QString>(keys.begin(), keys.end()).size(), keys.size());
    // Back and on with the same address keeps the choice.
    QTest::mouseClick(w->button(QWizard::BackButton), Qt::LeftButton);
    // The address is not touched, so passing the first page again must not reset the choice made
    // by hand.
    QTest::keyClick(child<QLineEdit>(w.get(), "txtAddress"), Qt::Key_Return);
    QVERIFY(browser->isChecked());
    // Another address is filled in anew: Outlook.com signs in with the browser, tenant consumers.
    QTest::mouseClick(w->button(QWizard::BackButton), Qt::LeftButton);
    // Cleared first, because typing would otherwise add the new address to the old one.
    child<QLineEdit>(w.get(), "txtAddress")->clear();
    typeAddressAndGoOn(*w, "someone@outlook.com");
    QVERIFY(browser->isChecked());
    QCOMPARE(child<QLineEdit>(w.get(), "txtTenant")->text(), QStringLiteral("consumers"));
}

// The outcome of "Test" is shown in the window, in plain words.
void tst_SetupAssistant::testButtonReportsInTheWindow() {
    TestCertificates certificates;
    QVERIFY2(certificates.make(), qPrintable(certificates.error));
    ScriptedPop3Server server;
    // USER without STLS makes this a server that offers no TLS, so the test ends there and the
    // certificates play no part in the outcome.
    server.capabilities = {"USER"};
    auto w = open();
    QVERIFY(w);
    typeAddressAndGoOn(*w, "me@example.org");
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("127.0.0.1:%1").arg(server.port()));
    child<QLineEdit>(w.get(), "txtPassword")->setText("pw");
    auto* outcome = child<QLabel>(w.get(), "lblOutcome");
    QTest::mouseClick(child<QPushButton>(w.get(), "cmdTest"), Qt::LeftButton);
    QTRY_VERIFY2(outcome->text().contains("offers no TLS"), qPrintable(outcome->text()));
    // The outcome can quote the server's own words. As plain text, tags in a reply are shown as
    // they are instead of being rendered.
    QCOMPARE(outcome->textFormat(), Qt::PlainText);
    // Testing is not saving: the typed account must not reach the disk.
    QVERIFY(!AccountFile::exists(m_dir->path()));
}

// A server that offers STLS and, inside TLS, USER.
static ScriptedPop3Server::Script stlsServer(const TestCertificates& certificates) {
    // Only CAPA and STLS are answered here; login and STAT are left to the server's own answers.
    // The certificates are held by reference and must live as long as the script.
    return [&certificates](QTcpSocket* client, const QByteArray& command) {
        if (command == "CAPA") {
            client->write(qobject_cast<QSslSocket*>(client)->isEncrypted() ? "+OK\r\nUSER\r\n.\r\n"
                                                                           : "+OK\r\nSTLS\r\n.\r\n");
            return true;
        }
        if (command == "STLS") {
            certificates.answerStls(client);
            return true;
        }
        return false;
    };
}

void tst_SetupAssistant::commonPortsFillTheServerLine() {
    TestCertificates certificates;
    QVERIFY2(certificates.make(), qPrintable(certificates.error));
    ScriptedPop3Server server;
    server.script = stlsServer(certificates);
    // Listening and closing again gives a port where a connection is refused. The number is read
    // before close(), since a closed server reports port 0.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 nothing = closed.serverPort();
    closed.close();
    // The closed port stands in the TLS place and the scripted server in the STLS place, so the
    // search has to get past a failure first.
    auto w = open({nothing, server.port()}, certificates.ca);
    QVERIFY(w);
    typeAddressAndGoOn(*w, "me@example.org");
    // Typed without a port: the search has to supply it.
    QTest::keyClicks(QApplication::focusWidget(), "127.0.0.1");
    child<QLineEdit>(w.get(), "txtPassword")->setText("pw");
    QTest::mouseClick(child<QPushButton>(w.get(), "cmdPorts"), Qt::LeftButton);
    auto* line = child<QLineEdit>(w.get(), "txtServer");
    QTRY_COMPARE(line->text(), QStringLiteral("127.0.0.1:%1").arg(server.port()));
    // Read without a further wait, so the outcome has to be in the window by the time the server
    // line is filled in.
    const QString said = child<QLabel>(w.get(), "lblOutcome")->text();
    QVERIFY2(said.contains(
                 QStringLiteral("Port %1 with STLS: Connected with TLS and logged in").arg(server.port())),
             qPrintable(said));
}

// The account's cafile= line is trusted by the test as by the checks: a
// server of a private CA passes, without the line it would not.
void tst_SetupAssistant::testTrustsTheAccountsCaFile() {
    TestCertificates certificates;
    QVERIFY2(certificates.make(), qPrintable(certificates.error));
    ScriptedPop3Server server;
    server.script = stlsServer(certificates);
    // Placed beside the account file, which names it as plain "ca.pem": a relative path is looked
    // up from the account's folder.
    const QString ca = m_dir->filePath("ca.pem");
    {
        // The braces close the file before the window reads it; until then the certificate could
        // still sit in the write buffer.
        QFile file(ca);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(certificates.ca.first().toPem());
    }
    // The same server and certificate both times, so the cafile= line is the only difference
    // between failing and passing.
    for (const bool withLine : {false, true}) {
        const QByteArray line = QStringLiteral("127.0.0.1:%1").arg(server.port()).toLatin1();
        QVERIFY(writeAccountBytes(m_dir->path(),
                                  line + "\nme@example.org\npw\n" + (withLine ? "cafile=ca.pem\n" : "")));
        auto w = open();
        QVERIFY(w);
        // The address field is already filled from the file, so Return alone leads to the next
        // page.
        QTest::keyClick(child<QLineEdit>(w.get(), "txtAddress"), Qt::Key_Return);
        auto* outcome = child<QLabel>(w.get(), "lblOutcome");
        // Empty before the click, so the text awaited below can only come from the test. It also
        // shows that the cafile= line was read without complaint.
        QCOMPARE(outcome->text(), QString());
        QTest::mouseClick(child<QPushButton>(w.get(), "cmdTest"), Qt::LeftButton);
        QTRY_VERIFY2(
            outcome->text().startsWith(withLine ? "Connected with TLS and logged in" : "TLS Error: "),
            qPrintable(outcome->text()));
    }
}

// An account of another provider whose file names its sign-in: the browser
// way is offered and chosen, Save keeps the marker and every line, and the
// next start shows no box.
void tst_SetupAssistant::signedInAccountOfAnotherProviderIsKept() {
    // CRLF inside and no line break at the end: written and expected from the same variable, so a
    // save that tidied line ends would fail the comparison below.
    const QByteArray tail =
        "authorize=https://login.example.org/oauth2/authorize\r\ntoken=https://"
        "login.example.org/oauth2/token\r\nclient_id=my-client\r\nscope=pop offline_access";
    // The first three lines use plain line feeds here and come back with CRLF, while the tail
    // returns as it was. The marker stands in the third line, in the password's place.
    QVERIFY(writeAccountBytes(m_dir->path(),
                              "pop3s://pop.example.org\nme@example.org\n{quillmere-oauth2}\n" + tail));
    auto w = open();
    QVERIFY(w);
    QTest::keyClick(child<QLineEdit>(w.get(), "txtAddress"), Qt::Key_Return);
    QCOMPARE(w->provider(), Provider::Other);
    auto* browser = child<QRadioButton>(w.get(), "optBrowser");
    QVERIFY(browser->isVisible());
    QVERIFY(browser->isChecked());
    QVERIFY(!child<QLineEdit>(w.get(), "txtPassword")->isVisible());
    // The file brings its own client_id, so there is nothing to ask for; the sign-in button is
    // still offered for signing in again.
    QVERIFY(!child<QLineEdit>(w.get(), "txtClientId")->isVisible());
    QVERIFY(child<QPushButton>(w.get(), "cmdSignIn")->isVisible());
    QSignalSpy finished(w.get(), &QDialog::finished);
    // Save goes through without a new sign-in, unlike for a fresh account, because the marker in
    // the file says that one was made.
    QTest::keyClick(child<QLineEdit>(w.get(), "txtServer"), Qt::Key_Return);
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().toInt(), int(QDialog::Accepted));
    QCOMPARE(readRaw(AccountFile::path(m_dir->path())),
             "pop3s://pop.example.org\r\nme@example.org\r\n{quillmere-oauth2}\r\n" + tail);
    BoxRecorder boxes;
    // The saved file is put through a real start, so a marker or setting damaged by the save would
    // show as a box or as an account that never loads.
    frmMain main(m_dir->path());
    QCOMPARE(main.Load(), frmMain::LoadResult::Loading);
    QTRY_VERIFY(main.isAccountLoaded());
    QCOMPARE(boxes.texts(), QStringList());
}

// As the test class lives in this .cpp file, its moc output is included after it.
QTEST_MAIN(tst_SetupAssistant)
#include "tst_setupassistant.moc"
