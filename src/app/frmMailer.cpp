/*
 * Lets the user choose between the desktop's mail program and one of their own. The constructor
 * reads the present setting from the account file into an edit and a check box, where no setting
 * means the box is ticked. OK goes through accept, which checks the text, updates the file and
 * closes the dialog only when both succeed.
 */
#include "frmMailer.h"

#include "account/AccountFile.h"
#include "common/MessageBox.h"
#include "desktop/MailerSetting.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

frmMailer::frmMailer(const QString& accountFolder, QWidget* parent)
    : QDialog(parent), m_folder(accountFolder) {
    setObjectName(QStringLiteral("frmMailer"));
    setWindowTitle(QStringLiteral("Mail program"));
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);

    chkDesktop = new QCheckBox(QStringLiteral("&Use the desktop's mail program"), this);
    chkDesktop->setObjectName(QStringLiteral("chkDesktop"));
    auto* caption = new QLabel(QStringLiteral("Mail &program or webmail address:"), this);
    caption->setTextFormat(Qt::PlainText);
    txtMailer = new QLineEdit(this);
    txtMailer->setObjectName(QStringLiteral("txtMailer"));
    txtMailer->setMaxLength(1024);
    txtMailer->setPlaceholderText(QStringLiteral("thunderbird %u"));
    // The label's Alt+P shortcut needs the buddy to know which field gets the focus.
    caption->setBuddy(txtMailer);
    auto* hint = new QLabel(QStringLiteral("A command line as in a desktop entry (%u where a mailto: address "
                                           "goes), or an https:// address such as https://mail.google.com/."),
                            this);
    hint->setTextFormat(Qt::PlainText);
    hint->setWordWrap(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("cmdOK"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cmdCancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &frmMailer::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &frmMailer::reject);

    layout->addWidget(chkDesktop);
    layout->addWidget(caption);
    layout->addWidget(txtMailer);
    layout->addWidget(hint);
    layout->addWidget(buttons);
    // The text stays in the disabled field, so unticking the box brings back what was typed.
    connect(chkDesktop, &QCheckBox::toggled, txtMailer, [this](bool on) { txtMailer->setEnabled(!on); });

    const AccountFile::ReadResult read = AccountFile::read(m_folder);
    const std::optional<QByteArray> value = read.settings.value(MailerSetting::Name);
    // The value is decoded with the local 8-bit encoding and accept encodes it the same way; the
    // two must change together. No value gives an empty text, which ticks the box below.
    txtMailer->setText(value ? QString::fromLocal8Bit(*value) : QString());
    chkDesktop->setChecked(txtMailer->text().trimmed().isEmpty());
    // Set directly because toggled is emitted only on a change: unticking a box that is already
    // unticked would not reach the connection above.
    txtMailer->setEnabled(!chkDesktop->isChecked());
    // At least 420 pixels wide: a hint of 380 gives 420, one of 500 stays 500.
    resize(qMax(sizeHint().width(), 420), sizeHint().height());
}

// Overrides QDialog's slot, so OK closes the dialog only through the call at the end. Each early
// return leaves it open with the text as typed, ready to be corrected or tried again.
void frmMailer::accept() {
    AccountLines::Change change;
    const QString text = txtMailer->text().trimmed();
    const QString file = QDir::toNativeSeparators(AccountFile::path(m_folder));
    // A ticked box wins over text left in the field, and an empty field counts as the desktop's
    // program. Either way the setting is passed without a value, which stands for no line of its
    // own.
    if (chkDesktop->isChecked() || text.isEmpty()) {
        change.settings.append({QByteArray(MailerSetting::Name), std::nullopt});
    } else {
        QString why;
        // Checked before the file is touched. "  thunderbird %u " is trimmed to "thunderbird %u"
        // above, and that same text is parsed here and written below.
        if (!MailerSetting::parse(text.toLocal8Bit(), &why)) {
            MessageBox::show(
                this,
                QStringLiteral("The mail program cannot be used: %1\n%2 was not changed.").arg(why, file),
                MessageBox::Icon::Exclamation);
            return;
        }
        change.settings.append({QByteArray(MailerSetting::Name), text.toLocal8Bit()});
    }
    if (const QString problem = AccountFile::update(m_folder, change); !problem.isEmpty()) {
        MessageBox::show(this, QStringLiteral("%1 could not be written: %2").arg(file, problem),
                         MessageBox::Icon::Exclamation);
        return;
    }
    QDialog::accept();
}
