/*
 * Connects the main window's controls to the checker, which does the loading and checking and owns
 * the mode and the messages. Requests go down as calls such as select, check and loadAccount;
 * results come back as signals that set the buttons, fill the list, show boxes and feed the
 * notifier. Load must succeed before there is an account to check. The window does not end the
 * program itself but emits programEnd with the exit code.
 */
#include "frmMain.h"

#include "AccountReview.h"
#include "OAuth2Account.h"
#include "account/frmAccount.h"
#include "check/CheckWording.h"
#include "check/Checker.h"
#include "common/MessageBox.h"
#include "desktop/AppIcon.h"
#include "desktop/NewMailNotifier.h"
#include "ui/MessageListPresenter.h"
#include "ui/frmAbout.h"

#include <QPushButton>

// CustomizeWindowHint drops the default title bar controls, so just the ones named are asked for:
// title, system menu and close, with no minimize or maximize.
frmMain::frmMain(const QString& accountFolder, quint16 port, std::function<QTime()> clock,
                 const QList<QSslCertificate>& caCertificates, QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_folder(accountFolder) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Quillmere (DEMO)"));
    setWindowIcon(appIcon());

    Checker::Settings settings;
    settings.accountFolder = accountFolder;
    settings.port = port;
    settings.clock = std::move(clock);
    settings.caCertificates = caCertificates;
    m_checker = new Checker(std::move(settings), this);
    m_notifier = new NewMailNotifier(this);
    // Comes after the checker, whose token store it keeps by reference, so that a browser sign-in
    // hands its tokens to the same store the checker uses.
    m_oauth2 = new OAuth2Account(m_folder, m_checker->tokens(), this);

    buildControls();
    buildMenus();

    // The buttons follow every mode change, also one not made by a click. The box appears only
    // when the mode is reported as chosen, so continuous mode can begin without it.
    connect(m_checker, &Checker::modeChanged, this, [this](Checker::Mode mode, bool chosen) {
        showMode(int(mode));
        if (chosen && mode == Checker::Mode::Continuous)
            MessageBox::show(this, QStringLiteral("Continues checking started"));
    });
    connect(m_checker, &Checker::checkEnded, this, &frmMain::showReport);
    // Connected after showReport, and direct connections run in that order: the list holds the new
    // messages before they are notified.
    connect(m_checker, &Checker::checkEnded, m_notifier,
            [this](const CheckReport& report) { m_notifier->notify(report.announced); });
    connect(m_checker, &Checker::accountLoaded, this, [this](const AccountStore::Loaded& loaded) {
        const AccountReview review = AccountReview::of(loaded, m_folder);
        if (!review.warning.isEmpty()) {
            MessageBox::show(this, review.warning, review.icon);
            // Stops checking on an account that drew a warning, before accountLoaded goes out. The
            // signal is emitted with or without a warning.
            m_checker->select(Checker::Mode::Stopped);
        }
        emit accountLoaded();
    });
}

frmMain::~frmMain() = default;

// Tests that the file exists and can be read before the checker gets to work. The boxes have no
// parent window, and the program's end hangs on their callback, so the caller must keep an event
// loop running after a failure.
frmMain::LoadResult frmMain::Load() {
    if (!AccountFile::exists(m_folder)) {
        MessageBox::show(nullptr, frmAccount::missingFileText(AccountFile::path(m_folder)),
                         MessageBox::Icon::Exclamation, QString(), [this] { emit programEnd(1); });
        return LoadResult::Missing;
    }
    // Only the status and reason are used here; the values are dropped and the checker loads the
    // account itself.
    const AccountFile::ReadResult probe = AccountFile::read(m_folder);
    if (probe.status != AccountFile::ReadResult::Ok) {
        MessageBox::show(
            nullptr,
            QStringLiteral("ERROR: Database file 'account.dat' cannot be read: %1\nProgram will end.")
                .arg(probe.reason),
            MessageBox::Icon::Exclamation, QString(), [this] { emit programEnd(1); });
        return LoadResult::Unreadable;
    }
    m_checker->loadAccount();
    // Loading, not loaded: the outcome is reported by the accountLoaded signal.
    return LoadResult::Loading;
}

bool frmMain::isAccountLoaded() const {
    return m_checker->isAccountLoaded();
}

void frmMain::CheckMessageBoard() {
    m_checker->check();
}

int frmMain::SessionState() const {
    return m_checker->SessionState();
}

void frmMain::showReport(const CheckReport& report) {
    // What a check took in is listed, however it ended.
    m_messageList->fill(m_checker->messages());
    // Indexed by the notice's icon number, so the order must match that enumeration: 0 none, 1
    // information, 2 exclamation. A further icon there needs an entry here.
    const MessageBox::Icon icons[] = {MessageBox::Icon::None, MessageBox::Icon::Information,
                                      MessageBox::Icon::Exclamation};
    for (const CheckWording::Notice& notice : CheckWording::notices(report, CheckWording::Face::Box))
        MessageBox::show(this, notice.text, icons[int(notice.icon)], notice.caption);
}

// With button 0 selected, a click on 2 arrives as (2, true) and selects mode 2. A second click on
// 2 arrives as (2, false); as 2 is the selected index it is checked again and the mode selected
// anew. An "off" from another button is ignored.
void frmMain::optCheckToggled(int index, bool on) {
    // A click on the selected button selects it again (it stays down).
    if (!on && index != m_selected)
        return;
    showMode(index);
    m_checker->select(Checker::Mode(index));
}

void frmMain::showMode(int index) {
    m_selected = index;
    for (int i = 0; i < 3; ++i) {
        // Without the blocker, each setChecked that changes a button would emit toggled as if the
        // user had clicked it.
        const QSignalBlocker block(optCheck[i]);
        optCheck[i]->setChecked(i == index);
    }
}

// Takes 0 to 2 and ignores other numbers, which would not be valid modes. The buttons are not
// touched here; they are set when the checker reports modeChanged.
void frmMain::selectCheckMode(int index) {
    if (index >= 0 && index <= 2)
        m_checker->select(Checker::Mode(index));
}

void frmMain::ShowMessageBody(const QModelIndex& item) {
    m_messageList->showBody(item, m_checker->messages());
}

// Checking is stopped first so that no new check is due, then the one under way is abandoned, and
// only then does the window close. programEnd is emitted explicitly, so the exit does not depend
// on this being the last window.
void frmMain::exitProgram() {
    m_checker->select(Checker::Mode::Stopped);
    m_checker->abandonCheck();
    close();
    emit programEnd(0);
}

void frmMain::mnuAccount_Click() {
    auto* dlg = new frmAccount(m_folder, this);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    // A file that vanished since the start ends the program with code 1, as a missing file does in
    // Load.
    connect(dlg, &frmAccount::accountFileMissing, this, [this] { emit programEnd(1); });
    dlg->showModal();
}

void frmMain::mnuHelpAbout_Click() {
    auto* dlg = new frmAbout(this);
    // The dialog frees itself on closing, since open() returns at once and no pointer to it is
    // kept.
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->open();
}
