/*
 * Converts text to UTF-8 with iconv, chunk by chunk, and then to a QString; UTF-8, ASCII and
 * charsets that cannot be opened skip the iconv step. The loop ends once the input is used up and
 * the shift state is flushed, or on an error it does not know.
 */
#include "readable/Charset.h"

#include "readable/GMimeSupport.h"

#include <cerrno>
#include <iconv.h>
#include <vector>

namespace ReadableMessage {

QString toUnicode(const QByteArray& bytes, const char* charset) {
    if (!charset || !*charset)
        return QString::fromUtf8(bytes);
    // GMime's charset names and iconv cache need it started.
    parserOptions();
    const char* canon = g_mime_charset_canon_name(charset);
    if (g_ascii_strcasecmp(canon, "utf-8") == 0 || g_ascii_strcasecmp(canon, "us-ascii") == 0)
        return QString::fromUtf8(bytes);
    iconv_t cd = g_mime_iconv_open("UTF-8", charset);
    if (cd == iconv_t(-1))
        return QString::fromUtf8(bytes);
    static const char replacement[] = "\xEF\xBF\xBD";
    constexpr size_t chunkSize = 64 * 1024;
    QByteArray utf8;
    utf8.reserve(bytes.size() + bytes.size() / 2);
    std::vector<char> chunk(chunkSize);
    char* inptr = const_cast<char*>(bytes.constData());
    size_t inleft = size_t(bytes.size());
    bool done = false;
    while (!done) {
        char* outptr = chunk.data();
        size_t outleft = chunk.size();
        size_t rc;
        if (inleft > 0) {
            rc = iconv(cd, &inptr, &inleft, &outptr, &outleft);
        } else {
            // Ends the shift state of stateful charsets such as ISO-2022-JP.
            rc = iconv(cd, nullptr, nullptr, &outptr, &outleft);
            done = rc != size_t(-1);
        }
        const int error = rc == size_t(-1) ? errno : 0;
        // Output made before an error is kept first, so the replacement character lands where the
        // bad bytes were. A full chunk (E2BIG) needs nothing more: the next round goes on with an
        // empty one.
        utf8.append(chunk.data(), qsizetype(chunk.size() - outleft));
        if (error == EILSEQ) {
            utf8.append(replacement);
            // Skips one byte only, so decoding resumes at the very next one.
            ++inptr;
            --inleft;
        } else if (error == EINVAL) {
            // The text ends inside a sequence.
            utf8.append(replacement);
            // The next round then flushes and ends the loop.
            inleft = 0;
        } else if (error != 0 && error != E2BIG) {
            done = true;
        }
    }
    g_mime_iconv_close(cd);
    return QString::fromUtf8(utf8);
}

} // namespace ReadableMessage
