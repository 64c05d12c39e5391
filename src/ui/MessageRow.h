#pragma once

#include <QTreeWidgetItem>

class QTreeWidget;

// A row of the message list whose tooltip gives the message's sender, subject
// and date decoded (ReadableText::toolTipOf). The tooltip is made on first
// request, so filling a long list costs no decoding.
class MessageRow : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;

    QVariant data(int column, int role) const override;

    // Shows the list's tooltips as plain text: a subject that looks like markup
    // is shown as written, never rendered.
    static void showToolTipsAsPlainText(QTreeWidget* list);

private:
    mutable QString m_toolTip;
};
