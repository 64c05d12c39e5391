#include "ui/MessageListPresenter.h"

#include "common/Twips.h"
#include "ui/PlainToolTips.h"
#include "ui/ReadablePane.h"

#include <QEvent>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QTreeView>

namespace {

void setUpReportList(QTreeView* ListView1) {
    ListView1->setColumnWidth(0, twips::px(1350));
    ListView1->setColumnWidth(1, twips::px(1900));
    ListView1->setColumnWidth(2, twips::px(800));
    ListView1->header()->setStretchLastSection(false);
    ListView1->header()->setSectionsMovable(false);
    ListView1->header()->setSectionsClickable(false);
    ListView1->header()->setSortIndicatorShown(false);
    ListView1->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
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
    PlainToolTips::install(ListView1);
}

QModelIndex firstColumn(const QModelIndex& index) {
    return index.isValid() ? index.siblingAtColumn(0) : index;
}

} // namespace

MessageListPresenter::MessageListPresenter(QTreeView* ListView1, QPlainTextEdit* txtMsg, QObject* parent)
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
