#include "SetupRun.h"

#include "account/frmAccount.h"
#include "common/ScreenCentre.h"

#include <QGuiApplication>

namespace SetupRun {

void open(const QString& folder, std::function<void()> then) {
    auto* editor = new frmAccount(folder, nullptr);
    editor->setAttribute(Qt::WA_DeleteOnClose);
    // With no owner to centre on, the editor goes to the middle of the screen.
    centreOnScreen(editor);
    // The main window comes next: closing the editor must not end the program
    // as the close of its last window.
    const bool quitOnClose = QGuiApplication::quitOnLastWindowClosed();
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(editor, &QDialog::finished, editor, [then = std::move(then), quitOnClose](int) {
        QGuiApplication::setQuitOnLastWindowClosed(quitOnClose);
        then();
    });
    editor->showModal(frmAccount::Missing::EmptyBoxes);
}

} // namespace SetupRun
