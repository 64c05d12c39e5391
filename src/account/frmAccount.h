#pragma once

#include "common/NoCancelDialog.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// Settings > Account: shows, masks or reveals and saves the account.
// Not deleted on close: the caller decides (WA_DeleteOnClose or a parent).
class frmAccount : public NoCancelDialog {
    Q_OBJECT
public:
    frmAccount(const QString& accountFolder, QWidget* owner);

    // Loads account.dat into the boxes and opens the dialog application-modal
    // (no nested event loop). When the file is missing it shows the
    // exclamation box instead and, once that is dismissed, emits
    // accountFileMissing() and closes.
    void showModal();

    // The box shown when account.dat is missing, here or at start-up.
    static QString missingFileText();

    // True from a Save click until its write has finished.
    bool isSaving() const { return m_saving; }

signals:
    void accountFileMissing();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void chkPass_Click();
    void cmdSave_Click();
    void cmdCancel_Click();
    void applyMasking();
    void reportMissingFile();

    QString m_folder;
    bool m_saving = false;

    QLabel* lbl[3] = {};
    QLineEdit* txtServer = nullptr;
    QLineEdit* txtLogin = nullptr;
    QLineEdit* txtPass = nullptr;
    QCheckBox* chkPass = nullptr;
    QPushButton* cmdSave = nullptr;
    QPushButton* cmdCancel = nullptr;
};
