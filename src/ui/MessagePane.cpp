/*
 * Answers every question about the pane's text by reading its document through the BodyLoader's
 * PaneTextMap. Callers work in text offsets, which the map turns into document positions before
 * anything is read. The whole text is built on first request and kept until the document changes.
 */
#include "ui/MessagePane.h"

#include "ui/BodyLoader.h"
#include "ui/MessagePaneAccessible.h"

#include <QMimeData>
#include <QTextCursor>

#include <algorithm>

MessagePane::MessagePane(QWidget* parent) : QPlainTextEdit(parent) {
    installMessagePaneAccessible();
    connect(document(), &QTextDocument::contentsChanged, this, [this] {
        m_wholeValid = false;
        m_whole = QString();
    });
}

// Looked up afresh at each call, so a pane that has no loader yet still works: the empty map has
// no seams, and offsets then equal positions.
const PaneTextMap& MessagePane::map() const {
    static const PaneTextMap plain;
    const auto* loader = findChild<BodyLoader*>(QString(), Qt::FindDirectChildrenOnly);
    return loader ? loader->textMap() : plain;
}

// Out-of-range arguments are cut to fit: with 10 characters, text(8, 20) gives the last two and
// text(5, 2) gives nothing.
QString MessagePane::text(qsizetype from, qsizetype to) const {
    from = std::clamp<qsizetype>(from, 0, textLength());
    to = std::clamp<qsizetype>(to, from, textLength());
    if (m_wholeValid)
        return m_whole.sliced(from, to - from);
    return map().text(*document(), positionOf(from), positionOf(to));
}

const QString& MessagePane::wholeText() const {
    if (!m_wholeValid) {
        m_whole = map().text(*document(), 0, document()->characterCount() - 1);
        m_wholeValid = true;
    }
    return m_whole;
}

qsizetype MessagePane::textLength() const {
    return map().length(*document());
}

qsizetype MessagePane::offsetOf(qsizetype position) const {
    return map().offsetOf(position);
}

qsizetype MessagePane::positionOf(qsizetype offset) const {
    return map().positionOf(offset);
}

// Plain text only: the pane never shows anything else.
QMimeData* MessagePane::createMimeDataFromSelection() const {
    const QTextCursor cursor = textCursor();
    auto* mime = new QMimeData;
    mime->setText(map().text(*document(), cursor.selectionStart(), cursor.selectionEnd()));
    return mime;
}
