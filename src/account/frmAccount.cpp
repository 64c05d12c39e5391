/*
 * Edits the server, login and password of the account in a fixed-size modal dialog. showModal
 * loads them through AccountStore and, in the callback, fills the boxes and shows the window, or
 * reports the file as missing or unreadable. Each box is paired with the bytes it was loaded from,
 * and a save sends those bytes back where the text is unchanged. m_saving is set while a write
 * runs and holds off a second save, Cancel and closing until the answer comes.
 */
#include "account/frmAccount.h"

#include "account/AccountFile.h"
#include "account/AccountStore.h"
#include "account/SecretKey.h"
#include "common/MessageBox.h"
#include "common/PlainLabel.h"
#include "common/Twips.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

QString frmAccount::missingFileText(const QString& file) {
    return QStringLiteral("ERROR: Database file 'account.dat' not found!\nProgram will end.\n"
                          "Looked for: %1\nRun quillmere --setup to create it.")
        .arg(file);
}

namespace {

constexpr int kMaxLength = 32;

QLineEdit* makeBox(QWidget* parent, const char* name, const QRect& geometry) {
    auto* box = new QLineEdit(parent);
    box->setObjectName(QLatin1StringView(name));
    box->setGeometry(geometry);
    box->setMaxLength(kMaxLength);
    // The limit is for typing: a longer loaded value is shown whole, and
    // the limit comes back down as the user shortens it.
    QObject::connect(box, &QLineEdit::textEdited, box, [box](const QString& text) {
        // For a loaded value of 40 characters the limit starts at 40. Cut to 36 characters it
        // drops to 36, and qMin keeps it from rising again; qMax stops it at 32. textEdited is not
        // emitted by setText, so loading a value does not come through here.
        box->setMaxLength(qMax(kMaxLength, qMin(box->maxLength(), int(text.size()))));
    });
    return box;
}

QLabel* makeLabel(QWidget* parent, const char* name, const QString& caption, int left, int top,
                  QWidget* buddy) {
    QLabel* label = makePlainLabel(parent, name, caption, left, top);
    // Gives the box its accessible name.
    label->setBuddy(buddy);
    return label;
}

QPushButton* makeButton(QWidget* parent, const char* name, const QString& caption, const QRect& geometry) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1StringView(name));
    button->setGeometry(geometry);
    // Neither button may take Enter: a dialog otherwise makes the focused
    // button its default.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

} // namespace

frmAccount::frmAccount(const QString& accountFolder, QWidget* owner)
    : NoCancelDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_folder(accountFolder) {
    setObjectName(QStringLiteral("frmAccount"));
    setWindowTitle(QStringLiteral("Account info editor"));
    setFixedSize(twips::size(2295, 2790));
    setSizeGripEnabled(false);

    txtServer = makeBox(this, "txtServer", twips::rect(120, 360, 2055, 315));
    txtLogin = makeBox(this, "txtLogin", twips::rect(120, 960, 2055, 315));
    txtPass = makeBox(this, "txtPass", twips::rect(120, 1560, 2055, 315));
    // Qt's mask character depends on the style; this box shows "*".
    txtPass->setStyleSheet(
        QStringLiteral("QLineEdit { lineedit-password-character: 42; lineedit-password-mask-delay: 0; }"));

    // The label indexes differ from the order on screen and from m_loaded: here 0 is the login and
    // 1 the server, while m_loaded has the server at 0 and the login at 1.
    lbl[1] = makeLabel(this, "lbl(1)", QStringLiteral("Server:"), 120, 120, txtServer);
    lbl[0] = makeLabel(this, "lbl(0)", QStringLiteral("Login:"), 120, 720, txtLogin);
    lbl[2] = makeLabel(this, "lbl(2)", QStringLiteral("Password:"), 120, 1320, txtPass);

    chkPass = new QCheckBox(QStringLiteral("Hide Password"), this);
    chkPass->setObjectName(QStringLiteral("chkPass"));
    chkPass->setGeometry(twips::rect(120, 1920, 1455, 255));
    chkPass->setChecked(true);
    // The platform's font may be wider than the one the layout was drawn
    // for: the caption is never cut, the box grows to the right instead.
    chkPass->resize(qMax(chkPass->width(), chkPass->sizeHint().width()), chkPass->height());

    cmdSave = makeButton(this, "cmdSave", QStringLiteral("Save"), twips::rect(120, 2280, 975, 375));
    cmdCancel = makeButton(this, "cmdCancel", QStringLiteral("Cancel"), twips::rect(1200, 2280, 975, 375));

    // The order is a ring that starts at Save and does not follow the layout: Save, Cancel, login,
    // server, password, checkbox.
    setTabOrder(cmdSave, cmdCancel);
    setTabOrder(cmdCancel, txtLogin);
    setTabOrder(txtLogin, txtServer);
    setTabOrder(txtServer, txtPass);
    setTabOrder(txtPass, chkPass);
    cmdSave->setFocus();
    // showLoaded and valueOf dereference box, so the three must be set before either runs.
    // cmdSave_Click relies on this same order when it fills AccountValues.
    m_loaded[0].box = txtServer;
    m_loaded[1].box = txtLogin;
    m_loaded[2].box = txtPass;

    // setChecked(true) ran before toggled was connected, so the first masking has to be applied by
    // hand.
    applyMasking();
    // toggled, not clicked: the keyboard and assistive tools toggle it too.
    connect(chkPass, &QCheckBox::toggled, this, &frmAccount::chkPass_Click);
    connect(cmdSave, &QPushButton::clicked, this, &frmAccount::cmdSave_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmAccount::cmdCancel_Click);
}

frmAccount::~frmAccount() {
    wipe(m_loaded[2].bytes);
}

void frmAccount::showLoaded(Loaded& loaded, const QByteArray& bytes) {
    loaded.bytes = bytes;
    loaded.text = QString::fromLocal8Bit(bytes);
    // This must come before setText: QLineEdit cuts text beyond its maximum length, and the cut
    // text would differ from loaded.text, so valueOf would take it for an edit and lose the
    // original bytes.
    loaded.box->setMaxLength(qMax(kMaxLength, int(loaded.text.size())));
    loaded.box->setText(loaded.text);
}

QByteArray frmAccount::valueOf(const Loaded& loaded) {
    const QString text = loaded.box->text();
    // The text itself is compared, so a change that the user types back still yields the loaded
    // bytes. Converting them again could differ: bytes that are invalid in the local encoding
    // become replacement characters in fromLocal8Bit, and toLocal8Bit cannot restore them.
    return text == loaded.text ? loaded.bytes : text.toLocal8Bit();
}

void frmAccount::reportMissingFile() {
    // The dialog may be destroyed while the message box is open; the QPointer then reads null,
    // where a captured this would dangle.
    QPointer<frmAccount> self(this);
    MessageBox::show(parentWidget(), missingFileText(AccountFile::path(m_folder)),
                     MessageBox::Icon::Exclamation, QString(), [self] {
                         if (!self)
                             return;
                         // A slot connected to this signal may delete the dialog, so self is
                         // tested again before reject().
                         emit self->accountFileMissing();
                         if (self)
                             self->reject();
                     });
}

void frmAccount::showModal(Missing missing) {
    // Qt applies a change of modality only when a window is next shown, so it is set before
    // show().
    setWindowModality(Qt::ApplicationModal);
    // With EmptyBoxes a missing file is no error and goes on to the load. The callback handles
    // Missing as well, for a file that disappears after this check.
    if (missing == Missing::EndProgram && !AccountFile::exists(m_folder)) {
        reportMissingFile();
        return;
    }

    AccountStore::load(m_folder, this, [this, missing](const AccountStore::Loaded& loaded) {
        switch (loaded.file.status) {
        case AccountFile::ReadResult::Missing:
            // The boxes and their Loaded records are still empty here on a first opening, so a box
            // left untouched is saved as an empty value.
            if (missing == Missing::EmptyBoxes) {
                cmdSave->setFocus();
                show();
                return;
            }
            reportMissingFile();
            return;
        case AccountFile::ReadResult::Unreadable:
            // Opening with empty boxes would invite a Save over a file that
            // may still hold the account; leave it for the user to mend.
            MessageBox::show(parentWidget(),
                             QStringLiteral("ERROR: Database file 'account.dat' cannot be read.\n") +
                                 loaded.file.reason,
                             MessageBox::Icon::Exclamation);
            reject();
            return;
        case AccountFile::ReadResult::Ok:
            break;
        }

        showLoaded(m_loaded[0], loaded.file.values.Server);
        showLoaded(m_loaded[1], loaded.file.values.Login);
        // When the password could not be opened, its record gets empty bytes. A Save without
        // typing it again therefore passes on an empty password, which is why the message below
        // asks for it.
        showLoaded(m_loaded[2], loaded.passwordError.isEmpty() ? loaded.file.values.Password : QByteArray());
        cmdSave->setFocus();
        // Shown before the message box, which takes this dialog as its parent.
        show();
        if (!loaded.passwordError.isEmpty())
            MessageBox::show(this,
                             QStringLiteral("The stored password could not be opened: %1\n"
                                            "Type the password again and save.")
                                 .arg(loaded.passwordError),
                             MessageBox::Icon::Exclamation);
    });
}

// A ticked checkbox means masked. The whole set is applied again at each toggle, because changing
// the echo mode undoes the input method settings.
void frmAccount::applyMasking() {
    txtPass->setEchoMode(chkPass->isChecked() ? QLineEdit::Password : QLineEdit::Normal);
    // setEchoMode resets both of these; the box never takes an input method,
    // so a composing window cannot show or keep the password.
    txtPass->setAttribute(Qt::WA_InputMethodEnabled, false);
    txtPass->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                                 Qt::ImhNoAutoUppercase);
}

void frmAccount::chkPass_Click() {
    applyMasking();
}

void frmAccount::cmdSave_Click() {
    if (m_saving)
        return;
    m_saving = true;
    // The values are taken at the click; what is typed while the write runs is not part of it.
    const AccountValues values{valueOf(m_loaded[0]), valueOf(m_loaded[1]), valueOf(m_loaded[2])};
    AccountStore::save(m_folder, values, this, [this](const QString& error) {
        // Cleared on success and failure alike: left set, it would make Save, Cancel and the close
        // button do nothing.
        m_saving = false;
        if (error.isEmpty()) {
            accept();
            return;
        }
        MessageBox::show(
            this,
            QStringLiteral("ERROR: The account could not be saved.\n%1\n"
                           "Your input is still here: remove the cause and save again, or cancel.")
                .arg(error),
            MessageBox::Icon::Exclamation);
    });
}

void frmAccount::cmdCancel_Click() {
    if (m_saving)
        return;
    reject();
}

void frmAccount::closeEvent(QCloseEvent* event) {
    // A write under way finishes first; its answer closes or keeps the dialog.
    if (m_saving) {
        // A close event starts out accepted, so returning without ignore() would still let the
        // window close.
        event->ignore();
        return;
    }
    NoCancelDialog::closeEvent(event);
}
