#pragma once

#include "common/NoCancelDialog.h"

class QLabel;
class QPushButton;
class LinkLabel;

// Help > About...: name, version and credits, three of them links.
class frmAbout : public NoCancelDialog {
    Q_OBJECT
public:
    // Shows owner's window icon; not deleted on close (the caller decides).
    explicit frmAbout(QWidget* owner);

    // "Version: " major "." minor of this build.
    static QString versionText();

private:
    void lblAut_Click();
    void lblOn_Click();
    void lblFor_Click();
    void cmdClose_Click();

    QLabel* pct = nullptr;
    QLabel* lblName = nullptr;
    QLabel* lblVer = nullptr;
    QLabel* lbl[3] = {};
    LinkLabel* lblAut = nullptr;
    LinkLabel* lblOn = nullptr;
    LinkLabel* lblFor = nullptr;
    QPushButton* cmdClose = nullptr;
};
