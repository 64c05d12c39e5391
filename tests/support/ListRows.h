#pragma once

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QObject>
#include <QTableView>

// The rows of the main window's report list, read the way the view shows them.
namespace ListRows {

inline QTableView* of(const QObject* window) {
    return window->findChild<QTableView*>(QStringLiteral("ListView1"));
}

inline int count(const QAbstractItemView* list) {
    return list->model()->rowCount();
}

inline QModelIndex at(const QAbstractItemView* list, int row, int column = 0) {
    return list->model()->index(row, column);
}

inline QString text(const QAbstractItemView* list, int row, int column) {
    return at(list, row, column).data().toString();
}

// Where a click on the row lands.
inline QPoint centre(const QAbstractItemView* list, int row) {
    return list->visualRect(at(list, row)).center();
}

} // namespace ListRows
