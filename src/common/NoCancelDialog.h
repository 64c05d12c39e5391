#pragma once

#include <QDialog>

// A dialog without a cancel button: Esc does nothing, where QDialog would reject.
class NoCancelDialog : public QDialog {
    Q_OBJECT
public:
    using QDialog::QDialog;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
