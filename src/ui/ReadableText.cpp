/*
 * Builds the texts for tooltips and the decoded pane from a message's decoded parts. Headers,
 * attachment names and types pass through oneLine(); the body text goes in as it is.
 */
#include "ui/ReadableText.h"

#include "readable/ReadableView.h"

#include <QLocale>

namespace ReadableText {

QString oneLine(const QString& text, qsizetype limit) {
    QString line;
    line.reserve(std::min(text.size(), limit + 1));
    for (QChar c : text) {
        if (line.size() > limit) {
            line.truncate(limit);
            line += QChar(0x2026);
            break;
        }
        const char16_t u = c.unicode();
        const bool bidiControl = (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
        if (bidiControl)
            continue;
        // A control character becomes a space, so "a\nb" reads "a b" and the words stay apart; the
        // bidi controls above are dropped outright.
        line += c.category() == QChar::Other_Control ? QChar(u' ') : c;
    }
    return line;
}

QString toolTipOf(const CMessage& message) {
    const ReadableMessage::Headers h = ReadableView::headersOf(message);
    const QString date = h.date ? QLocale::system().toString(h.date->toLocalTime(), QLocale::ShortFormat)
                                : QString::fromLocal8Bit(message.SendDate());
    // One arg() call with three values fills all places in a single pass, so a "%2" inside the
    // sender is left as text.
    return QStringLiteral("From: %1\nSubject: %2\nDate: %3")
        .arg(oneLine(h.sender), oneLine(h.subject), oneLine(date));
}

QString paneTextOf(const ReadableMessage::Content& content) {
    QString text = content.text;
    // Lets the dashes start on a line of their own, even after an empty text.
    if (!text.endsWith(u'\n'))
        text += u'\n';
    text += QString(40, u'-');
    const QLocale locale = QLocale::system();
    for (const ReadableMessage::Attachment& a : content.attachments) {
        // The break comes before each entry, so the text does not end in an empty line.
        text += u'\n';
        if (!a.name.isEmpty())
            text += oneLine(a.name) + u' ';
        text += QStringLiteral("(%1, %2)").arg(oneLine(a.mimeType), locale.formattedDataSize(a.size));
    }
    return text;
}

} // namespace ReadableText
