#include "MailOpening.h"

#include "MailLauncher.h"
#include "NewMailNotifier.h"
#include "NotificationSound.h"
#include "SeenMail.h"
#include "TrayIcon.h"
#include "account/AccountFile.h"
#include "common/MessageBox.h"
#include "frmMailer.h"
#include "frmMain.h"

#include <QAction>
#include <QDir>
#include <QMenu>

MailOpening::MailOpening(frmMain* window, TrayIcon* tray, SeenMail* seen)
    : QObject(window), m_window(window), m_launcher(new MailLauncher(window->accountFolder(), window, this)) {
    window->notifier()->setMailOpener([this] { m_launcher->open(); });
    connect(m_launcher, &MailLauncher::opened, this, [tray, seen] {
        tray->clearNew();
        seen->windowShown();
    });
    QMenu* menu = tray->menu();
    auto* item = new QAction(QStringLiteral("&Open mail"), menu);
    item->setObjectName(QStringLiteral("trayOpenMail"));
    connect(item, &QAction::triggered, m_launcher, &MailLauncher::open);
    // Beside Show, above the checking modes.
    const QList<QAction*> items = menu->actions();
    menu->insertAction(items.size() > 1 ? items[1] : nullptr, item);
    addSettingsItem();
    connect(window, &frmMain::accountLoaded, this, &MailOpening::readSound);
    if (window->isAccountLoaded())
        readSound();
}

void MailOpening::addSettingsItem() {
    auto* settings = m_window->findChild<QMenu*>(QStringLiteral("mnuSettings"));
    if (!settings)
        return;
    QAction* item = settings->addAction(QStringLiteral("&Mail program…"));
    item->setObjectName(QStringLiteral("mnuMailer"));
    connect(item, &QAction::triggered, this, [this] {
        auto* dlg = new frmMailer(m_window->accountFolder(), m_window);
        dlg->setAttribute(Qt::WA_DeleteOnClose);
        dlg->open();
    });
}

void MailOpening::readSound() {
    const AccountFile::ReadResult read = AccountFile::read(m_window->accountFolder());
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
        m_window->notifier()->setSound(NotificationSound());
        return;
    }
    m_window->notifier()->setSound(*sound);
}
