#pragma once

#include "message/CMessages.h"

#include <QObject>
#include <QSet>
#include <Qt>

class QPlainTextEdit;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class ReadablePane;

// The report list of fetched messages and the reading pane below it. Both
// widgets stay their owner's; this object keeps what is listed and what the
// pane shows.
class MessageListView : public QObject {
    Q_OBJECT
public:
    // A row's key: the message's MessageID as raw bytes (QByteArray), empty when it
    // had none or was added without a key.
    static constexpr int KeyRole = Qt::UserRole;
    // The row's own message (CMessages::Ptr), so a row without a key still finds it.
    static constexpr int MessageRole = Qt::UserRole + 1;

    // Sets ListView1 up as the report list: columns "From" 1350, "Subject"
    // 1900, "Date" 800 twips, headers shown, single selection, no sorting, no
    // root decoration. txtMsg gets the pane's two views (ReadablePane).
    MessageListView(QTreeWidget* ListView1, QPlainTextEdit* txtMsg, QObject* parent = nullptr);

    // Appends a row for every message of Messages not listed yet, in collection
    // order; rows already there, the selection and the pane stay as they are.
    void fill(const CMessages& Messages);

    // Shows the row's message in the pane, as plain text: its body, or its
    // decoded text when the pane's "Show decoded text" is on.
    void showBody(QTreeWidgetItem* item, const CMessages& Messages);

    ReadablePane* pane() const { return m_pane; }

    // Shows the rows of these messages in bold, the others as usual; the
    // texts stay as they are.
    void setMarked(const QSet<const CMessage*>& messages);

    // The message a row stands for, or null for a foreign row.
    static CMessages::Ptr messageOf(const QTreeWidgetItem* item);

signals:
    // The user chose a row, by a click or by moving to it with the keyboard;
    // once for each choice.
    void rowChosen(QTreeWidgetItem* item);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void relearn();
    qsizetype resumeAt(const CMessages& Messages) const;

    QTreeWidget* m_list;
    QWidget* m_viewport;
    ReadablePane* m_pane;

    // Which messages the list shows. Messages only grows, so a refill normally
    // starts where the last one stopped and costs nothing for the rows already there.
    QSet<const CMessage*> m_listed;
    int m_rows = 0; // top-level rows right after the last fill
    const CMessages* m_source = nullptr;
    qsizetype m_scanned = 0; // positions of m_source walked so far
    const CMessage* m_lastScanned = nullptr;

    // The current row when the last press began: a press on another row makes
    // that one current, which shows it already.
    const QTreeWidgetItem* m_currentAtPress = nullptr;
};
