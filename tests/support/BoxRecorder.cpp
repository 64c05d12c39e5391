/*
 * Collects message boxes through one recorder set for the whole MessageBox, cleared when the
 * object goes.
 */
#include "BoxRecorder.h"

BoxRecorder::BoxRecorder() {
    MessageBox::setRecorder([this](const MessageBox::Shown& s) { boxes.append(s); });
}

BoxRecorder::~BoxRecorder() {
    MessageBox::setRecorder({});
}

QStringList BoxRecorder::texts() const {
    QStringList out;
    for (const auto& b : boxes)
        out << b.text;
    return out;
}
