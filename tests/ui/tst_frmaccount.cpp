/*
 * Drives the account dialog frmAccount through real key presses and mouse clicks and compares the
 * outcome with the bytes in account.dat. Before a test row runs, init() writes a known file into a
 * new folder and builds the dialog without showing it, so a test may alter or remove the file
 * first and then call openDialog() or showModal(). Loading and saving end some time after the call
 * that starts them, so the tests wait on visibility, isSaving() or the finished signal before they
 * judge the file. Message boxes are caught by a BoxRecorder made before the step that may raise
 * one. cleanup() waits for a running save, then deletes the dialog before its folder.
 */
#include "BoxRecorder.h"
#include "FocusChain.h"
#include "OtherUser.h"
#include "ResourceLimit.h"
#include "Settle.h"
#include "StoreCalls.h"
#include "TestFiles.h"
#include "account/AccountFile.h"
#include "account/AccountStore.h"
#include "account/frmAccount.h"
#include "common/Twips.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <optional>
#include <unistd.h>

namespace {

// The file init() writes: server, login and password, in that order, with CRLF ends. Tests that
// must leave the file alone compare snapshot() with these bytes, and typingStopsAt32() picks a
// line by its place here, so a change of order breaks both it and the texts expected in
// layout_data().
const QByteArray kFile = "pop.example.org\r\nalice\r\nsecret\r\n";
// Only the start of the expected text: missingFileEndsAfterTheBox() appends the path looked for
// and the setup hint.
const QString kMissing = QStringLiteral("ERROR: Database file 'account.dat' not found!\nProgram will end.");

// What is at the account path: the file's bytes, or a folder's listing.
QByteArray snapshot(const QString& folder) {
    const QString path = AccountFile::path(folder);
    const QFileInfo info(path);
    if (info.isDir())
        return "<folder> " + QDir(path).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).join(' ').toUtf8();
    QFile f(path);
    // Also the result for a file that exists but cannot be opened. The marker differs from kFile,
    // so a lost file cannot pass for an untouched one.
    if (!f.open(QIODevice::ReadOnly))
        return "<none>";
    return f.readAll();
}

// A failing check in here marks the test as failed but returns from this helper alone; the caller
// runs on. The check macros need a function returning void, which is why there is no result to
// test.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

} // namespace

// Qt Test runs the private slots as tests, with a _data slot supplying the rows of its namesake.
// init() and cleanup() surround each row, so no row sees the folder or dialog of another. Helpers
// belong in the plain private section, or they would be run as tests themselves.
class tst_frmAccount : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void layout_data();
    void layout();
    void tabKeyWalksTheOrder();
    void typingStopsAt32_data();
    void typingStopsAt32();
    void maskingToggles();
    void saveRoundTrip();
    void saveKeepsWhatWasLoaded_data();
    void saveKeepsWhatWasLoaded();
    void leavingWritesNothing_data();
    void leavingWritesNothing();
    void enterAndEscDoNothing_data();
    void enterAndEscDoNothing();
    void failedSaveKeepsDialogAndFile_data();
    void failedSaveKeepsDialogAndFile();
    void missingFileEndsAfterTheBox();
    void firstSetupOpensOnEmptyBoxes_data();
    void firstSetupOpensOnEmptyBoxes();
    void unreadableFileIsReported();

private:
    bool openDialog(); // shows dlg on the account in dir
    // Finds a control by object name, which is how names such as "lbl(1)" work although they are
    // no C++ identifiers. A wrong name or a wrong type T gives null after a warning, and most
    // callers use the result without checking it, so a renamed control shows up as a crash just
    // after that warning.
    template <class T> T* control(const char* name) {
        T* w = dlg->findChild<T*>(QLatin1StringView(name));
        if (!w)
            qWarning("no control %s", name);
        return w;
    }

    // Lives as long as the test object, because XDG_CONFIG_HOME points into it for the whole run.
    QTemporaryDir configHome;
    // Replaced for each row. It has to outlive the dialog, which works on this path.
    QScopedPointer<QTemporaryDir> dir;
    QWidget* owner = nullptr;
    // Not owned through this pointer: the dialog is a child of owner and goes when owner is
    // deleted.
    frmAccount* dlg = nullptr;
};

void tst_frmAccount::initTestCase() {
    // No secret store here: the key goes to the private key file under this
    // temporary config folder, never into the user's own.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    QVERIFY(configHome.isValid());
    qputenv("XDG_CONFIG_HOME", configHome.path().toLocal8Bit());
    // Makes this user's key now, so a later failed save fails at the account
    // file itself and not at making the key.
    QTemporaryDir scratch;
    bool saved = false;
    // Starts as something other than the empty string that stands for success, so the comparison
    // below cannot pass without an answer.
    QString error = QStringLiteral("no answer");
    AccountStore::save(scratch.path(), {"s", "l", "p"}, this, [&](const QString& e) {
        error = e;
        saved = true;
    });
    QTRY_VERIFY(saved);
    QCOMPARE(error, QString());
}

// The file is written before the dialog is made, and the dialog stays unshown, leaving each test
// to choose how to open it and on what file.
void tst_frmAccount::init() {
    dir.reset(new QTemporaryDir);
    QVERIFY(dir->isValid());
    writeFile(AccountFile::path(dir->path()), kFile);
    owner = new QWidget;
    owner->resize(640, 480);
    owner->show();
    dlg = new frmAccount(dir->path(), owner);
}

void tst_frmAccount::cleanup() {
    // A save still running would be working for a dialog and in a folder that the next lines
    // delete.
    QTRY_VERIFY(!dlg->isSaving());
    delete owner; // owns the dialog
    owner = nullptr;
    dlg = nullptr;
    // The "read-only folder" row takes away the write permission; without it back, the temporary
    // folder could not delete its contents.
    if (dir)
        QFile::setPermissions(dir->path(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    dir.reset();
}

// The dialog may appear some time after showModal() returns, so this waits for it to be visible
// and then for the window system to expose it. It returns false instead of failing the test
// itself; callers wrap it in QVERIFY.
bool tst_frmAccount::openDialog() {
    dlg->showModal();
    if (!QTest::qWaitFor([this] { return dlg->isVisible(); }, 5000))
        return false;
    return QTest::qWaitForWindowExposed(dlg);
}

void tst_frmAccount::layout_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption"); // box: its text after loading
    QTest::addColumn<QRect>("twipsRect"); // zero size: sizes itself to its caption
    QTest::addColumn<int>("tabIndex");    // place in the Tab order; -1: takes no focus
    // Turns the plain literals into the QString columns that layout() fetches, and uses the
    // control's name as the row's name.
    auto row = [](const char* name, const char* caption, QRect r, int tab) {
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(caption) << r << tab;
    };
    // Rows go down the window while the last number follows the Tab key, so the two orders differ:
    // txtServer stands above txtLogin but comes after it, 3 against 2.
    row("lbl(1)", "Server:", QRect(120, 120, 0, 0), -1);
    row("txtServer", "pop.example.org", QRect(120, 360, 2055, 315), 3);
    row("lbl(0)", "Login:", QRect(120, 720, 0, 0), -1);
    row("txtLogin", "alice", QRect(120, 960, 2055, 315), 2);
    row("lbl(2)", "Password:", QRect(120, 1320, 0, 0), -1);
    row("txtPass", "secret", QRect(120, 1560, 2055, 315), 4);
    row("chkPass", "Hide Password", QRect(120, 1920, 1455, 255), 5);
    row("cmdSave", "Save", QRect(120, 2280, 975, 375), 0);
    row("cmdCancel", "Cancel", QRect(1200, 2280, 975, 375), 1);
}

// The checks on the window as a whole are repeated in each row; what follows them concerns the one
// control the row names.
void tst_frmAccount::layout() {
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QRect, twipsRect);
    QFETCH(int, tabIndex);
    QVERIFY(openDialog());

    QCOMPARE(dlg->windowTitle(), QStringLiteral("Account info editor"));
    QCOMPARE(dlg->size(), twips::size(2295, 2790));
    // Equal minimum and maximum sizes mean that the user cannot resize the window.
    QCOMPARE(dlg->minimumSize(), dlg->maximumSize());
    QCOMPARE(dlg->parentWidget(), owner);
    QCOMPARE(dlg->windowModality(), Qt::ApplicationModal);
    const Qt::WindowFlags flags = dlg->windowFlags();
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));

    QWidget* w = control<QWidget>(name.toLatin1().constData());
    QVERIFY(w);
    // QAbstractButton covers both the push buttons and the check box, so one branch compares the
    // caption of either.
    if (auto* label = qobject_cast<QLabel*>(w))
        QCOMPARE(label->text(), caption);
    else if (auto* button = qobject_cast<QAbstractButton*>(w))
        QCOMPARE(button->text(), caption);
    else if (auto* box = qobject_cast<QLineEdit*>(w)) {
        QCOMPARE(box->text(), caption);
        QCOMPARE(box->maxLength(), 32);
    }
    // A push button in a QDialog is autoDefault unless told otherwise, and Enter in a text box
    // would then press it. enterAndEscDoNothing() checks the effect, this the setting.
    if (auto* button = qobject_cast<QPushButton*>(w)) {
        QVERIFY(!button->isDefault());
        QVERIFY(!button->autoDefault());
    }
    QCOMPARE(w->pos(), QPoint(twips::px(twipsRect.x()), twips::px(twipsRect.y())));
    // Width 0 is the mark set in layout_data() for the labels, whose size depends on the font and
    // so cannot be a fixed number.
    if (twipsRect.width() == 0)
        QCOMPARE(w->size(), w->sizeHint());
    else if (qobject_cast<QCheckBox*>(w)) // grows rather than cut its caption
        QCOMPARE(w->size(), QSize(qMax(twips::px(twipsRect.width()), w->sizeHint().width()),
                                  twips::px(twipsRect.height())));
    else
        QCOMPARE(w->size(), twips::size(twipsRect.width(), twipsRect.height()));

    // The window's focus chain, from where it starts at open.
    const QList<QWidget*> chain = tabChain(dlg);
    QVERIFY(!chain.isEmpty());
    QCOMPARE(chain.first()->objectName(), QStringLiteral("cmdSave"));
    // indexOf() gives -1 for a widget outside the chain, which is the very value the label rows
    // expect.
    QCOMPARE(chain.indexOf(w), tabIndex);
}

void tst_frmAccount::tabKeyWalksTheOrder() {
    QVERIFY(openDialog());
    // QApplication::focusWidget() is null while no window of the program is active, so the window
    // must be active before focus is read.
    dlg->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(dlg));
    QCOMPARE(QApplication::focusWidget(), control<QWidget>("cmdSave"));
    // Each key goes to whatever has the focus at that moment, so a wrong step shows at once. The
    // last entry is the starting button again: the order wraps round.
    for (const char* next : {"cmdCancel", "txtLogin", "txtServer", "txtPass", "chkPass", "cmdSave"}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), QString::fromLatin1(next));
    }
}

void tst_frmAccount::typingStopsAt32_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("line");   // of account.dat
    QTest::addColumn<int>("loaded"); // length of the value the file holds there; 0: the usual one
    const char* const names[] = {"txtServer", "txtLogin", "txtPass"};
    // The index serves both as the place in names and as the line in the file, so names must keep
    // the file's order. Three boxes with two cases each make six rows.
    for (int line = 0; line < 3; ++line) {
        QTest::addRow("%s", names[line]) << names[line] << line << 0;
        QTest::addRow("%s holding 40", names[line]) << names[line] << line << 40;
    }
}

// The limit is for typing: a longer value from the file is shown whole and
// cannot grow, and what replaces it stops at 32 again.
void tst_frmAccount::typingStopsAt32() {
    QFETCH(QString, name);
    QFETCH(int, line);
    QFETCH(int, loaded);
    // Splitting at '\n' leaves "pop.example.org\r", "alice\r", "secret\r" and an empty last part.
    // A replaced line therefore needs its own '\r', and joining restores the final line end.
    QByteArrayList lines = kFile.split('\n');
    if (loaded > 0) {
        lines[line] = QByteArray(loaded, 'v') + '\r';
        writeFile(AccountFile::path(dir->path()), lines.join('\n'));
    }
    QVERIFY(openDialog());
    auto* box = control<QLineEdit>(name.toLatin1().constData());
    const QString shown = box->text();
    if (loaded > 0) {
        QCOMPARE(shown, QString(loaded, QLatin1Char('v')));
        // Puts the cursor behind the text with nothing selected, so the two letters would lengthen
        // the value and not replace part of it.
        QTest::keyClick(box, Qt::Key_End);
        QTest::keyClicks(box, QStringLiteral("zz"));
        QCOMPARE(box->text(), shown);
    }
    // With everything selected, the first letter typed replaces the old value; of the 40 typed, 32
    // stay.
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(box, QString(40, QLatin1Char('x')));
    QCOMPARE(box->text(), QString(32, QLatin1Char('x')));
}

void tst_frmAccount::saveKeepsWhatWasLoaded_data() {
    QTest::addColumn<QByteArray>("server");
    QTest::addColumn<QByteArray>("login");
    QTest::addColumn<QByteArray>("password");
    // The host name has 44 characters and is cut to 42, ending in "example.o". All three values
    // are longer than the typing limit of 32, so a save that applied the limit would shorten them.
    QTest::newRow("42-character server, 40-character login and password")
        << QByteArray("pop.mail-server-with-a-long-name.example.org").left(42) << QByteArray(40, 'L')
        << QByteArray("0123456789abcdefghijklmnopqrstuvwxyz!#$%");
    // In a UTF-8 locale these single high bytes do not decode, so the text in the boxes no longer
    // holds them. Encoding that text again would write other bytes; the row passes only if the
    // loaded bytes themselves are kept.
    QTest::newRow("Latin-1 login and password, not valid in the locale")
        << QByteArray("pop.example.org") << QByteArray("j\xfcrgen") << QByteArray("p\xe4sswort\xa7");
    QTest::newRow("spaces at both ends") << QByteArray(" pop ") << QByteArray(" me ") << QByteArray("  pw  ");
}

// Save with nothing changed writes back the very bytes the file held.
void tst_frmAccount::saveKeepsWhatWasLoaded() {
    QFETCH(QByteArray, server);
    QFETCH(QByteArray, login);
    QFETCH(QByteArray, password);
    writeFile(AccountFile::path(dir->path()), server + "\r\n" + login + "\r\n" + password + "\r\n");
    QVERIFY(openDialog());
    // The boxes show the decoded text, which may have lost something; the comparison at the end is
    // therefore made on bytes.
    QCOMPARE(control<QLineEdit>("txtServer")->text(), QString::fromLocal8Bit(server));
    QCOMPARE(control<QLineEdit>("txtLogin")->text(), QString::fromLocal8Bit(login));
    QCOMPARE(control<QLineEdit>("txtPass")->text(), QString::fromLocal8Bit(password));
    QSignalSpy finished(dlg, &QDialog::finished);
    BoxRecorder boxes;
    QTest::mouseClick(control<QPushButton>("cmdSave"), Qt::LeftButton);
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(dlg->result(), int(QDialog::Accepted));
    QVERIFY(boxes.boxes.isEmpty());

    const auto back = loadNow(dir->path());
    QVERIFY(back);
    QCOMPARE(back->passwordError, QString());
    QCOMPARE(back->file.values, (AccountValues{server, login, password}));
}

void tst_frmAccount::maskingToggles() {
    QVERIFY(openDialog());
    auto* pass = control<QLineEdit>("txtPass");
    auto* hide = control<QCheckBox>("chkPass");
    QStyleOptionFrame opt;
    opt.initFrom(pass);
    QCOMPARE(pass->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, &opt, pass), int('*'));

    // Each pass checks the state and then clicks, so the click prepares the next pass: masked,
    // plain, masked again. The six asterisks match the six letters of "secret", and text() has to
    // return the real password in both states.
    for (bool hidden : {true, false, true}) {
        QCOMPARE(hide->isChecked(), hidden);
        QCOMPARE(pass->echoMode(), hidden ? QLineEdit::Password : QLineEdit::Normal);
        QCOMPARE(pass->displayText(), hidden ? QStringLiteral("******") : QStringLiteral("secret"));
        QCOMPARE(pass->text(), QStringLiteral("secret"));
        // No input method in either state.
        QVERIFY(!pass->testAttribute(Qt::WA_InputMethodEnabled));
        QVERIFY(pass->inputMethodHints() & Qt::ImhSensitiveData);
        // Clicks near the left edge, at half height, where the check mark's box is in a
        // left-to-right layout, and not in the middle of the widget.
        QTest::mouseClick(hide, Qt::LeftButton, {}, QPoint(5, hide->height() / 2));
    }
}

void tst_frmAccount::saveRoundTrip() {
    QVERIFY(openDialog());
    // Spaces at the ends and inside, and letters outside ASCII, would reveal trimming or a wrong
    // encoding on the way to the file and back.
    const QString server = QStringLiteral(" mail.example.org ");
    const QString login = QStringLiteral("J\u00fcrgen");
    const QString password = QStringLiteral("p\u00e4ss w0rd");
    control<QLineEdit>("txtServer")->setText(server);
    control<QLineEdit>("txtLogin")->setText(login);
    control<QLineEdit>("txtPass")->setText(password);
    QSignalSpy finished(dlg, &QDialog::finished);
    BoxRecorder boxes;

    QTest::mouseClick(control<QPushButton>("cmdSave"), Qt::LeftButton);
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(dlg->result(), int(QDialog::Accepted));
    QVERIFY(!dlg->isVisible());
    QVERIFY(boxes.boxes.isEmpty());

    // Reads the file without going through AccountStore, to see what is really on disk: server and
    // login as typed, the password present but not in plain text. The load below then shows that
    // the password can be recovered.
    const AccountFile::ReadResult raw = AccountFile::read(dir->path());
    QCOMPARE(raw.status, AccountFile::ReadResult::Ok);
    QCOMPARE(raw.values.Server, server.toLocal8Bit());
    QCOMPARE(raw.values.Login, login.toLocal8Bit());
    QVERIFY(!raw.values.Password.isEmpty());
    QVERIFY(!raw.values.Password.contains(password.toLocal8Bit()));

    bool done = false;
    AccountStore::Loaded back;
    AccountStore::load(dir->path(), this, [&](const AccountStore::Loaded& l) {
        back = l;
        done = true;
    });
    QTRY_VERIFY(done);
    QCOMPARE(back.passwordError, QString());
    QCOMPARE(back.file.values,
             (AccountValues{server.toLocal8Bit(), login.toLocal8Bit(), password.toLocal8Bit()}));

    // A second editor shows what was saved.
    frmAccount again(dir->path(), owner);
    // The second dialog is a local variable with owner as its parent. It is destroyed at the end
    // of this function, before cleanup() deletes owner, so it is not deleted twice.
    again.showModal();
    QTRY_VERIFY(again.isVisible());
    QCOMPARE(again.findChild<QLineEdit*>(QStringLiteral("txtPass"))->text(), password);
    QCOMPARE(again.findChild<QLineEdit*>(QStringLiteral("txtLogin"))->text(), login);
}

void tst_frmAccount::leavingWritesNothing_data() {
    QTest::addColumn<bool>("byCancel");
    QTest::newRow("Cancel") << true;
    QTest::newRow("title-bar close") << false;
}

void tst_frmAccount::leavingWritesNothing() {
    QFETCH(bool, byCancel);
    QVERIFY(openDialog());
    // Without a changed value, an unwanted save of the server line would leave the same bytes and
    // go unnoticed.
    control<QLineEdit>("txtServer")->setText(QStringLiteral("changed.example.org"));
    control<QLineEdit>("txtPass")->setText(QStringLiteral("changed"));
    QSignalSpy finished(dlg, &QDialog::finished);
    if (byCancel)
        QTest::mouseClick(control<QPushButton>("cmdCancel"), Qt::LeftButton);
    else
        QVERIFY(dlg->close());
    // The finished signal marks the end of the leaving; the file must still equal kFile after it.
    QCOMPARE_SETTLED(finished.size() == 1, snapshot(dir->path()), kFile);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(dlg->result(), int(QDialog::Rejected));
    QVERIFY(!dlg->isVisible());
    QVERIFY(!dlg->isSaving());
}

void tst_frmAccount::enterAndEscDoNothing_data() {
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    // Six controls with three keys each make 18 rows, so a key handled by a single control is
    // found too.
    for (const char* focus : {"cmdSave", "cmdCancel", "txtLogin", "txtServer", "txtPass", "chkPass"}) {
        QTest::addRow("Return on %s", focus) << focus << int(Qt::Key_Return);
        QTest::addRow("Enter on %s", focus) << focus << int(Qt::Key_Enter);
        QTest::addRow("Esc on %s", focus) << focus << int(Qt::Key_Escape);
    }
}

void tst_frmAccount::enterAndEscDoNothing() {
    QFETCH(QString, focus);
    QFETCH(int, key);
    QVERIFY(openDialog());
    // Gives an unwanted save something to write, so that it would show in the snapshot.
    control<QLineEdit>("txtLogin")->setText(QStringLiteral("bob"));
    QSignalSpy finished(dlg, &QDialog::finished);
    QWidget* w = control<QWidget>(focus.toLatin1().constData());
    w->setFocus();
    // Key_Enter is the key on the numeric pad, which arrives with the keypad modifier; Key_Return
    // is the main one.
    QTest::keyClick(w, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    // The key is handled when keyClick returns: a save or close it set going is posted by then.
    Settle::drain();
    QVERIFY(dlg->isVisible());
    QCOMPARE(finished.size(), 0);
    QVERIFY(!dlg->isSaving());
    QCOMPARE(snapshot(dir->path()), kFile);
}

namespace {

// What stands in the way of a save; the dialog is open on the folder.
struct Obstacle {
    // Run after the dialog has loaded the file, so the obstacle meets the save and not the load.
    std::function<void(const QString& folder)> place;
    rlim_t fileSizeLimit = 0; // 0: none
    bool permissions = false; // root passes it, so the row runs as another user
};

} // namespace

// Lets a QVariant carry the struct, as test data columns need. The macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(Obstacle)

void tst_frmAccount::failedSaveKeepsDialogAndFile_data() {
    QTest::addColumn<Obstacle>("obstacle");
    // The entry "inside" makes the folder recognisable: snapshot() gives "<folder> inside" before
    // the save and must give the same after it.
    QTest::newRow("folder in the way") << Obstacle{[](const QString& folder) {
        QVERIFY(QFile::remove(AccountFile::path(folder)));
        QVERIFY(QDir(folder).mkpath(QStringLiteral("account.dat/inside")));
    }};
    // Nothing is placed in the folder; the limit itself is set in the test, just before the click.
    QTest::newRow("file size limit") << Obstacle{[](const QString&) {}, 1};
    QTest::newRow("read-only folder") << Obstacle{
        [](const QString& folder) {
            // The owner may still list and enter the folder but cannot create a file in it.
            // cleanup() gives the permission back.
            QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        },
        0, true};
}

void tst_frmAccount::failedSaveKeepsDialogAndFile() {
    QFETCH(Obstacle, obstacle);
    // The rerun comes through this same function, but no longer as root, so it skips this branch
    // and does the real work. Its exit code becomes the result of this row.
    if (obstacle.permissions && geteuid() == 0) {
        // Permissions do not stop root: the row runs again as nobody.
        const std::optional<OtherUser> nobody = OtherUser::nobody();
        QVERIFY(nobody);
        const ProcessRun run = nobody->runThisRow();
        QVERIFY2(run.exitCode == 0, run.out.constData());
        return;
    }
    QVERIFY(openDialog());
    const QString path = AccountFile::path(dir->path());
    obstacle.place(dir->path());
    // A failed check inside place() returns from that lambda alone, so the test has to ask whether
    // it may go on.
    if (QTest::currentTestFailed())
        return;
    // Taken after the obstacle is in place, since that may itself replace the file with a folder.
    const QByteArray before = snapshot(dir->path());

    auto* server = control<QLineEdit>("txtServer");
    server->setText(QStringLiteral("new.example.org"));
    control<QLineEdit>("txtPass")->setText(QStringLiteral("newpass"));
    QSignalSpy finished(dlg, &QDialog::finished);
    BoxRecorder boxes;

    // An optional, so that the limit can start late and end early: it applies to the whole
    // process, not just to the save.
    std::optional<FileSizeLimit> limit;
    if (obstacle.fileSizeLimit > 0) {
        limit.emplace(obstacle.fileSizeLimit);
        QVERIFY(limit->ok());
    }
    // Two quick clicks: only one save may run.
    auto* save = control<QPushButton>("cmdSave");
    QTest::mouseClick(save, Qt::LeftButton);
    // Holds as soon as the click returns, so the second click surely falls into a running save.
    QVERIFY(dlg->isSaving());
    QTest::mouseClick(save, Qt::LeftButton);
    // The result is kept and checked after limit.reset(), so that the limit is lifted before
    // anything else, whether or not the save ended in time.
    const bool finishedSaving = QTest::qWaitFor([this] { return !dlg->isSaving(); }, 10000);
    limit.reset();
    QVERIFY(finishedSaving);

    // The first save's box is the end marker; a second save would show a second one.
    QCOMPARE_SETTLED(!boxes.boxes.isEmpty(), boxes.boxes.size(), 1);
    QVERIFY(!dlg->isSaving());
    QCOMPARE(boxes.boxes.first().icon, MessageBox::Icon::Exclamation);
    QVERIFY2(boxes.boxes.first().text.contains(QStringLiteral("could not be saved")),
             qPrintable(boxes.boxes.first().text));
    QVERIFY2(boxes.boxes.first().text.contains(path), qPrintable(boxes.boxes.first().text));
    QVERIFY(dlg->isVisible());
    QCOMPARE(finished.size(), 0);
    // What the user typed must survive the failure, so that another try needs no retyping.
    QCOMPARE(server->text(), QStringLiteral("new.example.org"));
    QCOMPARE(control<QLineEdit>("txtPass")->text(), QStringLiteral("newpass"));
    QCOMPARE(snapshot(dir->path()), before);
    // One file where account.dat is still a file, none where it is a folder, which QDir::Files
    // does not list. Hidden entries count as well, since a temporary file may have a name starting
    // with a dot.
    QVERIFY(QDir(dir->path()).entryList(QDir::Files | QDir::Hidden).size() <= 1); // no temp file left
}

void tst_frmAccount::missingFileEndsAfterTheBox() {
    QVERIFY(QFile::remove(AccountFile::path(dir->path())));
    BoxRecorder boxes;
    // Notes how many boxes had been shown when the signal came. The single entry 1 proves both
    // that the signal came once and that the box preceded it; 0 would mean the signal ran ahead of
    // the box.
    QList<int> boxesAtSignal;
    connect(dlg, &frmAccount::accountFileMissing, this, [&] { boxesAtSignal << int(boxes.boxes.size()); });
    dlg->showModal();
    QTRY_COMPARE(boxesAtSignal.size(), 1);
    QCOMPARE(boxesAtSignal.first(), 1);
    QCOMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes.first().text, kMissing + "\nLooked for: " + AccountFile::path(dir->path()) +
                                           "\nRun quillmere --setup to create it.");
    QCOMPARE(boxes.boxes.first().icon, MessageBox::Icon::Exclamation);
    QVERIFY(!dlg->isVisible());
    QVERIFY(!AccountFile::exists(dir->path())); // the dialog creates no file
}

void tst_frmAccount::firstSetupOpensOnEmptyBoxes_data() {
    QTest::addColumn<bool>("save");
    QTest::newRow("Save creates the file") << true;
    QTest::newRow("Cancel creates none") << false;
}

// The same missing file as in missingFileEndsAfterTheBox(), but opened with Missing::EmptyBoxes:
// the dialog appears, with no box and no accountFileMissing signal.
void tst_frmAccount::firstSetupOpensOnEmptyBoxes() {
    QFETCH(bool, save);
    QVERIFY(QFile::remove(AccountFile::path(dir->path())));
    BoxRecorder boxes;
    QSignalSpy missing(dlg, &frmAccount::accountFileMissing);
    QSignalSpy finished(dlg, &QDialog::finished);
    dlg->showModal(frmAccount::Missing::EmptyBoxes);
    QTRY_VERIFY(dlg->isVisible());
    QVERIFY(boxes.boxes.isEmpty());
    for (const char* name : {"txtServer", "txtLogin", "txtPass"})
        QCOMPARE(control<QLineEdit>(name)->text(), QString());
    QCOMPARE(QApplication::focusWidget(), control<QPushButton>("cmdSave"));
    QVERIFY(control<QCheckBox>("chkPass")->isChecked());

    // Both rows type the same values, so the Cancel row shows that typed text alone creates no
    // file.
    QTest::keyClicks(control<QLineEdit>("txtServer"), "pop3s://pop.example.org");
    QTest::keyClicks(control<QLineEdit>("txtLogin"), "alice");
    QTest::keyClicks(control<QLineEdit>("txtPass"), "first secret");
    QTest::mouseClick(control<QPushButton>(save ? "cmdSave" : "cmdCancel"), Qt::LeftButton);
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(missing.size(), 0);
    QVERIFY(boxes.boxes.isEmpty());
    if (!save) {
        QCOMPARE(dlg->result(), int(QDialog::Rejected));
        QCOMPARE(snapshot(dir->path()), QByteArray("<none>"));
        return;
    }
    QCOMPARE(dlg->result(), int(QDialog::Accepted));
    const QString file = AccountFile::path(dir->path());
    // Read and write for the owner and nothing for others. modeOf() gives -1 for a missing file,
    // so this also fails if none was created.
    QCOMPARE(modeOf(file), 0600);
    QVERIFY(!snapshot(dir->path()).contains("first secret"));
    const auto loaded = loadNow(dir->path());
    QVERIFY(loaded);
    QCOMPARE(loaded->passwordError, QString());
    QCOMPARE(loaded->file.values, (AccountValues{"pop3s://pop.example.org", "alice", "first secret"}));
}

// A folder named account.dat exists but cannot be read as a file. That has to end with one box
// naming the path and the finished signal, and not with accountFileMissing, which is for a file
// that is absent.
void tst_frmAccount::unreadableFileIsReported() {
    const QString path = AccountFile::path(dir->path());
    QVERIFY(QFile::remove(path));
    QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("account.dat")));
    BoxRecorder boxes;
    QSignalSpy missing(dlg, &frmAccount::accountFileMissing);
    QSignalSpy finished(dlg, &QDialog::finished);
    dlg->showModal();
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(boxes.boxes.size(), 1);
    QVERIFY(boxes.boxes.first().text.contains(path));
    QCOMPARE(missing.size(), 0);
    QVERIFY(!dlg->isVisible());
}

// Supplies a main() that makes the QApplication widgets need and runs the slots. The include below
// it is required because a class with Q_OBJECT is declared in this source file and not in a
// header.
QTEST_MAIN(tst_frmAccount)
#include "tst_frmaccount.moc"
