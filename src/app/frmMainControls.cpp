/*
 * Lays out the window's controls and menus and connects them to its actions. buildControls() has
 * to come before buildMenus(), which reads the central widget's size to fix the window's own.
 * Buttons reach the checking modes through optCheckToggled(), menu items through
 * selectCheckMode(), with the same indices: 0 once, 1 continuous, 2 stop. Object names are set
 * throughout, so the widgets and actions can be found by them.
 */
#include "frmMain.h"

#include "OAuth2Account.h"
#include "check/Checker.h"
#include "common/ScreenCentre.h"
#include "common/Twips.h"
#include "ui/MessageListPresenter.h"
#include "ui/MessagePane.h"

#include <QAction>
#include <QGroupBox>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>

// The window's controls and menus, as the window has them laid out.

void frmMain::buildControls() {
    auto* client = new QWidget(this);
    // Fixed here because buildMenus() derives the window's size from it.
    client->setFixedSize(twips::size(5805, 4725));
    setCentralWidget(client);

    Frame1 = new QGroupBox(QStringLiteral("Messages"), client);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Frame1->setGeometry(twips::rect(120, 0, 5535, 1575));

    ListView1 = new QTableView(Frame1);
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

    // Takes the table and the pane, so both must exist by now.
    m_messageList = new MessageListPresenter(ListView1, txtMsg, this);
    // A click and a move with the keyboard both show the row's body.
    connect(m_messageList, &MessageListPresenter::rowChosen, this, &frmMain::ShowMessageBody);

    const std::array<const char*, 3> captions{"Check once", "Continous Check", "Stop checking"};
    // In twips, like the other positions. The last button ends at 3960 + 1695 = 5655, level with
    // the right edge of the frame and the pane (120 + 5535).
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
        // toggled is connected already: without the blocker, setting the first state would run
        // optCheckToggled(2, true) while the window is still being built. Button 2 matches the
        // initial value of m_selected.
        const QSignalBlocker block(optCheck[2]);
        optCheck[2]->setChecked(true);
    }

    // Each call links one pair, which makes the chain pane, three buttons, list. The focus starts
    // at its head.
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
        // The menu's entry in the bar is an object of its own and gets the same name.
        m->menuAction()->setObjectName(QString::fromLatin1(name));
        return m;
    };
    // slot is auto because each lambda passed in has its own type. The window is the connection's
    // context, so the connection ends with it.
    auto addItem = [this](QMenu* menu, const QString& name, const char* caption, auto slot) {
        // UTF-8, unlike the menu captions: the ellipsis in the sign-in item is outside Latin-1.
        QAction* a = menu->addAction(QString::fromUtf8(caption));
        a->setObjectName(name);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };

    QMenu* mnuFile = addMenu("mnuFile", "&File");
    addItem(mnuFile, QStringLiteral("mnuFileExit"), "E&xit", [this] { exitProgram(); });

    // settingsMenu() returns null until this has run.
    QMenu* mnuSettings = m_mnuSettings = addMenu("mnuSettings", "&Settings");
    addItem(mnuSettings, QStringLiteral("mnuAccount"), "&Account", [this] { mnuAccount_Click(); });
    addItem(mnuSettings, QStringLiteral("mnuSignIn"), "Sign &in with browser…", [this] {
        // Called back with the server and login the sign-in was for, which the checker is then
        // told. Both members are read when the item is used, not while the menu is built.
        m_oauth2->signIn([this](const QByteArray& server, const QByteArray& login) {
            m_checker->signedIn(server, login);
        });
    });

    QMenu* mnuMsg = addMenu("mnuMsg", "&Message");
    addItem(mnuMsg, QStringLiteral("mnuMsgGet(0)"), "&Get", [this] { selectCheckMode(0); });
    addItem(mnuMsg, QStringLiteral("mnuMsgGet(1)"), "Get &Continues", [this] { selectCheckMode(1); });
    mnuMsg->addSeparator()->setObjectName(QStringLiteral("bar"));
    addItem(mnuMsg, QStringLiteral("mnuMsgStop"), "&Stop checking", [this] { selectCheckMode(2); });

    QMenu* mnuHelp = addMenu("mnuHelp", "&Help");
    addItem(mnuHelp, QStringLiteral("mnuHelpAbout"), "&About...", [this] { mnuHelpAbout_Click(); });

    // The client area is fixed; the window grows only by its menu bar.
    setFixedSize(centralWidget()->width(), centralWidget()->height() + menuBar()->sizeHint().height());
    // Comes after the size is fixed, since the centred position depends on it.
    centreOnScreen(this);
}
