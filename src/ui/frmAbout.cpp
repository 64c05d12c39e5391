#include "ui/frmAbout.h"

#include "BuildInfo.h"
#include "common/PlainLabel.h"
#include "common/Twips.h"
#include "ui/LinkLabel.h"
#include "ui/mdlGeneral.h"

#include <QLabel>
#include <QPushButton>

namespace {

LinkLabel* makeLink(QWidget* parent, const char* name, const QString& caption, const QRect& geometry) {
    auto* link = new LinkLabel(caption, parent);
    link->setObjectName(QLatin1StringView(name));
    link->setGeometry(geometry);
    return link;
}

} // namespace

QString frmAbout::versionText() {
    return QStringLiteral("Version: %1.%2").arg(BuildInfo::VersionMajor).arg(BuildInfo::VersionMinor);
}

// No title hint and no system menu: the window gets a border but no title bar
// and no close box.
frmAbout::frmAbout(QWidget* owner) : NoCancelDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint) {
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QString());
    setFixedSize(twips::size(3720, 3150));
    setSizeGripEnabled(false);
    setWindowModality(Qt::ApplicationModal);

    pct = new QLabel(this);
    pct->setObjectName(QStringLiteral("pct"));
    pct->setTextFormat(Qt::PlainText);
    pct->setGeometry(twips::rect(120, 120, 615, 615));
    pct->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    pct->setAlignment(Qt::AlignCenter);
    pct->setFocusPolicy(Qt::StrongFocus);
    pct->setAccessibleName(QStringLiteral("Program icon"));
    if (owner && !owner->windowIcon().isNull())
        pct->setPixmap(owner->windowIcon().pixmap(32, 32));

    lblName = new QLabel(QStringLiteral("Quillmere (DEMO)"), this);
    lblName->setObjectName(QStringLiteral("lblName"));
    lblName->setTextFormat(Qt::PlainText);
    lblName->setAlignment(Qt::AlignCenter);
    // The family is kept as named; fontconfig finds the nearest one here.
    lblName->setFont(QFont(QStringLiteral("MS Sans Serif"), 12));
    lblName->setGeometry(twips::rect(840, 120, 2775, 300));

    lblVer = new QLabel(versionText(), this);
    lblVer->setObjectName(QStringLiteral("lblVer"));
    lblVer->setTextFormat(Qt::PlainText);
    lblVer->setAlignment(Qt::AlignCenter);
    QFont arial(QStringLiteral("Arial"));
    arial.setPointSizeF(8.25);
    lblVer->setFont(arial);
    lblVer->move(twips::px(2205), twips::px(480));
    lblVer->adjustSize();

    lbl[0] = makePlainLabel(this, "lbl(0)", QStringLiteral("Compiled by:"), 120, 840);
    lbl[1] = makePlainLabel(this, "lbl(1)", QStringLiteral("Compiled on:"), 120, 1440);
    lbl[2] = makePlainLabel(this, "lbl(2)", QStringLiteral("Compiled for:"), 120, 2040);

    lblAut =
        makeLink(this, "lblAut", QString::fromUtf8(BuildInfo::Company), twips::rect(120, 1080, 3495, 255));
    lblOn =
        makeLink(this, "lblOn", QString::fromUtf8(BuildInfo::ToolCaption), twips::rect(120, 1680, 3495, 255));
    lblFor =
        makeLink(this, "lblFor", QString::fromUtf8(BuildInfo::ForCaption), twips::rect(120, 2280, 3495, 255));

    cmdClose = new QPushButton(QStringLiteral("&Close"), this);
    cmdClose->setObjectName(QStringLiteral("cmdClose"));
    cmdClose->setGeometry(twips::rect(1313, 2640, 1095, 375));
    cmdClose->setDefault(true);

    setTabOrder(pct, cmdClose);
    setTabOrder(cmdClose, lblAut);
    setTabOrder(lblAut, lblOn);
    setTabOrder(lblOn, lblFor);
    pct->setFocus();

    connect(lblAut, &LinkLabel::clicked, this, &frmAbout::lblAut_Click);
    connect(lblOn, &LinkLabel::clicked, this, &frmAbout::lblOn_Click);
    connect(lblFor, &LinkLabel::clicked, this, &frmAbout::lblFor_Click);
    connect(cmdClose, &QPushButton::clicked, this, &frmAbout::cmdClose_Click);
}

void frmAbout::lblAut_Click() {
    mdlGeneral::OpenMailLink(QString::fromUtf8(BuildInfo::AuthorMail), QStringLiteral("Quillmere"));
}

void frmAbout::lblOn_Click() {
    mdlGeneral::OpenWebPage(QString::fromUtf8(BuildInfo::ToolUrl));
}

void frmAbout::lblFor_Click() {
    mdlGeneral::OpenWebPage(QString::fromUtf8(BuildInfo::ForUrl));
}

void frmAbout::cmdClose_Click() {
    accept();
}
