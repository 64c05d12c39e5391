#include "ui/MessageListPresenter.h"

#include "common/Twips.h"
#include "ui/PlainToolTips.h"
#include "ui/ReadablePane.h"

#include <QEvent>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QTableView>

namespace {

// A table, not a tree: a tree view keeps some 40 bytes of layout for every
// row, a table's row header 8, and the list may hold hundreds of thousands.
void setUpReportList(QTableView* ListView1) {
    ListView1->setColumnWidth(0, twips::px(1350));
    ListView1->setColumnWidth(1, twips::px(1900));
    ListView1->setColumnWidth(2, twips::px(800));
    QHeaderView* header = ListView1->horizontalHeader();
    header->setStretchLastSection(false);
    header->setSectionsMovable(false);
    header->setSectionsClickable(false);
    header->setSortIndicatorShown(false);
    header->setHighlightSections(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setVisible(true);
    // All rows are one line high, as a list's are.
    QHeaderView* rows = ListView1->verticalHeader();
    rows->setVisible(false);
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setMinimumSectionSize(1);
    rows->setDefaultSectionSize(ListView1->fontMetrics().height() + 4);
    ListView1->setShowGrid(false);
    ListView1->setWordWrap(false);
    ListView1->setCornerButtonEnabled(false);
    ListView1->setTabKeyNavigation(false);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setSortingEnabled(false);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    PlainToolTips::install(ListView1);
}

QModelIndex firstColumn(const QModelIndex& index) {
    return index.isValid() ? index.siblingAtColumn(0) : index;
}

} // namespace

MessageListPresenter::MessageListPresenter(QTableView* ListView1, QPlainTextEdit* txtMsg, QObject* parent)
    : QObject(parent), m_list(ListView1), m_viewport(ListView1->viewport()),
      m_model(new MessageListModel(ListView1)), m_pane(new ReadablePane(txtMsg)) {
    m_list->setModel(m_model);
    setUpReportList(m_list);
    // A move with the keyboard and a press on another row make that row
    // current; a click on the row that was current already shows it again.
    // Each choice shows the body once.
    m_viewport->installEventFilter(this);
    connect(m_list->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& item) {
                m_current = item;
                if (item.isValid())
                    emit rowChosen(firstColumn(item));
            });
    connect(m_list, &QAbstractItemView::clicked, this, [this](const QModelIndex& item) {
        if (item.row() == m_currentAtPress.row() && m_currentAtPress.isValid())
            emit rowChosen(firstColumn(item));
    });
}

bool MessageListPresenter::eventFilter(QObject* watched, QEvent* event) {
    // Runs before the view handles the press, so before it moves the current row.
    // Nothing is asked of the list: the viewport also has events while the
    // list is being destroyed.
    if (watched == m_viewport &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick))
        m_currentAtPress = m_current;
    return QObject::eventFilter(watched, event);
}

void MessageListPresenter::fill(const CMessages& Messages) {
    m_model->fill(Messages);
}

void MessageListPresenter::setMarked(const QSet<const CMessage*>& messages) {
    m_model->setBoldMessages(messages);
}

int MessageListPresenter::firstRowOf(const QSet<const CMessage*>& messages) const {
    if (messages.isEmpty())
        return -1;
    for (int row = 0; row < m_model->rowCount(); ++row)
        if (messages.contains(m_model->messageAt(row).get()))
            return row;
    return -1;
}

bool MessageListPresenter::isRowInSight(int row) const {
    if (row < 0 || row >= m_model->rowCount())
        return false;
    const QRect rect = m_list->visualRect(m_model->index(row, 0));
    return rect.isValid() &&
           m_viewport->rect().contains(QPoint(m_viewport->rect().center().x(), rect.center().y()));
}

void MessageListPresenter::scrollToRow(int row) {
    if (row >= 0 && row < m_model->rowCount())
        m_list->scrollTo(m_model->index(row, 0), QAbstractItemView::PositionAtTop);
}

CMessages::Ptr MessageListPresenter::messageOf(const QModelIndex& item) {
    if (!item.isValid())
        return {};
    return item.siblingAtColumn(0).data(MessageRole).value<CMessages::Ptr>();
}

void MessageListPresenter::showBody(const QModelIndex& item, const CMessages& Messages) {
    if (!item.isValid())
        return;
    CMessages::Ptr m = messageOf(item);
    if (!m) {
        const QByteArray key = item.siblingAtColumn(0).data(KeyRole).toByteArray();
        if (key.isEmpty() || !Messages.Contains(key))
            return;
        m = Messages.Item(key);
    }
    m_pane->show(m);
}
