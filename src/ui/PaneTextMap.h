#pragma once

#include <QChar>
#include <QList>
#include <QString>

#include <utility>

class QTextDocument;

// How the reading pane's document differs from the text it shows: BodyLoader
// puts a long line in as several paragraphs (each paragraph separator there,
// a seam, is not the text's) and line breaks inside a paragraph as U+2028. This
// gives the text back: LF for each line break, nothing at a seam, and the
// text's own U+2028, U+2029 and frame marks as they were. Positions are the
// document's; offsets count characters of the text.
class PaneTextMap {
public:
    void clear();
    // The paragraph separator at `position` was put in to cut a long line.
    void addSeam(qsizetype position);
    // Notes the text's own characters that the document shows as line breaks,
    // in `piece`, which goes in at `position`.
    void addOwnBreaks(QStringView piece, qsizetype position);

    // The text of the document's positions [from, to).
    QString text(const QTextDocument& document, qsizetype from, qsizetype to) const;
    qsizetype length(const QTextDocument& document) const;
    qsizetype offsetOf(qsizetype position) const;
    // The position of a text offset; an offset at a seam is the end of the
    // paragraph before it.
    qsizetype positionOf(qsizetype offset) const;

private:
    QList<qsizetype> m_seams;                 // ascending
    QList<std::pair<qsizetype, QChar>> m_own; // ascending
};
