/*
 * Prepares text for display in three separate ways, with no state kept between calls. cut and
 * escapeControls work on bytes and share utf8Length; bytes that form no UTF-8 character are taken
 * one at a time, so text in another 8-bit encoding passes through too. cell works on decoded
 * UTF-16 and asks needsMark about each code point.
 */
#include "text/SafeText.h"

namespace SafeText {
namespace {

// Length of the UTF-8 sequence that starts at text[i] when it is well formed, else 0.
qsizetype utf8Length(const QByteArray& text, qsizetype i) {
    const uchar lead = uchar(text[i]);
    // C0 and C1 could only start overlong forms, and leads from F5 up would lie past U+10FFFF, so
    // both give 0.
    const qsizetype length = lead >= 0xF5 ? 0 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || i + length > text.size())
        return 0;
    for (qsizetype k = 1; k < length; ++k)
        if ((uchar(text[i + k]) & 0xC0) != 0x80)
            return 0;
    return length;
}

void appendEscaped(QByteArray& out, uchar byte) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
}

bool needsMark(char32_t c) {
    // Tab is in Other_Control too, so it has to be let through before the category is looked at.
    if (c == U'\t')
        return false;
    switch (QChar::category(c)) {
    case QChar::Other_Format:
    case QChar::Other_Control:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

} // namespace

QByteArray cut(const QByteArray& text) {
    if (text.size() <= BoxBytes)
        return text;
    qsizetype end = BoxBytes;
    // A well-formed character the limit would split is left out whole.
    for (qsizetype start = end - 1; start >= end - 3; --start) {
        if ((uchar(text[start]) & 0xC0) != 0x80) {
            // With the limit at 512, a three-byte character starting at 511 has length 3 > 1, so
            // end becomes 511; malformed bytes give 0 and leave end at 512.
            if (utf8Length(text, start) > end - start)
                end = start;
            break;
        }
    }
    return text.first(end) + QStringLiteral("\u2026").toLocal8Bit();
}

QByteArray escapeControls(const QByteArray& text) {
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        const uchar c = uchar(text[i]);
        if (c < 0x80) {
            const bool lineBreak = c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n');
            if ((c < 0x20 && c != '\t' && !lineBreak) || c == 0x7F)
                appendEscaped(out, c);
            else
                out += char(c);
            ++i;
            continue;
        }
        const qsizetype length = utf8Length(text, i);
        if (length == 2 && c == 0xC2 && uchar(text[i + 1]) <= 0x9F) {
            appendEscaped(out, c); // U+0080 ... U+009F
            appendEscaped(out, uchar(text[i + 1]));
        } else if (length > 0) {
            // Tested before the lone-byte case: E2 80 A6 holds 0x80, which would be escaped if it
            // stood alone.
            out += text.sliced(i, length);
        } else if (c <= 0x9F) {
            appendEscaped(out, c); // a C1 control read as one 8-bit byte
        } else {
            out += char(c);
        }
        i += length > 0 ? length : 1;
    }
    return out;
}

QString cell(const QString& text) {
    QString out;
    out.reserve(text.size() + 2);
    out += QChar(0x2068); // FIRST STRONG ISOLATE
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        const bool pair = QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        if (pair)
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
        // Isolate controls within the text are format characters and get marked here, so they
        // cannot close the isolate opened above.
        if (needsMark(c)) {
            out += QChar(0x27E8);
            out += QStringLiteral("U+%1").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
            out += QChar(0x27E9);
        } else {
            out += text[i];
            if (pair)
                out += text[i + 1];
        }
        if (pair)
            ++i;
    }
    out += QChar(0x2069); // POP DIRECTIONAL ISOLATE
    return out;
}

} // namespace SafeText
