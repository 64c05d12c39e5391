#pragma once

#include <QString>
#include <functional>

class QWidget;

// Every message box of the program goes through here: one OK button, plain
// text, the application title as caption unless another is given. Boxes are
// application-modal but opened without a nested event loop, so no handler
// waits on the user.
namespace MessageBox {

enum class Icon { None, Information, Exclamation };

struct Shown {
    QString caption;
    Icon icon = Icon::None;
    QString text;
};

// Opens the box and returns at once; onClosed runs when the user dismisses it.
// A box with the same text that is still open (or waiting) is not opened
// again (onClosed then runs when that one closes). While another box is open
// this one waits and opens once that is dismissed: boxes never stack.
void show(QWidget* parent, const QString& text, Icon icon = Icon::None, const QString& caption = QString(),
          std::function<void()> onClosed = {});

// For tests: while a recorder is installed, boxes are handed to it instead of
// being shown, and onClosed runs straight after it from the event loop.
using Recorder = std::function<void(const Shown&)>;
void setRecorder(Recorder recorder);

// Number of boxes open right now, and waiting for them.
int openCount();
int waitingCount();

} // namespace MessageBox
