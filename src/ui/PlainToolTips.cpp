/*
 * Filters the tooltip events of a list's viewport and answers them itself, showing the item's
 * tooltip text escaped. Other events pass through untouched.
 */
#include "ui/PlainToolTips.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QTextDocument>
#include <QToolTip>

PlainToolTips::PlainToolTips(QAbstractItemView* list) : QObject(list), m_list(list) {}

void PlainToolTips::install(QAbstractItemView* list) {
    list->viewport()->installEventFilter(new PlainToolTips(list));
}

bool PlainToolTips::eventFilter(QObject*, QEvent* event) {
    if (event->type() != QEvent::ToolTip)
        return false;
    const auto* help = static_cast<QHelpEvent*>(event);
    const QModelIndex index = m_list->indexAt(help->pos());
    // Where no item lies under the mouse the index is invalid and its text empty, so a tooltip
    // still open is hidden.
    const QString tip = index.data(Qt::ToolTipRole).toString();
    if (tip.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(help->globalPos(), Qt::convertFromPlainText(tip, Qt::WhiteSpaceNormal),
                           m_list->viewport(), m_list->visualRect(index));
    return true;
}
