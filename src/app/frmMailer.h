#pragma once

#include <QDialog>

class QCheckBox;
class QLineEdit;

// Settings > Mail program: the account's mailer= line, or none for the
// desktop's own mail program. OK writes the line through the account file's
// update (every other byte of the file stays); Cancel writes nothing.
class frmMailer : public QDialog {
    Q_OBJECT
public:
    frmMailer(const QString& accountFolder, QWidget* parent);

    void accept() override;

private:
    QString m_folder;
    QLineEdit* txtMailer = nullptr;
    QCheckBox* chkDesktop = nullptr;
};
