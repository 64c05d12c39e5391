#pragma once

#include <QDialog>

// Settings > Account: shows, masks or reveals and saves the account.
class frmAccount : public QDialog {
    Q_OBJECT
public:
    frmAccount(const QString& accountFolder, QWidget* owner);

    // Loads account.dat into the boxes and opens the dialog application-modal
    // (no nested event loop). When the file is missing it shows the
    // exclamation box instead and, once that is dismissed, emits
    // accountFileMissing() and closes.
    void showModal();

signals:
    void accountFileMissing();
};
