#include "readable/EncodedWords.h"

#include "readable/Charset.h"
#include "readable/GMimeSupport.h"

#include <QRegularExpression>

#include <cctype>

namespace ReadableMessage {
namespace {

// The bytes an encoded word's text stands for (B: base64; Q: "_" a space, "=XX" a byte).
QByteArray encodedWordBytes(QChar form, QStringView text) {
    if (form == u'B' || form == u'b')
        return QByteArray::fromBase64(text.toLatin1());
    QByteArray bytes;
    const QByteArray q = text.toLatin1();
    for (qsizetype i = 0; i < q.size(); ++i) {
        if (q[i] == '_') {
            bytes += ' ';
        } else if (q[i] == '=' && i + 2 < q.size() && std::isxdigit(uchar(q[i + 1])) &&
                   std::isxdigit(uchar(q[i + 2]))) {
            bytes += char(QByteArray::fromHex(q.mid(i + 1, 2)).at(0));
            i += 2;
        } else {
            bytes += q[i];
        }
    }
    return bytes;
}

// GMime 3.2 decodes each encoded word on its own, so a character that a sender
// split across two of them comes out as two '?', and so does any byte invalid
// in its charset. Each run of encoded words in one charset, with only white
// space between, is decoded here as one text (invalid bytes becoming U+FFFD)
// and handed to GMime as a single UTF-8 word.
QByteArray utf8EncodedWords(const QByteArray& raw) {
    static const QRegularExpression word(QStringLiteral(R"(=\?([^?\s]+)\?([BbQq])\?([^?\s]*)\?=)"));
    const QString text = QString::fromUtf8(raw);
    QString out;
    qsizetype copied = 0;
    QString charset;
    QByteArray bytes;
    qsizetype runStart = -1, runEnd = -1;
    int words = 0;
    auto endRun = [&] {
        if (words > 0) {
            // RFC 2231 lets a language follow the charset: "UTF-8*en".
            const QByteArray name = charset.section(u'*', 0, 0).toLatin1();
            out += QStringView(text).sliced(copied, runStart - copied);
            out += QStringLiteral("=?UTF-8?B?%1?=")
                       .arg(QString::fromLatin1(toUnicode(bytes, name.constData()).toUtf8().toBase64()));
            copied = runEnd;
        }
        words = 0;
        bytes.clear();
    };
    for (const QRegularExpressionMatch& m : word.globalMatch(text)) {
        const bool adjacent =
            words > 0 && m.captured(1).compare(charset, Qt::CaseInsensitive) == 0 &&
            QStringView(text).sliced(runEnd, m.capturedStart() - runEnd).trimmed().isEmpty();
        if (!adjacent) {
            endRun();
            charset = m.captured(1);
            runStart = m.capturedStart();
        }
        bytes += encodedWordBytes(m.captured(2).at(0), m.capturedView(3));
        runEnd = m.capturedEnd();
        ++words;
    }
    endRun();
    if (copied == 0)
        return raw;
    out += QStringView(text).sliced(copied);
    return out.toUtf8();
}

} // namespace

QString decodedText(const QByteArray& raw) {
    GChars decoded(
        g_mime_utils_header_decode_text(parserOptions(), utf8EncodedWords(validUtf8(raw)).constData()));
    return QString::fromUtf8(decoded.get()).trimmed();
}

QString decodedAddresses(const QByteArray& raw) {
    const QByteArray valid = utf8EncodedWords(validUtf8(raw));
    GPtr<InternetAddressList> list(internet_address_list_parse(parserOptions(), valid.constData()));
    if (list && internet_address_list_length(list.get()) > 0) {
        GChars shown(internet_address_list_to_string(list.get(), nullptr, FALSE));
        return QString::fromUtf8(shown.get());
    }
    return decodedText(raw);
}

} // namespace ReadableMessage
