#pragma once

#include "message/CMessages.h"

#include <QAbstractTableModel>
#include <QSet>
#include <vector>

// The rows of the report list: one per listed message, in the order they were
// listed, with the columns From, Subject and Date. A row holds nothing but its
// message; cell texts and tooltips are made when the view asks for them.
class MessageListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // A row's key: the message's MessageID as raw bytes (QByteArray), empty when it
    // had none or was added without a key.
    static constexpr int KeyRole = Qt::UserRole;
    // The row's own message (CMessages::Ptr), so a row without a key still finds it.
    static constexpr int MessageRole = Qt::UserRole + 1;
    // Characters of a header a cell shows at most, "…" after them.
    static constexpr qsizetype MaxCellCharacters = 1024;

    explicit MessageListModel(QObject* parent = nullptr);

    // Appends a row for every message of Messages not listed yet, in collection
    // order, in one insertion; rows already there stay as they are.
    void fill(const CMessages& Messages);
    // Removes every row; the next fill lists every message again.
    void clear();

    // Rows of these messages are shown in bold (a row without a key too); the
    // others in the list's own font.
    void setBoldMessages(const QSet<const CMessage*>& messages);

    CMessages::Ptr messageAt(int row) const;

    // A header value as a cell shows it: decoded as local 8-bit text, at most
    // MaxCellCharacters characters, invisible characters marked (SafeText::cell).
    static QString cellText(QByteArrayView raw);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QByteArray keyOf(const CMessage& m) const;
    qsizetype resumeAt(const CMessages& Messages) const;

    void append(const CMessages::Ptr& message);

    // Each row's message and what keeps it alive, one owner a run of rows.
    OwnerRuns<CMessage> m_rows;
    QSet<const CMessage*> m_bold;
    // Messages only grows, so a fill normally starts where the last one
    // stopped and costs nothing for the rows already there.
    const CMessages* m_source = nullptr;
    qsizetype m_scanned = 0; // positions of m_source walked so far
    const CMessage* m_lastScanned = nullptr;
    // The last tooltip asked for: the view asks again while the pointer rests.
    mutable int m_toolTipRow = -1;
    mutable QString m_toolTip;
};
