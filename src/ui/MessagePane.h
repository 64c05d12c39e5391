#pragma once

#include <QPlainTextEdit>

class PaneTextMap;

// The reading pane's text box. BodyLoader fills it in paragraphs of its own
// making; a copy (keys, context menu, the selection clipboard) and
// assistive technology get the text as it was instead: LF between lines,
// nothing at the cuts of a long line, no U+2028 that was not in the text.
// The body's CR LF and lone CR both came in as line breaks, and go out as LF.
class MessagePane : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit MessagePane(QWidget* parent = nullptr);

    // In text offsets (see PaneTextMap), not document positions.
    QString text(qsizetype from, qsizetype to) const;
    // The whole text; kept until the document changes.
    const QString& wholeText() const;
    qsizetype textLength() const;
    qsizetype offsetOf(qsizetype position) const;
    qsizetype positionOf(qsizetype offset) const;

protected:
    QMimeData* createMimeDataFromSelection() const override;

private:
    const PaneTextMap& map() const;

    mutable QString m_whole;
    mutable bool m_wholeValid = false;
};
