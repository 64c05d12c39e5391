#include "ui/MessageListView.h"

#include "common/Twips.h"
#include "text/SafeText.h"
#include "ui/BodyLoader.h"
#include "ui/MessageRow.h"
#include "ui/ReadablePane.h"

#include <QHeaderView>
#include <QPlainTextEdit>
#include <QSet>
#include <QTreeWidget>

namespace MessageListView {
namespace {

constexpr auto kListedName = "quillmereListedMessages";

// Which messages a list already shows. Lives as a child of the list so it goes
// with it. Messages only grows, so a refill normally starts where the last one
// stopped and costs nothing for the rows already there.
class ListedMessages : public QObject {
public:
    explicit ListedMessages(QTreeWidget* list) : QObject(list) {
        setObjectName(QLatin1StringView(kListedName));
    }

    QSet<const CMessage*> listed;
    int rows = 0; // top-level rows right after the last fill
    const CMessages* source = nullptr;
    qsizetype scanned = 0; // positions of source walked so far
    const CMessage* lastScanned = nullptr;

    // Someone else changed the rows (cleared the list, say): learn them again.
    void relearn(QTreeWidget* list) {
        listed.clear();
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (const CMessages::Ptr m = messageOf(list->topLevelItem(i)))
                listed.insert(m.get());
        rows = list->topLevelItemCount();
        scanned = 0;
        lastScanned = nullptr;
    }

    // Position to start walking Messages at; 0 means a full walk, which is
    // always right because `listed` filters what is there already.
    qsizetype resumeAt(const CMessages& Messages) const {
        if (source != &Messages || scanned > Messages.Count())
            return 0;
        if (scanned > 0 && Messages.begin()[scanned - 1].get() != lastScanned)
            return 0;
        return scanned;
    }
};

ListedMessages* listedOf(QTreeWidget* list) {
    auto* found = list->findChild<QObject*>(QLatin1StringView(kListedName), Qt::FindDirectChildrenOnly);
    if (auto* l = dynamic_cast<ListedMessages*>(found))
        return l;
    auto* l = new ListedMessages(list);
    l->relearn(list);
    return l;
}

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

} // namespace

void setUp(QTreeWidget* ListView1) {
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

void fill(QTreeWidget* ListView1, const CMessages& Messages) {
    ListedMessages* state = listedOf(ListView1);
    if (state->rows != ListView1->topLevelItemCount())
        state->relearn(ListView1);

    QList<QTreeWidgetItem*> rows;
    qsizetype position = state->resumeAt(Messages);
    for (auto it = Messages.begin() + position; it != Messages.end(); ++it, ++position) {
        const CMessages::Ptr& m = *it;
        if (!m || state->listed.contains(m.get()))
            continue;
        state->listed.insert(m.get());
        auto* row = new MessageRow(QStringList{shown(m->From()), shown(m->Subject()), shown(m->SendDate())});
        row->setData(0, KeyRole, keyOf(Messages, m));
        row->setData(0, MessageRole, QVariant::fromValue(m));
        rows.append(row);
    }
    state->source = &Messages;
    state->scanned = Messages.Count();
    state->lastScanned = Messages.Count() > 0 ? Messages.begin()[Messages.Count() - 1].get() : nullptr;

    // One insertion for the whole batch: the view is told once, not per row.
    if (!rows.isEmpty())
        ListView1->addTopLevelItems(rows);
    state->rows = ListView1->topLevelItemCount();
}

CMessages::Ptr messageOf(const QTreeWidgetItem* item) {
    if (!item)
        return {};
    return item->data(0, MessageRole).value<CMessages::Ptr>();
}

void showBody(QTreeWidgetItem* item, const CMessages& Messages, QPlainTextEdit* txtMsg) {
    if (!item)
        return;
    CMessages::Ptr m = messageOf(item);
    if (!m) {
        const QByteArray key = item->data(0, KeyRole).toByteArray();
        if (key.isEmpty() || !Messages.Contains(key))
            return;
        m = Messages.Item(key);
    }
    ReadablePane::of(txtMsg)->show(m);
}

} // namespace MessageListView
