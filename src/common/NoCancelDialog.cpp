/*
 * Swallows the cancel key in a dialog and leaves other keys to QDialog.
 */
#include "common/NoCancelDialog.h"

#include <QKeyEvent>

void NoCancelDialog::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Cancel) || event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
