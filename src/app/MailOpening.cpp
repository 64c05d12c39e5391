/*
 * Opens the user's mail program from the notifier or the tray menu, and gives the notifier the
 * sound named in the account file. open() reads that file, parses its mailer setting and hands the
 * result to the launcher with the server's host. The launcher reports back by signals: opened
 * clears the tray's new mail and the marks, problem shows a box. The sound is read separately,
 * after the account is loaded.
 */
#include "MailOpening.h"

#include "AnnouncedMarks.h"
#include "account/AccountFile.h"
#include "common/MessageBox.h"
#include "desktop/MailLauncher.h"
#include "desktop/NewMailNotifier.h"
#include "desktop/NotificationSound.h"
#include "desktop/TrayIcon.h"
#include "frmMailer.h"
#include "frmMain.h"
#include "mail/ServerAddress.h"

#include <QAction>
#include <QDir>
#include <QMenu>

MailOpening::MailOpening(frmMain* window, TrayIcon* tray, AnnouncedMarks* marks)
    : QObject(window), m_window(window), m_launcher(new MailLauncher(this)) {
    window->notifier()->setMailOpener([this] { open(); });
    // Cleared only once something was started, so a failed attempt leaves the new mail marked.
    // tray and marks are captured as plain pointers and must stay alive as long as this
    // connection.
    connect(m_launcher, &MailLauncher::opened, this, [tray, marks] {
        tray->clearNew();
        marks->clear();
    });
    connect(m_launcher, &MailLauncher::problem, this, [this](const QString& text, bool notice) {
        MessageBox::show(m_window, text,
                         notice ? MessageBox::Icon::Information : MessageBox::Icon::Exclamation);
    });
    QMenu* menu = tray->menu();
    auto* item = new QAction(QStringLiteral("&Open mail"), menu);
    item->setObjectName(QStringLiteral("trayOpenMail"));
    connect(item, &QAction::triggered, this, &MailOpening::open);
    // Beside Show, above the checking modes.
    const QList<QAction*> items = menu->actions();
    // The list was taken before the insertion, so items[1] is the entry that followed the first
    // one. In a menu with fewer than two entries the null position makes insertAction() append.
    menu->insertAction(items.size() > 1 ? items[1] : nullptr, item);
    addSettingsItem();
    connect(window, &frmMain::accountLoaded, this, &MailOpening::readSound);
    // The account may have been loaded before the connection above was made, and its signal is not
    // repeated.
    if (window->isAccountLoaded())
        readSound();
}

void MailOpening::open() {
    const QString folder = m_window->accountFolder();
    // Read again on each request, so a mailer line changed since the last one counts without a
    // restart.
    const AccountFile::ReadResult read = AccountFile::read(folder);
    const AccountSettings::Setting* line =
        read.status == AccountFile::ReadResult::Ok ? read.settings.find(MailerSetting::Name) : nullptr;
    QString why;
    // A missing line is passed as nullopt, which keeps it apart from a line that is present with
    // an empty value.
    const std::optional<MailerSetting> mailer =
        MailerSetting::parse(line ? std::optional(line->value) : std::nullopt, &why);
    const QString file = QDir::toNativeSeparators(AccountFile::path(folder));
    if (!mailer) {
        MessageBox::show(m_window,
                         QStringLiteral("Line %1 of %2 (mailer) cannot be used: %3\nNothing was started; "
                                        "correct the line or choose Settings > Mail program.")
                             .arg(line->line)
                             .arg(file, why),
                         MessageBox::Icon::Exclamation);
        return;
    }
    ServerAddress server;
    // An unreadable file or a server line that does not parse gives no box here; the launcher just
    // gets an empty host. Clearing it also removes anything a failed parse may have left.
    if (read.status != AccountFile::ReadResult::Ok ||
        !ServerAddress::parse(QString::fromLocal8Bit(read.values.Server), &server, nullptr))
        server.host.clear();
    m_launcher->open(*mailer, line ? QStringLiteral("line %1 of %2").arg(line->line).arg(file) : file,
                     server.host);
}

void MailOpening::addSettingsItem() {
    QAction* item = m_window->settingsMenu()->addAction(QStringLiteral("&Mail program…"));
    item->setObjectName(QStringLiteral("mnuMailer"));
    connect(item, &QAction::triggered, this, [this] {
        // open() returns at once, so the dialog has to outlive this function; it deletes itself
        // when closed, and each click makes a new one.
        auto* dlg = new frmMailer(m_window->accountFolder(), m_window);
        dlg->setAttribute(Qt::WA_DeleteOnClose);
        dlg->open();
    });
}

void MailOpening::readSound() {
    const AccountFile::ReadResult read = AccountFile::read(m_window->accountFolder());
    // The notifier keeps the sound it had when the file cannot be read.
    if (read.status != AccountFile::ReadResult::Ok)
        return;
    const AccountSettings::Setting* line = read.settings.find(NotificationSound::Name);
    QString why;
    const std::optional<NotificationSound> sound =
        NotificationSound::parse(line ? std::optional(line->value) : std::nullopt, &why);
    if (!sound) {
        // The theme's sound meanwhile: new mail still makes itself heard.
        MessageBox::show(
            m_window,
            QStringLiteral("Line %1 of %2 (sound) cannot be used: %3\nThe desktop's new-mail "
                           "sound is used instead.")
                .arg(line->line)
                .arg(QDir::toNativeSeparators(AccountFile::path(m_window->accountFolder())), why),
            MessageBox::Icon::Exclamation);
        // Replaces what an earlier load may have set, so the sound heard matches what the box
        // says.
        m_window->notifier()->setSound(NotificationSound());
        return;
    }
    m_window->notifier()->setSound(*sound);
}
