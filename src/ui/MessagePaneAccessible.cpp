/*
 * Gives assistive technology the pane's text, selection, caret and geometry in text offsets. Qt
 * asks messagePaneFactory for an interface by class name; the interface stores no text or
 * selection of its own but reads the pane at each call. Incoming offsets go through position(),
 * outgoing positions through offset(), so document positions never reach the caller. Boundary
 * searches go through bounded(), which runs Qt's default helpers on a TextPiece cut around the
 * offset instead of on the whole text.
 */
#include "ui/MessagePaneAccessible.h"

#include "ui/MessagePane.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QTextCursor>

#include <algorithm>
#include <utility>

namespace {

// A piece of text, to run Qt's own boundary rules on a part of a long text
// rather than on the whole (QTextBoundaryFinder reads all it is given).
class TextPiece : public QAccessibleTextInterface {
public:
    explicit TextPiece(QString text) : m_text(std::move(text)) {}
    QString text(int startOffset, int endOffset) const override {
        return m_text.mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(m_text.size()); }
    // The boundary helpers need just text() and characterCount(). The members from here on are
    // there because the interface demands them, and they answer as for a text without selection,
    // caret or geometry.
    void selection(int, int* startOffset, int* endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int*, int*) const override { return {}; }

private:
    QString m_text;
};

// Characters, words and sentences are looked for this far around the offset.
constexpr int kReach = 4096;

// Qt's own interface for a QPlainTextEdit gives the document's positions and
// paragraphs; this one gives the pane's text. The pane is read-only, so it
// offers no editing.
class MessagePaneAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit MessagePaneAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::EditableText) {}

    // The cast to the exact interface type must come before the conversion to void*: with two base
    // classes, the text interface lies at another address than the object's first base, and the
    // caller casts the bare pointer straight back.
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        // Read from the widget at each call, so the two flags stay opposite and follow a later
        // setReadOnly().
        s.readOnly = pane()->isReadOnly();
        s.editable = !s.readOnly;
        s.multiLine = true;
        s.selectableText = true;
        return s;
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value)
            return pane()->wholeText();
        return QAccessibleWidget::text(t);
    }

    // selection
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = 0;
        // selectionStart() is never behind selectionEnd(), so the caller gets ordered offsets
        // whichever way the user dragged. Without a selection, or for an index other than 0, both
        // stay 0.
        const QTextCursor c = pane()->textCursor();
        if (selectionIndex != 0 || !c.hasSelection())
            return;
        *startOffset = offset(c.selectionStart());
        *endOffset = offset(c.selectionEnd());
    }
    int selectionCount() const override { return pane()->textCursor().hasSelection() ? 1 : 0; }
    // The pane holds a single selection, so adding one replaces what was selected.
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void removeSelection(int selectionIndex) override {
        if (selectionIndex != 0)
            return;
        QTextCursor c = pane()->textCursor();
        c.clearSelection();
        pane()->setTextCursor(c);
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override {
        if (selectionIndex != 0)
            return;
        QTextCursor c = pane()->textCursor();
        // The first setPosition() places the anchor and the second moves just the caret. A
        // startOffset greater than endOffset therefore selects backwards, with the caret at the
        // front.
        c.setPosition(position(startOffset));
        c.setPosition(position(endOffset), QTextCursor::KeepAnchor);
        pane()->setTextCursor(c);
    }

    // cursor
    int cursorPosition() const override { return offset(pane()->textCursor().position()); }
    void setCursorPosition(int offset) override {
        QTextCursor c = pane()->textCursor();
        c.setPosition(position(offset));
        pane()->setTextCursor(c);
    }

    // text; the default boundary helpers read text(0, characterCount()), which
    // the pane keeps.
    QString text(int startOffset, int endOffset) const override {
        const qsizetype length = pane()->textLength();
        const qsizetype from = std::clamp<qsizetype>(startOffset, 0, length);
        const qsizetype to = std::clamp<qsizetype>(endOffset, from, length);
        // A request for everything fills the pane's cache, so later partial reads are slices of it
        // until the document changes.
        if (from == 0 && to == length)
            return pane()->wholeText();
        return pane()->text(from, to);
    }
    int characterCount() const override { return int(pane()->textLength()); }

    // A line and a paragraph are both a line of the text, with its LF.
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                             int* endOffset) const override {
        return bounded(&QAccessibleTextInterface::textBeforeOffset, offset, type, startOffset, endOffset);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                            int* endOffset) const override {
        return bounded(&QAccessibleTextInterface::textAfterOffset, offset, type, startOffset, endOffset);
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                         int* endOffset) const override {
        return bounded(&QAccessibleTextInterface::textAtOffset, offset, type, startOffset, endOffset);
    }

    // character <-> geometry
    QRect characterRect(int offset) const override {
        // A separate cursor on the same document: measuring a character must not move the user's
        // caret or selection.
        QTextCursor c(pane()->document());
        c.setPosition(position(offset));
        QRect r = pane()->cursorRect(c);
        const QString ch = text(offset, offset + 1);
        // cursorRect() is as wide as a caret, so the width comes from the character itself. At the
        // end of the text ch is empty, and the minimum of 1 keeps the rectangle from vanishing.
        r.setWidth(std::max(1, pane()->fontMetrics().horizontalAdvance(ch)));
        // The rectangle is in viewport coordinates up to here; accessibility clients expect screen
        // coordinates.
        r.moveTopLeft(pane()->viewport()->mapToGlobal(r.topLeft()));
        return r;
    }
    int offsetAtPoint(const QPoint& point) const override {
        const QPoint local = pane()->viewport()->mapFromGlobal(point);
        // cursorForPosition() finds the nearest character for any point, so points outside the
        // viewport must be turned away first.
        if (!pane()->viewport()->rect().contains(local))
            return -1;
        return offset(pane()->cursorForPosition(local).position());
    }
    void scrollToSubstring(int startIndex, int endIndex) override {
        // Brings the end and then the start into view, as far as both fit.
        setCursorPosition(endIndex);
        // ensureCursorVisible() follows the pane's own caret, which is why the caret is really
        // moved here. Any selection is lost on the way, and the caret ends at startIndex.
        pane()->ensureCursorVisible();
        setCursorPosition(startIndex);
        pane()->ensureCursorVisible();
    }
    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        // One font and colour throughout: no attributes worth naming.
        Q_UNUSED(offset);
        *startOffset = 0;
        *endOffset = characterCount();
        return {};
    }

private:
    using Finder = QString (QAccessibleTextInterface::*)(int, QAccessible::TextBoundaryType, int*,
                                                         int*) const;

    // Runs one of Qt's three default helpers, chosen by find, on a piece of the text and shifts
    // the result back. With length 20000 and offset 10000, a word search reads 5904 to 14096 and
    // looks at 4096 within it; a word found at 4090 is reported at 9994. A word or sentence that
    // reaches beyond the piece is cut at its edge.
    QString bounded(Finder find, int offset, QAccessible::TextBoundaryType type, int* startOffset,
                    int* endOffset) const {
        if (type == QAccessible::ParagraphBoundary)
            type = QAccessible::LineBoundary;
        const int length = characterCount();
        // Keeps offset - from inside the piece: a negative offset becomes 0, one past the end
        // becomes the length.
        offset = std::clamp(offset, 0, length);
        // Lines are found by looking for LF, quick on the whole text.
        const bool whole = type == QAccessible::LineBoundary || type == QAccessible::NoBoundary;
        const int from = whole ? 0 : std::max(0, offset - kReach);
        const TextPiece piece(whole ? pane()->wholeText() : text(from, std::min(length, offset + kReach)));
        // find must be called on the piece, not on this object: the call is virtual, so here it
        // would land in the overrides above and come back to bounded() without end.
        const QString found = (piece.*find)(offset - from, type, startOffset, endOffset);
        // A helper that finds nothing reports -1, which must reach the caller unshifted. When from
        // is 0 there is nothing to add.
        if (from > 0 && *startOffset >= 0) {
            *startOffset += from;
            *endOffset += from;
        }
        return found;
    }

    // The cast holds because messagePaneFactory makes this interface for the class name
    // MessagePane alone.
    MessagePane* pane() const { return static_cast<MessagePane*>(widget()); }
    int offset(int position) const { return int(pane()->offsetOf(position)); }
    int position(int offset) const {
        // The map does not check its argument and QTextCursor refuses positions outside the
        // document, so a client's offset is clamped before it is converted.
        return int(pane()->positionOf(std::clamp<qsizetype>(offset, 0, pane()->textLength())));
    }
};

// Qt tries the names of an object's class and then of its base classes, so classes derived from
// MessagePane are served too. Null means "not mine" and lets Qt go on to its other factories.
QAccessibleInterface* messagePaneFactory(const QString& className, QObject* object) {
    if (className == QLatin1StringView("MessagePane") && object && object->isWidgetType())
        return new MessagePaneAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

} // namespace

void installMessagePaneAccessible() {
    // The initialiser of a local static runs on the first call only, however many panes are made;
    // the value itself is not used.
    [[maybe_unused]] static const bool installed = [] {
        QAccessible::installFactory(messagePaneFactory);
        return true;
    }();
}
