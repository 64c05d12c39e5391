#include "ui/MessageListModel.h"

#include "text/SafeText.h"
#include "ui/ReadableText.h"

#include <QFont>

#include <algorithm>

namespace {

constexpr int kColumns = 3;

} // namespace

MessageListModel::MessageListModel(QObject* parent) : QAbstractTableModel(parent) {}

QString MessageListModel::cellText(QByteArrayView raw) {
    // A character takes at most four bytes, so these bytes decode to more than
    // the characters shown, and the cut never falls in a character.
    constexpr qsizetype enoughBytes = 4 * MaxCellCharacters + 4;
    QString text = QString::fromLocal8Bit(raw.first(std::min(raw.size(), enoughBytes)));
    if (text.size() > MaxCellCharacters) {
        qsizetype keep = MaxCellCharacters;
        if (text[keep - 1].isHighSurrogate())
            --keep;
        text.truncate(keep);
        text += QChar(0x2026);
    }
    return SafeText::cell(text);
}

QByteArray MessageListModel::keyOf(const CMessage& m) const {
    // The message's key in Messages: its Message-ID, unless another message
    // holds that key (then it was added without one).
    const QByteArray id = m.MessageID();
    if (id.isEmpty() || !m_source || !m_source->Contains(id) || m_source->Item(id).get() != &m)
        return QByteArray();
    return id;
}

qsizetype MessageListModel::resumeAt(const CMessages& Messages) const {
    if (m_source != &Messages || m_scanned > Messages.Count())
        return 0;
    if (m_scanned > 0 && Messages.begin()[m_scanned - 1].get() != m_lastScanned)
        return 0;
    return m_scanned;
}

void MessageListModel::fill(const CMessages& Messages) {
    const qsizetype position = resumeAt(Messages);
    const auto from = Messages.begin() + position;
    m_source = &Messages;
    m_scanned = Messages.Count();
    m_lastScanned = Messages.Count() > 0 ? Messages.begin()[Messages.Count() - 1].get() : nullptr;
    // A walk from the start (another collection, or this one changed behind
    // the list) skips what is listed already, and a message held twice gets
    // one row. Without either, the rows go straight in: no set of hundreds of
    // thousands of pointers beside them.
    std::vector<const CMessage*> batch;
    batch.reserve(size_t(Messages.end() - from));
    for (auto it = from; it != Messages.end(); ++it)
        if (*it)
            batch.push_back(it->get());
    std::sort(batch.begin(), batch.end());
    const bool repeats = std::adjacent_find(batch.begin(), batch.end()) != batch.end();
    const size_t fresh = batch.size();
    batch = {};
    if (fresh == 0)
        return;
    const int first = int(m_rows.size());
    if (repeats || (position == 0 && !m_rows.empty())) {
        QSet<const CMessage*> listed;
        for (size_t row = 0; row < m_rows.size(); ++row)
            listed.insert(m_rows.raw(row));
        std::vector<CMessages::Ptr> added;
        for (auto it = from; it != Messages.end(); ++it)
            if (*it && !listed.contains(it->get())) {
                listed.insert(it->get());
                added.push_back(*it);
            }
        if (added.empty())
            return;
        beginInsertRows(QModelIndex(), first, first + int(added.size()) - 1);
        for (const CMessages::Ptr& m : added)
            append(m);
        endInsertRows();
        return;
    }
    // One insertion for the whole batch: the view is told once, not per row.
    beginInsertRows(QModelIndex(), first, first + int(fresh) - 1);
    // Grown by half when small batches follow one another, exactly for the first.
    if (const size_t need = m_rows.size() + fresh; need > m_rows.capacity())
        m_rows.reserve(std::max(need, m_rows.size() + m_rows.size() / 2));
    for (auto it = from; it != Messages.end(); ++it)
        if (*it)
            append(*it);
    endInsertRows();
}

// The row keeps its message alive through the owner it came with.
void MessageListModel::append(const CMessages::Ptr& message) {
    m_rows.push_back(message);
}

void MessageListModel::clear() {
    beginResetModel();
    m_rows.clear();
    m_source = nullptr;
    m_scanned = 0;
    m_lastScanned = nullptr;
    m_toolTipRow = -1;
    m_toolTip.clear();
    endResetModel();
}

void MessageListModel::setBoldMessages(const QSet<const CMessage*>& messages) {
    if (messages == m_bold)
        return;
    m_bold = messages;
    if (!m_rows.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, kColumns - 1), {Qt::FontRole});
}

CMessages::Ptr MessageListModel::messageAt(int row) const {
    if (row < 0 || size_t(row) >= m_rows.size())
        return {};
    return m_rows.at(size_t(row));
}

int MessageListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

int MessageListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QVariant MessageListModel::data(const QModelIndex& index, int role) const {
    const CMessages::Ptr m = index.isValid() ? messageAt(index.row()) : CMessages::Ptr();
    if (!m)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case 0:
            return cellText(m->FromView());
        case 1:
            return cellText(m->SubjectView());
        case 2:
            return cellText(m->SendDateView());
        default:
            return {};
        }
    case Qt::ToolTipRole:
        // Decoded on first request, so filling a long list costs no decoding.
        if (m_toolTipRow != index.row()) {
            m_toolTip = ReadableText::toolTipOf(*m);
            m_toolTipRow = index.row();
        }
        return m_toolTip;
    case Qt::FontRole:
        if (m_bold.contains(m.get())) {
            // Only the weight is set: the view's own font gives the rest.
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        return {};
    case KeyRole:
        return index.column() == 0 ? QVariant(keyOf(*m)) : QVariant();
    case MessageRole:
        return index.column() == 0 ? QVariant::fromValue(m) : QVariant();
    default:
        return {};
    }
}

QVariant MessageListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumns)
        return {};
    if (role == Qt::DisplayRole) {
        static const char* const captions[kColumns] = {"From", "Subject", "Date"};
        return QString::fromLatin1(captions[section]);
    }
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}
