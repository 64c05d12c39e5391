/*
 * Translates between the document's positions and the text's offsets, using two ascending lists
 * filled while the text goes in. Characters are one to one except at seams, which count in the
 * document but not in the text.
 */
#include "ui/PaneTextMap.h"

#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace {

// U+2028, U+2029 and the two frame marks (U+FDD0, U+FDD1), which the
// document keeps as paragraph separators.
bool showsAsBreak(char16_t u) {
    // The mask drops the lowest bit, so each test covers two neighbours: 0x2029 becomes 0x2028,
    // and 0xFDD1 becomes 0xFDD0.
    return (u & 0xFFFE) == 0x2028 || (u & 0xFFFE) == 0xFDD0;
}

} // namespace

void PaneTextMap::clear() {
    m_seams.clear();
    m_own.clear();
}

void PaneTextMap::addSeam(qsizetype position) {
    // Appended without sorting: seams must be added in ascending order, since the lookups are
    // binary searches.
    m_seams.append(position);
}

void PaneTextMap::addOwnBreaks(QStringView piece, qsizetype position) {
    const char16_t* data = piece.utf16();
    for (qsizetype i = 0; i < piece.size(); ++i) {
        if (showsAsBreak(data[i]))
            m_own.append({position + i, QChar(data[i])});
    }
}

QString PaneTextMap::text(const QTextDocument& document, qsizetype from, qsizetype to) const {
    QTextCursor cursor(const_cast<QTextDocument*>(&document));
    cursor.setPosition(int(from));
    cursor.setPosition(int(to), QTextCursor::KeepAnchor);
    const QString shown = cursor.selectedText();
    auto seam = std::lower_bound(m_seams.cbegin(), m_seams.cend(), from);
    auto own = std::lower_bound(m_own.cbegin(), m_own.cend(), from,
                                [](const auto& entry, qsizetype p) { return entry.first < p; });
    QString out;
    out.reserve(shown.size());
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const QChar c = shown[i];
        if (c != QChar::LineSeparator && c != QChar::ParagraphSeparator) {
            out += c;
            continue;
        }
        const qsizetype position = from + i;
        // Both iterators only move forward along with the text, so one pass over each list is
        // enough.
        while (own != m_own.cend() && own->first < position)
            ++own;
        while (seam != m_seams.cend() && *seam < position)
            ++seam;
        if (own != m_own.cend() && own->first == position)
            out += own->second;
        else if (seam == m_seams.cend() || *seam != position)
            out += u'\n';
    }
    return out;
}

qsizetype PaneTextMap::length(const QTextDocument& document) const {
    // characterCount() includes the document's final paragraph separator, which is not text.
    return document.characterCount() - 1 - m_seams.size();
}

qsizetype PaneTextMap::offsetOf(qsizetype position) const {
    // With seams at 10 and 21, position 15 has one seam before it and gives 14. Positions 10 and
    // 11, on either side of the first seam, both give 10.
    return position - (std::lower_bound(m_seams.cbegin(), m_seams.cend(), position) - m_seams.cbegin());
}

qsizetype PaneTextMap::positionOf(qsizetype offset) const {
    // Seam j lies at text offset m_seams[j] - j; those before the offset count.
    qsizetype low = 0, high = m_seams.size();
    // With the same seams, offset 11 passes the first (10 < 11) but not the second (21 - 1 = 20),
    // so low ends at 1 and the position is 12.
    while (low < high) {
        const qsizetype mid = (low + high) / 2;
        if (m_seams[mid] - mid < offset)
            low = mid + 1;
        else
            high = mid;
    }
    return offset + low;
}
