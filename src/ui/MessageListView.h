#pragma once

#include "message/CMessages.h"

class QTreeWidget;
class QTreeWidgetItem;
class QPlainTextEdit;

// The report list of fetched messages and the reading pane below it.
namespace MessageListView {

// Columns "From" 1350, "Subject" 1900, "Date" 800 twips, headers shown,
// single selection, no sorting, no root decoration.
void setUp(QTreeWidget* ListView1);

// Appends a row for every message of Messages not listed yet, in collection
// order; rows already there, the selection and the pane stay as they are.
void fill(QTreeWidget* ListView1, const CMessages& Messages);

// Shows the body of the row's message in txtMsg, as plain text.
void showBody(QTreeWidgetItem* item, const CMessages& Messages, QPlainTextEdit* txtMsg);

} // namespace MessageListView
