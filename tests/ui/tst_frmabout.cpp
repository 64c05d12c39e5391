/*
 * Checks the About dialog against fixed expectations: its geometry, fonts, window flags, keys and
 * links. A new owner and dialog are made for every row, so no row sees what an earlier one did.
 * The link tests put a UrlCatcher in place of the desktop before they follow a link, then compare
 * the URL it was given. The last test calls the mail helper directly, to check how special
 * characters travel in the URL.
 */
#include "BuildInfo.h"
#include "FocusChain.h"
#include "common/Twips.h"
#include "ui/frmAbout.h"
#include "ui/mdlGeneral.h"

#include <QAccessible>
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include <functional>
#include <utility>

// Stands in for the desktop: records what would have been opened.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // The handlers count for the whole process and are found by scheme. The slot is called by its
    // name, "open", so renaming it would break the catcher without a compile error.
    UrlCatcher() {
        for (const char* scheme : {"mailto", "http", "https"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
    // Takes the handlers back, so that links opened after this object is gone do not come here.
    ~UrlCatcher() override {
        for (const char* scheme : {"mailto", "http", "https"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.append(url); }
};

class tst_frmAbout : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void layout_data();
    void layout();
    void versionFromTheBuild();
    void dialogHasNoTitleBar();
    void linkLabelsLook_data();
    void linkLabelsLook();
    void enterClosesEscDoesNot_data();
    void enterClosesEscDoesNot();
    void linksHandOverExactUrls_data();
    void linksHandOverExactUrls();
    void mailLinkKeepsTextAsGiven_data();
    void mailLinkKeepsTextAsGiven();

private:
    QWidget* owner = nullptr;
    frmAbout* dlg = nullptr;
    // Finds a control by object name and type. A wrong name or type gives null and a warning, so
    // tests that take the name from a table verify the pointer before they use it.
    template <class T> T* control(const char* name) {
        T* w = dlg->findChild<T*>(QLatin1StringView(name));
        if (!w)
            qWarning("no control %s", name);
        return w;
    }
};

// Runs before each data row. A dialog that is not exposed in time fails here, and the row's test
// is then skipped.
void tst_frmAbout::init() {
    owner = new QWidget;
    QPixmap icon(32, 32);
    icon.fill(Qt::red);
    owner->setWindowIcon(QIcon(icon));
    owner->resize(600, 400);
    owner->show();
    dlg = new frmAbout(owner);
    dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg));
}

void tst_frmAbout::cleanup() {
    delete owner; // owns the dialog
    owner = nullptr;
    dlg = nullptr;
}

void tst_frmAbout::layout_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QRect>("twipsRect"); // zero size: the control sizes itself to its text
    QTest::addColumn<int>("tabIndex");    // -1: takes no focus
    // The name serves twice: as the row's tag in the test output and as the object name to look
    // up.
    auto row = [](const char* name, const QString& caption, QRect r, int tab) {
        QTest::newRow(name) << QString::fromLatin1(name) << caption << r << tab;
    };
    row("pct", QString(), QRect(120, 120, 615, 615), 0);
    row("lblName", "Quillmere (DEMO)", QRect(840, 120, 2775, 300), -1);
    row("lblVer", frmAbout::versionText(), QRect(2205, 480, 0, 0), -1);
    // The button is centred: (3720 - 1095) / 2 is 1312.5 twips, rounded up to 1313.
    row("cmdClose", "&Close", QRect(1313, 2640, 1095, 375), 1);
    row("lbl(0)", "Compiled by:", QRect(120, 840, 0, 0), -1);
    row("lbl(1)", "Compiled on:", QRect(120, 1440, 0, 0), -1);
    row("lbl(2)", "Compiled for:", QRect(120, 2040, 0, 0), -1);
    // The three link captions come from BuildInfo, so the row follows the values of the build and
    // does not pin them.
    row("lblAut", QString::fromUtf8(BuildInfo::Company), QRect(120, 1080, 3495, 255), 2);
    row("lblOn", QString::fromUtf8(BuildInfo::ToolCaption), QRect(120, 1680, 3495, 255), 3);
    row("lblFor", QString::fromUtf8(BuildInfo::ForCaption), QRect(120, 2280, 3495, 255), 4);
}

void tst_frmAbout::layout() {
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QRect, twipsRect);
    QFETCH(int, tabIndex);

    QCOMPARE(dlg->size(), twips::size(3720, 3150));
    // Equal minimum and maximum sizes mean that the user cannot resize the window.
    QCOMPARE(dlg->minimumSize(), dlg->maximumSize());
    QWidget* w = control<QWidget>(name.toLatin1().constData());
    QVERIFY(w);
    if (auto* label = qobject_cast<QLabel*>(w)) {
        QCOMPARE(label->text(), caption);
        // Plain text keeps Qt from reading a caption with markup in it as rich text.
        QCOMPARE(label->textFormat(), Qt::PlainText);
    } else if (auto* button = qobject_cast<QPushButton*>(w)) {
        QCOMPARE(button->text(), caption);
    }
    // The expected position goes through the same twips conversion as the size, so both are
    // compared in whole pixels.
    QCOMPARE(w->pos(), QPoint(twips::px(twipsRect.x()), twips::px(twipsRect.y())));
    if (twipsRect.width() > 0)
        QCOMPARE(w->size(), twips::size(twipsRect.width(), twipsRect.height()));
    else
        QCOMPARE(w->size(), w->sizeHint());

    // The window's focus chain, from where it starts at open.
    const QList<QWidget*> chain = tabChain(dlg);
    QVERIFY(!chain.isEmpty());
    QCOMPARE(chain.first()->objectName(), QStringLiteral("pct"));
    // indexOf gives -1 for a widget outside the chain, which is just what the table holds for
    // controls that take no focus.
    QCOMPARE(chain.indexOf(w), tabIndex);
}

void tst_frmAbout::versionFromTheBuild() {
    const QString expected =
        QStringLiteral("Version: %1.%2").arg(QUILLMERE_VERSION_MAJOR).arg(QUILLMERE_VERSION_MINOR);
    QCOMPARE(control<QLabel>("lblVer")->text(), expected);
    // The line above follows the build's macros; this one pins the number itself, so a new version
    // has to be entered here as well.
    QCOMPARE(expected, QStringLiteral("Version: 1.15"));
    // family() returns the family that was asked for, so this holds on machines where the font is
    // not installed.
    QCOMPARE(control<QLabel>("lblVer")->font().family(), QStringLiteral("Arial"));
    QCOMPARE(control<QLabel>("lblVer")->font().pointSizeF(), 8.25);
    QCOMPARE(control<QLabel>("lblName")->font().family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(control<QLabel>("lblName")->font().pointSizeF(), 12.0);
    QVERIFY(!control<QLabel>("pct")->pixmap().isNull());
}

void tst_frmAbout::dialogHasNoTitleBar() {
    const Qt::WindowFlags flags = dlg->windowFlags();
    QCOMPARE(flags & Qt::WindowType_Mask, Qt::Dialog);
    // Without this hint Qt adds a dialog's usual title-bar hints by itself, and leaving them out
    // would have no effect.
    QVERIFY(flags & Qt::CustomizeWindowHint);
    for (Qt::WindowType hint : {Qt::WindowTitleHint, Qt::WindowSystemMenuHint, Qt::WindowCloseButtonHint,
                                Qt::WindowMinimizeButtonHint, Qt::WindowMaximizeButtonHint})
        QVERIFY(!(flags & hint));
    QCOMPARE(dlg->windowTitle(), QString());
    QCOMPARE(dlg->parentWidget(), owner);
    QVERIFY(dlg->isModal());
    // Centred on its owner.
    QVERIFY((dlg->frameGeometry().center() - owner->frameGeometry().center()).manhattanLength() <= 2);
}

void tst_frmAbout::linkLabelsLook_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("lblAut") << "lblAut";
    QTest::newRow("lblOn") << "lblOn";
    QTest::newRow("lblFor") << "lblFor";
}

void tst_frmAbout::linkLabelsLook() {
    QFETCH(QString, name);
    auto* link = control<QLabel>(name.toLatin1().constData());
    QVERIFY(link);
    QCOMPARE(link->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    QCOMPARE(link->alignment(), Qt::AlignCenter);
    QVERIFY(!link->autoFillBackground());
    QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(link->focusPolicy(), Qt::StrongFocus);
    // The rendering really is blue: some pixel of the text is pure blue.
    const QImage shot = link->grab().toImage();
    // Smoothed edges blend with the background, so one fully covered pixel is enough; both loops
    // stop at the first.
    bool blue = false;
    for (int y = 0; y < shot.height() && !blue; ++y)
        for (int x = 0; x < shot.width() && !blue; ++x)
            blue = shot.pixelColor(x, y) == QColor(0, 0, 255);
    QVERIFY(blue);
}

void tst_frmAbout::enterClosesEscDoesNot_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("closes");
    QTest::newRow("Return") << int(Qt::Key_Return) << true;
    QTest::newRow("Enter") << int(Qt::Key_Enter) << true;
    QTest::newRow("Esc") << int(Qt::Key_Escape) << false;
}

void tst_frmAbout::enterClosesEscDoesNot() {
    QFETCH(int, key);
    QFETCH(bool, closes);
    QSignalSpy finished(dlg, &QDialog::finished);
    QWidget* focused = dlg->focusWidget();
    // The focus is on the picture and not on the button, so Return has to reach Close through the
    // dialog.
    QCOMPARE(focused->objectName(), QStringLiteral("pct"));
    // A real Enter key on the number pad comes with the keypad modifier, so the click carries it
    // too.
    QTest::keyClick(focused, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    QCoreApplication::processEvents();
    QCOMPARE(dlg->isVisible(), !closes);
    // The signal count tells a real close from a window that was merely hidden, and shows that it
    // closed just once.
    QCOMPARE(finished.size(), closes ? 1 : 0);
    if (closes)
        QCOMPARE(dlg->result(), int(QDialog::Accepted));
}

namespace {

// How the user follows a link.
using Follow = std::function<void(QLabel* link)>;

} // namespace

// Lets the function type be a test data column. It stands outside the unnamed namespace because it
// specialises a Qt template, and before the first use of the type as a column.
Q_DECLARE_METATYPE(Follow)

void tst_frmAbout::linksHandOverExactUrls_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<Follow>("follow");
    QTest::addColumn<QString>("url");
    const QString mail = QStringLiteral("mailto:") + QString::fromUtf8(BuildInfo::AuthorMail) +
                         QStringLiteral("?Subject=Quillmere");
    const QString tool = QString::fromUtf8(BuildInfo::ToolUrl);
    const QString forUrl = QString::fromUtf8(BuildInfo::ForUrl);
    // Each way is a function run later on the row's own label; no dialog is used while the table
    // is built.
    const std::pair<const char*, Follow> ways[] = {
        {"mouse", [](QLabel* link) { QTest::mouseClick(link, Qt::LeftButton); }},
        {"space",
         [](QLabel* link) {
             link->setFocus();
             QTest::keyClick(link, Qt::Key_Space);
         }},
        {"accessible",
         [](QLabel* link) {
             // Goes the way of a screen reader: the label must present itself as a link, carry its
             // text as its name, and offer the press action, which is then triggered.
             QAccessibleInterface* ai = QAccessible::queryAccessibleInterface(link);
             QVERIFY(ai);
             QCOMPARE(ai->role(), QAccessible::Link);
             QCOMPARE(ai->text(QAccessible::Name), link->text());
             QVERIFY(ai->actionInterface());
             QVERIFY(
                 ai->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
             ai->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
         }},
    };
    // Three ways and three labels give nine rows.
    for (const auto& [how, follow] : ways) {
        QTest::addRow("lblAut %s", how) << "lblAut" << follow << mail;
        QTest::addRow("lblOn %s", how) << "lblOn" << follow << tool;
        QTest::addRow("lblFor %s", how) << "lblFor" << follow << forUrl;
    }
}

void tst_frmAbout::linksHandOverExactUrls() {
    QFETCH(QString, name);
    QFETCH(Follow, follow);
    QFETCH(QString, url);
    // Has to exist before the link is followed; its destructor removes the handlers when the row
    // ends.
    UrlCatcher desktop;
    auto* link = control<QLabel>(name.toLatin1().constData());
    QVERIFY(link);
    follow(link);
    // A QVERIFY that fails inside a follow function leaves only that function, so the failure is
    // looked up here to stop the row.
    if (QTest::currentTestFailed())
        return;
    // Exactly one URL: this catches a link that opens twice and makes first() valid below.
    QCOMPARE(desktop.opened.size(), 1);
    QCOMPARE(desktop.opened.first().toString(), url);
    QVERIFY(dlg->isVisible());
}

// The characters chosen have a meaning in URLs: "&" parts query items, "+" is read as a space by
// some programs, and "%" starts an escape.
void tst_frmAbout::mailLinkKeepsTextAsGiven_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("subject");
    QTest::newRow("title") << "quillmere@example.org"
                           << "Quillmere";
    QTest::newRow("space and ampersand") << "a.b@example.org"
                                         << "Hello World & more";
    QTest::newRow("percent and plus") << "x+y@example.org"
                                      << "100% sure";
}

void tst_frmAbout::mailLinkKeepsTextAsGiven() {
    QFETCH(QString, address);
    QFETCH(QString, subject);
    UrlCatcher desktop;
    mdlGeneral::OpenMailLink(address, subject);
    QCOMPARE(desktop.opened.size(), 1);
    QCOMPARE(desktop.opened.first().scheme(), QStringLiteral("mailto"));
    // What the mail program reads once it undoes the URL's own escapes: the
    // text exactly as built (a lone "%" cannot travel unescaped in a URL).
    QCOMPARE(desktop.opened.first().path(), address);
    // FullyDecoded undoes the escapes: "100% sure" has to travel with its sign as "%25" and come
    // back as typed.
    QCOMPARE(desktop.opened.first().query(QUrl::FullyDecoded), QStringLiteral("Subject=") + subject);
    // toString() leaves "%25" escaped, so the whole URL can be compared with the plain text only
    // when the subject has no percent sign.
    if (!subject.contains(QLatin1Char('%')))
        QCOMPARE(desktop.opened.first().toString(),
                 QStringLiteral("mailto:") + address + "?Subject=" + subject);
}

QTEST_MAIN(tst_frmAbout)
#include "tst_frmabout.moc"
