#pragma once

#include <QStringList>

// The command line: --setup opens the set-up assistant first (--setup-if-missing:
// only when there is no account file, as the menu entry starts it), --continuous starts
// in the continuous mode (without its box), --hidden starts with the window in
// the tray. Anything else is named on
// stderr and otherwise ignored, so that a launcher's odd argument still starts
// the program.
struct StartOptions {
    bool setup = false;
    bool setupIfMissing = false;
    bool continuous = false;
    bool hidden = false;

    static StartOptions parse(const QStringList& arguments);
};
