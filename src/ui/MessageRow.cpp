/*
 * Makes a row's tooltip from its message on first request and keeps it in the row. An event filter
 * on the list's viewport fetches that text through the index under the mouse and shows it escaped,
 * so markup in it stays visible as characters.
 */
#include "ui/MessageRow.h"

#include "ui/MessageListView.h"
#include "ui/ReadableText.h"

#include <QHelpEvent>
#include <QTextDocument>
#include <QToolTip>
#include <QTreeWidget>

namespace {

class PlainToolTips : public QObject {
public:
    explicit PlainToolTips(QTreeWidget* list) : QObject(list), m_list(list) {}

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::ToolTip)
            return false;
        const auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = m_list->indexAt(help->pos());
        const QString tip = index.data(Qt::ToolTipRole).toString();
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), Qt::convertFromPlainText(tip, Qt::WhiteSpaceNormal),
                               m_list->viewport(), m_list->visualRect(index));
        // Consumes the event even when there is no tip; otherwise the view would go on to show its
        // own tooltip, which may render markup.
        return true;
    }

private:
    QTreeWidget* m_list;
};

} // namespace

QVariant MessageRow::data(int column, int role) const {
    if (role != Qt::ToolTipRole)
        return QTreeWidgetItem::data(column, role);
    // An empty string means "not made yet", so a row without a message asks again each time.
    if (m_toolTip.isEmpty()) {
        if (const CMessages::Ptr m = MessageListView::messageOf(this))
            m_toolTip = ReadableText::toolTipOf(*m);
    }
    return m_toolTip;
}

void MessageRow::showToolTipsAsPlainText(QTreeWidget* list) {
    list->viewport()->installEventFilter(new PlainToolTips(list));
}
