#pragma once

#include <QDialog>

// Help > About...: name, version and credits, three of them links.
class frmAbout : public QDialog {
    Q_OBJECT
public:
    // Shows owner's window icon; not deleted on close (the caller decides).
    explicit frmAbout(QWidget* owner);
};
