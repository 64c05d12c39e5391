#pragma once

#include "common/NoCancelDialog.h"

#include <QByteArray>
#include <QString>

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
    ~frmAccount() override;

    enum class Missing { EndProgram, EmptyBoxes };
    // Loads account.dat into the boxes and opens the dialog application-modal
    // (no nested event loop). When the file is missing it shows the
    // exclamation box instead and, once that is dismissed, emits
    // accountFileMissing() and closes; or, for a first setup, opens on empty
    // boxes, and Save creates the file.
    void showModal(Missing missing = Missing::EndProgram);

    // The box shown when the account file (its full path) is missing, here or at start-up.
    static QString missingFileText(const QString& file);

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
    // What each box was loaded with, so that an unchanged value goes back
    // byte for byte (whatever its length, whatever the locale makes of it).
    struct Loaded {
        QLineEdit* box = nullptr;
        QString text;
        QByteArray bytes;
    };
    void showLoaded(Loaded& loaded, const QByteArray& bytes);
    static QByteArray valueOf(const Loaded& loaded);

    QString m_folder;
    bool m_saving = false;

    QLabel* lbl[3] = {};
    QLineEdit* txtServer = nullptr;
    QLineEdit* txtLogin = nullptr;
    QLineEdit* txtPass = nullptr;
    QCheckBox* chkPass = nullptr;
    QPushButton* cmdSave = nullptr;
    QPushButton* cmdCancel = nullptr;
    Loaded m_loaded[3]; // server, login, password
};
