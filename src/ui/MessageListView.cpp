#include "ui/MessageListView.h"

#include "common/Twips.h"
#include "text/SafeText.h"
#include "ui/MessageRow.h"
#include "ui/ReadablePane.h"

#include <QEvent>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QTreeWidget>

namespace {

// Visible marks for invisible controls, and each cell isolated, so a Subject
// cannot pass "\u202Efdp.exe" off as "exe.pdf".
QString shown(const QByteArray& raw) {
    return SafeText::cell(QString::fromLocal8Bit(raw));
}

// The message's key in Messages: its Message-ID, unless another message holds
// that key (then it was added without one).
QByteArray keyOf(const CMessages& Messages, const CMessages::Ptr& m) {
    const QByteArray id = m->MessageID();
    return !id.isEmpty() && Messages.Contains(id) && Messages.Item(id) == m ? id : QByteArray();
}

void setUpReportList(QTreeWidget* ListView1) {
    ListView1->setColumnCount(3);
    ListView1->setHeaderLabels({QStringLiteral("From"), QStringLiteral("Subject"), QStringLiteral("Date")});
    for (int c = 0; c < 3; ++c)
        ListView1->headerItem()->setTextAlignment(c, Qt::AlignLeft | Qt::AlignVCenter);
    ListView1->setColumnWidth(0, twips::px(1350));
    ListView1->setColumnWidth(1, twips::px(1900));
    ListView1->setColumnWidth(2, twips::px(800));
    ListView1->header()->setStretchLastSection(false);
    ListView1->header()->setSectionsMovable(false);
    ListView1->header()->setSectionsClickable(false);
    ListView1->header()->setSortIndicatorShown(false);
    ListView1->setHeaderHidden(false);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setSortingEnabled(false);
    ListView1->setRootIsDecorated(false);
    ListView1->setItemsExpandable(false);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // All rows are one line high; lets the view skip measuring each row.
    ListView1->setUniformRowHeights(true);
    ListView1->setAllColumnsShowFocus(true);
    MessageRow::showToolTipsAsPlainText(ListView1);
}

} // namespace

MessageListView::MessageListView(QTreeWidget* ListView1, QPlainTextEdit* txtMsg, QObject* parent)
    : QObject(parent), m_list(ListView1), m_viewport(ListView1->viewport()),
      m_pane(new ReadablePane(txtMsg)) {
    setUpReportList(m_list);
    relearn();
    // A move with the keyboard and a press on another row make that row
    // current; a click on the row that was current already shows it again.
    // Each choice shows the body once.
    m_viewport->installEventFilter(this);
    connect(m_list, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (item)
            emit rowChosen(item);
    });
    connect(m_list, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        if (item == m_currentAtPress)
            emit rowChosen(item);
    });
}

bool MessageListView::eventFilter(QObject* watched, QEvent* event) {
    // Runs before the view handles the press, so before it moves the current row.
    // Compared with the pointer kept, not asked of the list: the viewport also
    // has events while the list is being destroyed.
    if (watched == m_viewport &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick))
        m_currentAtPress = m_list->currentItem();
    return QObject::eventFilter(watched, event);
}

// Someone else changed the rows (cleared the list, say): learn them again.
void MessageListView::relearn() {
    m_listed.clear();
    for (int i = 0; i < m_list->topLevelItemCount(); ++i)
        if (const CMessages::Ptr m = messageOf(m_list->topLevelItem(i)))
            m_listed.insert(m.get());
    m_rows = m_list->topLevelItemCount();
    m_scanned = 0;
    m_lastScanned = nullptr;
}

// Position to start walking Messages at; 0 means a full walk, which is always
// right because m_listed filters what is there already.
qsizetype MessageListView::resumeAt(const CMessages& Messages) const {
    if (m_source != &Messages || m_scanned > Messages.Count())
        return 0;
    if (m_scanned > 0 && Messages.begin()[m_scanned - 1].get() != m_lastScanned)
        return 0;
    return m_scanned;
}

void MessageListView::fill(const CMessages& Messages) {
    if (m_rows != m_list->topLevelItemCount())
        relearn();

    QList<QTreeWidgetItem*> rows;
    qsizetype position = resumeAt(Messages);
    for (auto it = Messages.begin() + position; it != Messages.end(); ++it, ++position) {
        const CMessages::Ptr& m = *it;
        if (!m || m_listed.contains(m.get()))
            continue;
        m_listed.insert(m.get());
        auto* row = new MessageRow(QStringList{shown(m->From()), shown(m->Subject()), shown(m->SendDate())});
        row->setData(0, KeyRole, keyOf(Messages, m));
        row->setData(0, MessageRole, QVariant::fromValue(m));
        rows.append(row);
    }
    m_source = &Messages;
    m_scanned = Messages.Count();
    m_lastScanned = Messages.Count() > 0 ? Messages.begin()[Messages.Count() - 1].get() : nullptr;

    // One insertion for the whole batch: the view is told once, not per row.
    if (!rows.isEmpty())
        m_list->addTopLevelItems(rows);
    m_rows = m_list->topLevelItemCount();
}

void MessageListView::setMarked(const QSet<const CMessage*>& messages) {
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = m_list->topLevelItem(i);
        const bool marked = messages.contains(messageOf(row).get());
        if (row->font(0).bold() == marked)
            continue;
        QFont font = row->font(0);
        font.setBold(marked);
        for (int column = 0; column < m_list->columnCount(); ++column)
            row->setFont(column, font);
    }
}

CMessages::Ptr MessageListView::messageOf(const QTreeWidgetItem* item) {
    if (!item)
        return {};
    return item->data(0, MessageRole).value<CMessages::Ptr>();
}

void MessageListView::showBody(QTreeWidgetItem* item, const CMessages& Messages) {
    if (!item)
        return;
    CMessages::Ptr m = messageOf(item);
    if (!m) {
        const QByteArray key = item->data(0, KeyRole).toByteArray();
        if (key.isEmpty() || !Messages.Contains(key))
            return;
        m = Messages.Item(key);
    }
    m_pane->show(m);
}
