#include "frmMain.h"

#include "AccountReview.h"
#include "AppIcon.h"
#include "NewMailNotifier.h"
#include "OAuth2Account.h"
#include "account/AccountStore.h"
#include "account/frmAccount.h"
#include "common/MessageBox.h"
#include "common/Twips.h"
#include "mail/Pop3Session.h"
#include "mail/TlsAdvice.h"
#include "platform/Wipe.h"
#include "text/SafeText.h"
#include "ui/MessageListView.h"
#include "ui/MessagePane.h"
#include "ui/frmAbout.h"

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSslSocket>
#include <QTimer>
#include <QTreeView>

namespace {

const char* const AccountError = AccountReview::AccountError;

QByteArray withoutLineEnd(QByteArray answer) {
    while (answer.endsWith('\n') || answer.endsWith('\r'))
        answer.chop(1);
    return answer;
}

} // namespace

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

// Made again once the account is read when it names CA certificates of its own.
void frmMain::makeSession(const QList<QSslCertificate>& extraCaCertificates) {
    delete m_session;
    m_session = new Pop3Session(ws, std::chrono::seconds(60), m_caCertificates + extraCaCertificates, this);
    connect(m_session, &Pop3Session::messageReceived, this,
            [this](const QByteArray& text) { m_intake.add(text); });
    connect(m_session, &Pop3Session::finished, this, [this] {
        FillMessageList();
        emit checkEnded(m_messageList->model()->rowCount() - m_rowsAtCheckStart, QString());
    });
    connect(m_session, &Pop3Session::noMessages, this, [this] {
        MessageBox::show(this, QStringLiteral("You have not message."), MessageBox::Icon::Information);
    });
    // Before the box: the tray tells of the failure while it waits to be dismissed.
    const auto failed = [this](const QString& text) {
        emit checkEnded(m_messageList->model()->rowCount() - m_rowsAtCheckStart, text);
    };
    connect(m_session, &Pop3Session::pop3Error, this,
            [this, failed](const QByteArray& answer, const QString& note, const QString& advice) {
                // What the check took in before it failed is listed all the same.
                FillMessageList();
                const QString text = QStringLiteral("POP3 Error: ") +
                                     QString::fromLocal8Bit(SafeText::cut(withoutLineEnd(answer))) +
                                     (note.isEmpty() ? QString() : QLatin1Char(' ') + note) +
                                     (advice.isEmpty() ? QString() : QLatin1Char('\n') + advice);
                failed(text);
                MessageBox::show(this, text, MessageBox::Icon::Exclamation, QStringLiteral("POP3 Error"));
                selectCheckMode(2);
            });
    connect(m_session, &Pop3Session::messagesSkipped, this, [this](const QByteArray& answer, int count) {
        if (m_skipsShown.contains(answer))
            return;
        m_skipsShown.insert(answer);
        MessageBox::show(this,
                         QStringLiteral("POP3 Error: ") + QString::fromLocal8Bit(SafeText::cut(answer)) +
                             (count == 1
                                  ? QStringLiteral("\n1 message could not be fetched; it stays on the "
                                                   "server and is asked for again at the next check.")
                                  : QStringLiteral("\n%1 messages could not be fetched; they stay on the "
                                                   "server and are asked for again at the next check.")
                                        .arg(count)),
                         MessageBox::Icon::Exclamation, QStringLiteral("POP3 Error"));
    });
    connect(m_session, &Pop3Session::socketError, this,
            [this, failed](int number, const QString& description) {
                FillMessageList();
                const QString text = QStringLiteral("Winsock Error: #%1\n%2").arg(number).arg(description);
                failed(text);
                MessageBox::show(this, text);
                selectCheckMode(2);
            });
    connect(m_session, &Pop3Session::tlsError, this, [this, failed](const QString& reason) {
        failed(QStringLiteral("TLS Error: ") + reason);
        const QString advice = m_tlsAdvice->lines(TlsAdvice::Trust::AccountFile);
        MessageBox::show(this,
                         QStringLiteral("TLS Error: ") + reason + (advice.isEmpty() ? "" : "\n" + advice),
                         MessageBox::Icon::Exclamation);
        selectCheckMode(2);
    });
}

frmMain::~frmMain() {
    m_session->abort();
    wipe(Password);
}

void frmMain::buildControls() {
    auto* client = new QWidget(this);
    client->setFixedSize(twips::size(5805, 4725));
    setCentralWidget(client);

    Frame1 = new QGroupBox(QStringLiteral("Messages"), client);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Frame1->setGeometry(twips::rect(120, 0, 5535, 1575));

    ListView1 = new QTreeView(Frame1);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setGeometry(twips::rect(120, 240, 5295, 1215));
    ListView1->setAccessibleName(QStringLiteral("Messages"));

    txtMsg = new MessagePane(client);
    txtMsg->setObjectName(QStringLiteral("txtMsg"));
    txtMsg->setGeometry(twips::rect(120, 1680, 5535, 2175));
    txtMsg->setReadOnly(true);
    txtMsg->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    txtMsg->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txtMsg->setAccessibleName(QStringLiteral("Message"));

    m_messageList = new MessageListView(ListView1, txtMsg, this);
    // A click and a move with the keyboard both show the row's body.
    connect(m_messageList, &MessageListView::rowChosen, this, &frmMain::ShowMessageBody);

    const std::array<const char*, 3> captions{"Check once", "Continous Check", "Stop checking"};
    const std::array<int, 3> lefts{120, 2055, 3960};
    for (int i = 0; i < 3; ++i) {
        auto* b = new QPushButton(QString::fromLatin1(captions[i]), client);
        b->setObjectName(QStringLiteral("optCheck(%1)").arg(i));
        b->setCheckable(true);
        b->setAutoDefault(false);
        b->setGeometry(twips::rect(lefts[i], 4080, 1695, 495));
        optCheck[i] = b;
        // Exclusive by hand rather than through a button group, so that Tab
        // stops at each of the three and arrow keys select nothing on their own.
        connect(b, &QPushButton::toggled, this, [this, i](bool on) { optCheckToggled(i, on); });
    }
    {
        const QSignalBlocker block(optCheck[2]);
        optCheck[2]->setChecked(true);
    }

    setTabOrder(txtMsg, optCheck[0]);
    setTabOrder(optCheck[0], optCheck[1]);
    setTabOrder(optCheck[1], optCheck[2]);
    setTabOrder(optCheck[2], ListView1);
    txtMsg->setFocus();
}

void frmMain::buildMenus() {
    auto addMenu = [this](const char* name, const char* caption) {
        QMenu* m = menuBar()->addMenu(QString::fromLatin1(caption));
        m->setObjectName(QString::fromLatin1(name));
        m->menuAction()->setObjectName(QString::fromLatin1(name));
        return m;
    };
    auto addItem = [this](QMenu* menu, const QString& name, const char* caption, auto slot) {
        QAction* a = menu->addAction(QString::fromUtf8(caption));
        a->setObjectName(name);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };

    QMenu* mnuFile = addMenu("mnuFile", "&File");
    addItem(mnuFile, QStringLiteral("mnuFileExit"), "E&xit", [this] { mnuFileExit_Click(); });

    QMenu* mnuSettings = addMenu("mnuSettings", "&Settings");
    addItem(mnuSettings, QStringLiteral("mnuAccount"), "&Account", [this] { mnuAccount_Click(); });
    addItem(mnuSettings, QStringLiteral("mnuSignIn"), "Sign &in with browser…",
            [this] { m_oauth2->signIn([this] { Password = OAuth2Provider::Marker; }); });

    QMenu* mnuMsg = addMenu("mnuMsg", "&Message");
    addItem(mnuMsg, QStringLiteral("mnuMsgGet(0)"), "&Get", [this] { selectCheckMode(0); });
    addItem(mnuMsg, QStringLiteral("mnuMsgGet(1)"), "Get &Continues", [this] { selectCheckMode(1); });
    mnuMsg->addSeparator()->setObjectName(QStringLiteral("bar"));
    addItem(mnuMsg, QStringLiteral("mnuMsgStop"), "Stop checking", [this] { selectCheckMode(2); });

    QMenu* mnuHelp = addMenu("mnuHelp", "&Help");
    addItem(mnuHelp, QStringLiteral("mnuHelpAbout"), "&About...", [this] { mnuHelpAbout_Click(); });

    // The client area is fixed; the window grows only by its menu bar.
    setFixedSize(centralWidget()->width(), centralWidget()->height() + menuBar()->sizeHint().height());
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect r(QPoint(), size());
        r.moveCenter(screen->availableGeometry().center());
        move(r.topLeft());
    }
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

void frmMain::CheckMessageBoard() {
    if (!m_accountLoaded) {
        // The password is still being opened; the check follows as soon as it is.
        m_checkPending = true;
        return;
    }
    // A check still under way is abandoned: what it took in is listed first.
    FillMessageList();
    m_rowsAtCheckStart = m_messageList->model()->rowCount();
    ServerAddress server;
    QString why;
    if (!ServerAddress::parse(QString::fromLocal8Bit(Server), &server, &why, m_port)) {
        MessageBox::show(this, QStringLiteral("%1\n%2").arg(QLatin1String(AccountError), why));
        selectCheckMode(2);
        return;
    }
    emit checkStarted(server.key(), Login);
    if (OAuth2Provider::isOAuth2Line(Password)) {
        m_oauth2->withToken(
            Server, Login, m_settings,
            [this, server](const QByteArray& token) {
                if (!m_session->CheckMessageBoard(server, Login, token, Pop3Dialogue::Secret::BearerToken)) {
                    MessageBox::show(this, QLatin1String(AccountError));
                    selectCheckMode(2);
                }
            },
            [this] { selectCheckMode(2); });
        return;
    }
    if (!m_session->CheckMessageBoard(server, Login, Password)) {
        MessageBox::show(this, QLatin1String(AccountError));
        selectCheckMode(2);
    }
}

int frmMain::SessionState() const {
    return m_session->SessionState();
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
        MessageBox::show(this, QStringLiteral("Continues checking started"));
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

void frmMain::FillMessageList() {
    const MessageListModel* rows = m_messageList->model();
    const int listed = rows->rowCount();
    m_messageList->fill(Messages);
    // The user who clicked "Check once" is looking at the list already.
    if (!m_checkBySchedule)
        return;
    QList<CMessages::Ptr> added;
    for (int i = listed; i < rows->rowCount(); ++i) {
        const CMessages::Ptr m = rows->messageAt(i);
        if (m && (!m_announce || m_announce(*m)))
            added.append(m);
    }
    m_notifier->notify(added);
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
