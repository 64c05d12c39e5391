#pragma once

#include "common/MessageBox.h"

#include <QList>

// Records every message box the code under test opens instead of showing it.
// Installed for the lifetime of the object.
class BoxRecorder {
public:
    BoxRecorder();
    ~BoxRecorder();
    QList<MessageBox::Shown> boxes;
    QStringList texts() const;
};
