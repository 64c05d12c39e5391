#include "SetupRun.h"

#include "assistant/SetupAssistant.h"
#include "common/ScreenCentre.h"

#include <QGuiApplication>

namespace SetupRun {

void open(const QString& folder, std::function<void()> then) {
    auto* assistant = new SetupAssistant(folder);
    assistant->setAttribute(Qt::WA_DeleteOnClose);
    assistant->adjustSize();
    // With no owner to centre on, the assistant goes to the middle of the screen.
    centreOnScreen(assistant);
    // The main window comes next: closing the assistant must not end the
    // program as the close of its last window.
    const bool quitOnClose = QGuiApplication::quitOnLastWindowClosed();
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(assistant, &QDialog::finished, assistant, [then = std::move(then), quitOnClose](int) {
        QGuiApplication::setQuitOnLastWindowClosed(quitOnClose);
        then();
    });
    assistant->showModal();
}

} // namespace SetupRun
