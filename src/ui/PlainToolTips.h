#pragma once

#include <QObject>

class QAbstractItemView;

// Shows a list's tooltips as plain text: a subject that looks like markup is
// shown as written, never rendered. Lives as the list's child.
class PlainToolTips : public QObject {
public:
    static void install(QAbstractItemView* list);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit PlainToolTips(QAbstractItemView* list);

    QAbstractItemView* m_list;
};
