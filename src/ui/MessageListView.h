#pragma once

#include "message/CMessages.h"

#include <Qt>

class QTreeWidget;
class QTreeWidgetItem;
class QPlainTextEdit;

// The report list of fetched messages and the reading pane below it.
namespace MessageListView {

// A row's key: the message's MessageID as raw bytes (QByteArray), empty when it
// had none or was added without a key.
inline constexpr int KeyRole = Qt::UserRole;
// The row's own message (CMessages::Ptr), so a row without a key still finds it.
inline constexpr int MessageRole = Qt::UserRole + 1;

// Columns "From" 1350, "Subject" 1900, "Date" 800 twips, headers shown,
// single selection, no sorting, no root decoration.
void setUp(QTreeWidget* ListView1);

// Appends a row for every message of Messages not listed yet, in collection
// order; rows already there, the selection and the pane stay as they are.
void fill(QTreeWidget* ListView1, const CMessages& Messages);

// Shows the row's message in txtMsg, as plain text: its body, or its decoded
// text when the pane's "Show decoded text" is on (ReadablePane).
void showBody(QTreeWidgetItem* item, const CMessages& Messages, QPlainTextEdit* txtMsg);

// The message a row stands for, or null for a foreign row.
CMessages::Ptr messageOf(const QTreeWidgetItem* item);

} // namespace MessageListView
