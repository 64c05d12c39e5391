#include "frmMain.h"

#include "AccountReview.h"
#include "AppIcon.h"
#include "NewMailNotifier.h"
#include "OAuth2Account.h"
#include "account/AccountStore.h"
#include "account/frmAccount.h"
#include "common/MessageBox.h"
#include "mail/Pop3Session.h"
#include "mail/TlsAdvice.h"
#include "platform/Wipe.h"
#include "ui/MessageListView.h"
#include "ui/frmAbout.h"

#include <QPushButton>
#include <QSslSocket>

frmMain::frmMain(const QString& accountFolder, quint16 port, std::function<QTime()> clock,
                 const QList<QSslCertificate>& caCertificates, QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_folder(accountFolder), m_port(port), m_caCertificates(caCertificates) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Quillmere (DEMO)"));
    setWindowIcon(appIcon());

    m_schedule = new CheckSchedule(std::move(clock), this);
    connect(m_schedule, &CheckSchedule::checkDue, this, [this] {
        m_checkBySchedule = true;
        CheckMessageBoard();
    });
    m_notifier = new NewMailNotifier(this);
    m_oauth2 = new OAuth2Account(m_folder, this);

    ws = new QSslSocket(this);
    ws->setObjectName(QStringLiteral("ws"));
    m_tlsAdvice = new TlsAdvice(ws, this);
    makeSession();

    buildControls();
    buildMenus();
}

frmMain::~frmMain() {
    m_session->abort();
    wipe(Password);
}

frmMain::LoadResult frmMain::Load() {
    if (!AccountFile::exists(m_folder)) {
        MessageBox::show(nullptr, frmAccount::missingFileText(AccountFile::path(m_folder)),
                         MessageBox::Icon::Exclamation, QString(), [this] { emit programEnd(1); });
        return LoadResult::Missing;
    }
    const AccountFile::ReadResult probe = AccountFile::read(m_folder);
    if (probe.status != AccountFile::ReadResult::Ok) {
        MessageBox::show(
            nullptr,
            QStringLiteral("ERROR: Database file 'account.dat' cannot be read: %1\nProgram will end.")
                .arg(probe.reason),
            MessageBox::Icon::Exclamation, QString(), [this] { emit programEnd(1); });
        return LoadResult::Unreadable;
    }
    AccountStore::load(m_folder, this,
                       [this](const AccountStore::Loaded& loaded) { onAccountLoaded(loaded); });
    return LoadResult::Loading;
}

void frmMain::onAccountLoaded(const AccountStore::Loaded& loaded) {
    const AccountValues& values = loaded.file.values;
    m_settings = loaded.file.settings;
    Server = values.Server;
    Login = values.Login;
    wipe(Password);
    Password = values.Password;
    m_accountLoaded = true;
    const AccountReview review = AccountReview::of(loaded, m_folder);
    if (!review.caCertificates.isEmpty())
        makeSession(review.caCertificates);
    if (!review.warning.isEmpty()) {
        MessageBox::show(this, review.warning, review.icon);
        stopAction();
    }
    emit accountLoaded();
    if (m_checkPending) {
        m_checkPending = false;
        CheckMessageBoard();
    }
}

void frmMain::optCheckToggled(int index, bool on) {
    if (!on) {
        // A click on the selected button selects it again (it stays down).
        if (index == m_selected) {
            const QSignalBlocker block(optCheck[index]);
            optCheck[index]->setChecked(true);
            optCheckAction(index);
        }
        return;
    }
    m_selected = index;
    for (int i = 0; i < 3; ++i) {
        if (i != index) {
            const QSignalBlocker block(optCheck[i]);
            optCheck[i]->setChecked(false);
        }
    }
    optCheckAction(index);
}

void frmMain::selectCheckMode(int index) {
    if (index < 0 || index > 2)
        return;
    if (optCheck[index]->isChecked())
        optCheckAction(index);
    else
        optCheck[index]->setChecked(true); // the toggle runs the action
}

void frmMain::startContinuousQuietly() {
    for (int i = 0; i < 3; ++i) {
        const QSignalBlocker block(optCheck[i]);
        optCheck[i]->setChecked(i == 1);
    }
    m_selected = 1;
    m_schedule->enable();
}

bool frmMain::abandonCheck() {
    if (!m_session->isRunning())
        return false;
    m_session->abort();
    FillMessageList();
    return true;
}

void frmMain::optCheckAction(int index) {
    switch (index) {
    case 0:
        m_schedule->disable();
        m_checkBySchedule = false;
        CheckMessageBoard();
        break;
    case 1:
        m_schedule->enable();
        MessageBox::show(this, QStringLiteral("Continues checking started"), MessageBox::Icon::Information);
        break;
    case 2:
        stopAction();
        break;
    default:
        break;
    }
}

void frmMain::stopAction() {
    // A check under way runs to its end.
    m_schedule->disable();
    m_checkPending = false;
}

void frmMain::ShowMessageBody(const QModelIndex& item) {
    m_messageList->showBody(item, Messages);
}

void frmMain::mnuFileExit_Click() {
    selectCheckMode(2);
    m_session->abort();
    close();
    emit programEnd(0);
}

void frmMain::mnuAccount_Click() {
    auto* dlg = new frmAccount(m_folder, this);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    connect(dlg, &frmAccount::accountFileMissing, this, [this] { emit programEnd(1); });
    dlg->showModal();
}

void frmMain::mnuHelpAbout_Click() {
    auto* dlg = new frmAbout(this);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->open();
}
