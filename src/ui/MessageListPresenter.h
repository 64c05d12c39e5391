#pragma once

#include "message/CMessages.h"
#include "ui/MessageListModel.h"

#include <QModelIndex>
#include <QObject>

class QPlainTextEdit;
class QTableView;
class QWidget;
class ReadablePane;

// The report list of fetched messages and the reading pane below it. Both
// widgets stay their owner's; this object keeps the list's rows (a
// MessageListModel) and what the pane shows.
class MessageListPresenter : public QObject {
    Q_OBJECT
public:
    static constexpr int KeyRole = MessageListModel::KeyRole;
    static constexpr int MessageRole = MessageListModel::MessageRole;

    // Sets ListView1 up as the report list: columns "From" 1350, "Subject"
    // 1900, "Date" 800 twips, headers shown, single selection, no sorting, no
    // root decoration. txtMsg gets the pane's two views (ReadablePane).
    MessageListPresenter(QTableView* ListView1, QPlainTextEdit* txtMsg, QObject* parent = nullptr);

    // Appends a row for every message of Messages not listed yet, in collection
    // order; rows already there, the selection and the pane stay as they are.
    void fill(const CMessages& Messages);

    // Shows the row's message in the pane, as plain text: its body, or its
    // decoded text when the pane's "Show decoded text" is on.
    void showBody(const QModelIndex& item, const CMessages& Messages);

    ReadablePane* pane() const { return m_pane; }
    MessageListModel* model() const { return m_model; }

    // Shows the rows of these messages in bold, the others as usual; the
    // texts stay as they are.
    void setMarked(const QSet<const CMessage*>& messages);

    // The first row of one of these messages, or -1.
    int firstRowOf(const QSet<const CMessage*>& messages) const;
    // Whether the row is in the list's sight (its middle within the visible rows).
    bool isRowInSight(int row) const;
    // Scrolls so that the row is the top one in sight (or as near as the list allows).
    void scrollToRow(int row);
    QTableView* view() const { return m_list; }

    // The message a row stands for, or null for a foreign row.
    static CMessages::Ptr messageOf(const QModelIndex& item);

signals:
    // The user chose a row, by a click or by moving to it with the keyboard;
    // once for each choice. item is the row's first column.
    void rowChosen(const QModelIndex& item);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTableView* m_list;
    QWidget* m_viewport;
    MessageListModel* m_model;
    ReadablePane* m_pane;

    // The current row, and the current row when the last press began: a press
    // on another row makes that one current, which shows it already.
    QPersistentModelIndex m_current;
    QPersistentModelIndex m_currentAtPress;
};
