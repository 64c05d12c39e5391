/*
 * Makes a caption label placed in twips, for example 120 twips from the left is 8 pixels.
 */
#include "common/PlainLabel.h"

#include "common/Twips.h"

#include <QLabel>

QLabel* makePlainLabel(QWidget* parent, const char* name, const QString& caption, int left, int top) {
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QLatin1StringView(name));
    label->setTextFormat(Qt::PlainText);
    label->move(twips::px(left), twips::px(top));
    label->adjustSize();
    return label;
}
