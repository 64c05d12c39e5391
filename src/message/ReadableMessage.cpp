#include "ReadableMessage.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <gmime/gmime.h>
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <iconv.h>
#include <memory>
#include <vector>

namespace ReadableMessage {
namespace {

struct GObjectUnref {
    void operator()(gpointer p) const {
        if (p)
            g_object_unref(p);
    }
};
template <class T> using GPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
    void operator()(gpointer p) const { g_free(p); }
};
using GChars = std::unique_ptr<char, GFree>;

// Parser options shared by every call, made once. Raw 8-bit text reaches GMime
// only after it was made valid UTF-8, so UTF-8 is the only fallback needed.
GMimeParserOptions* options() {
    static GMimeParserOptions* shared = [] {
        g_mime_init();
        xmlInitParser();
        GMimeParserOptions* o = g_mime_parser_options_new();
        const char* fallback[] = {"UTF-8", nullptr};
        g_mime_parser_options_set_fallback_charsets(o, fallback);
        return o;
    }();
    return shared;
}

// Invalid UTF-8 sequences become U+FFFD; valid text comes back unchanged.
QByteArray validUtf8(const QByteArray& raw) {
    return QString::fromUtf8(raw).toUtf8();
}

// One pass: QString::replace moves the rest of the text once per batch of
// matches, which is quadratic on a text of many megabytes.
QString withLfLineEnds(const QString& text) {
    qsizetype cr = text.indexOf(u'\r');
    if (cr < 0)
        return text;
    QString out;
    out.reserve(text.size());
    qsizetype from = 0;
    while (cr >= 0) {
        out += QStringView(text).sliced(from, cr - from);
        out += u'\n';
        from = cr + 1;
        if (from < text.size() && text[from] == u'\n')
            ++from;
        cr = text.indexOf(u'\r', from);
    }
    out += QStringView(text).sliced(from);
    return out;
}

GPtr<GMimeMessage> parse(const QByteArray& text) {
    // GMime copies the bytes; parts then refer to ranges of that copy.
    GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(text.constData(), size_t(text.size())));
    GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    return GPtr<GMimeMessage>(g_mime_parser_construct_message(parser.get(), options()));
}

// ---- headers

constexpr qsizetype kHeaderLimit = 1024 * 1024;

// The last occurrence of a header, unfolded, as GMime read it; empty when absent.
QByteArray rawHeader(GMimeMessage* message, const char* name) {
    GMimeHeaderList* list = g_mime_object_get_header_list(GMIME_OBJECT(message));
    QByteArray value;
    const int count = g_mime_header_list_get_count(list);
    for (int i = 0; i < count; ++i) {
        GMimeHeader* header = g_mime_header_list_get_header_at(list, i);
        if (g_ascii_strcasecmp(g_mime_header_get_name(header), name) == 0)
            value = g_mime_header_get_raw_value(header);
    }
    value.replace("\r\n", "");
    value.replace('\n', "");
    return value.trimmed();
}

QString toUnicode(const QByteArray& bytes, const char* charset);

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

QString decodedText(const QByteArray& raw) {
    GChars decoded(g_mime_utils_header_decode_text(options(), utf8EncodedWords(validUtf8(raw)).constData()));
    return QString::fromUtf8(decoded.get()).trimmed();
}

QString decodedAddresses(const QByteArray& raw) {
    const QByteArray valid = utf8EncodedWords(validUtf8(raw));
    GPtr<InternetAddressList> list(internet_address_list_parse(options(), valid.constData()));
    if (list && internet_address_list_length(list.get()) > 0) {
        GChars shown(internet_address_list_to_string(list.get(), nullptr, FALSE));
        return QString::fromUtf8(shown.get());
    }
    return decodedText(raw);
}

std::optional<QDateTime> decodedDate(const QByteArray& raw) {
    if (raw.isEmpty())
        return std::nullopt;
    GDateTime* parsed = g_mime_utils_header_decode_date(validUtf8(raw).constData());
    if (!parsed)
        return std::nullopt;
    const qint64 secs = g_date_time_to_unix(parsed);
    const auto offset = int(g_date_time_get_utc_offset(parsed) / G_TIME_SPAN_SECOND);
    g_date_time_unref(parsed);
    QTimeZone zone(offset);
    if (!zone.isValid())
        zone = QTimeZone::utc();
    return QDateTime::fromSecsSinceEpoch(secs, zone);
}

// ---- parts

constexpr size_t kChunk = 64 * 1024;

// The part's content with its transfer encoding undone, appended to `out` when
// given; returns the decoded size. Base64 that lacks its padding keeps its last
// bytes, which GMime's decoder would drop.
qint64 decodedContent(GMimePart* part, QByteArray* out) {
    GMimeDataWrapper* wrapper = g_mime_part_get_content(part);
    if (!wrapper)
        return 0;
    GMimeStream* stream = g_mime_data_wrapper_get_stream(wrapper);
    if (!stream)
        return 0;
    const GMimeContentEncoding encoding = g_mime_data_wrapper_get_encoding(wrapper);
    const bool decode = encoding == GMIME_CONTENT_ENCODING_BASE64 ||
                        encoding == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE ||
                        encoding == GMIME_CONTENT_ENCODING_UUENCODE;
    GMimeEncoding state;
    g_mime_encoding_init_decode(&state, encoding);
    std::vector<char> in(kChunk);
    std::vector<char> decoded(g_mime_encoding_outlen(&state, kChunk) + 16);
    qint64 total = 0;
    auto take = [&](const char* data, size_t n) {
        total += qint64(n);
        if (out)
            out->append(data, qsizetype(n));
    };
    g_mime_stream_reset(stream);
    for (;;) {
        const ssize_t n = g_mime_stream_read(stream, in.data(), in.size());
        if (n <= 0)
            break;
        if (decode)
            take(decoded.data(), g_mime_encoding_step(&state, in.data(), size_t(n), decoded.data()));
        else
            take(in.data(), size_t(n));
    }
    if (decode) {
        take(decoded.data(), g_mime_encoding_flush(&state, nullptr, 0, decoded.data()));
        if (encoding == GMIME_CONTENT_ENCODING_BASE64 && state.state >= 2) {
            // Two or three sextets left over: one or two whole bytes in them.
            const char rest[2] = {char(state.state == 2 ? state.save >> 4 : state.save >> 10),
                                  char(state.save >> 2)};
            take(rest, state.state == 2 ? 1 : 2);
        }
    }
    return total;
}

// Bytes in `charset` to Unicode; invalid or cut sequences become U+FFFD. An
// unknown or missing charset is read as UTF-8.
QString toUnicode(const QByteArray& bytes, const char* charset) {
    if (!charset || !*charset)
        return QString::fromUtf8(bytes);
    const char* canon = g_mime_charset_canon_name(charset);
    if (g_ascii_strcasecmp(canon, "utf-8") == 0 || g_ascii_strcasecmp(canon, "us-ascii") == 0)
        return QString::fromUtf8(bytes);
    iconv_t cd = g_mime_iconv_open("UTF-8", charset);
    if (cd == iconv_t(-1))
        return QString::fromUtf8(bytes);
    static const char replacement[] = "\xEF\xBF\xBD";
    QByteArray utf8;
    utf8.reserve(bytes.size() + bytes.size() / 2);
    std::vector<char> chunk(kChunk);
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
        utf8.append(chunk.data(), qsizetype(chunk.size() - outleft));
        if (error == EILSEQ) {
            utf8.append(replacement);
            ++inptr;
            --inleft;
        } else if (error == EINVAL) {
            // The text ends inside a sequence.
            utf8.append(replacement);
            inleft = 0;
        } else if (error != 0 && error != E2BIG) {
            done = true;
        }
    }
    g_mime_iconv_close(cd);
    return QString::fromUtf8(utf8);
}

QString textOf(GMimePart* part) {
    QByteArray bytes;
    decodedContent(part, &bytes);
    return toUnicode(bytes, g_mime_object_get_content_type_parameter(GMIME_OBJECT(part), "charset"));
}

// ---- HTML to plain text, with libxml2: no network, no scripts, nothing loaded.

class PlainWriter {
public:
    void text(const QString& s) {
        if (m_pre > 0) {
            flush();
            m_out += s;
            return;
        }
        for (QChar c : s) {
            if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f') {
                m_space = true;
            } else {
                flush();
                m_out += c;
            }
        }
    }
    void breakLines(int n) { m_breaks = std::max(m_breaks, n); }
    void lineBreak() {
        m_out += u'\n';
        m_space = false;
    }
    void prefix(const QString& s) {
        flush();
        m_out += s;
    }
    void enterPre() { ++m_pre; }
    void leavePre() { m_pre = std::max(0, m_pre - 1); }
    QString result() const {
        QString out = m_out;
        while (!out.isEmpty() && out.back().isSpace())
            out.chop(1);
        return out;
    }

private:
    void flush() {
        if (m_breaks > 0 && !m_out.isEmpty()) {
            while (m_out.endsWith(u' '))
                m_out.chop(1);
            qsizetype have = 0;
            while (have < m_out.size() && m_out[m_out.size() - 1 - have] == u'\n')
                ++have;
            for (qsizetype i = have; i < m_breaks; ++i)
                m_out += u'\n';
        } else if (m_space && !m_out.isEmpty() && !m_out.endsWith(u'\n')) {
            m_out += u' ';
        }
        m_breaks = 0;
        m_space = false;
    }

    QString m_out;
    int m_breaks = 0;
    bool m_space = false;
    int m_pre = 0;
};

bool isElement(const xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE && node->name && xmlStrcasecmp(node->name, BAD_CAST name) == 0;
}

bool isAnyOf(const xmlNode* node, std::initializer_list<const char*> names) {
    return std::any_of(names.begin(), names.end(), [node](const char* n) { return isElement(node, n); });
}

// Elements whose content is not text for the reader.
bool isHidden(const xmlNode* node) {
    return isAnyOf(node, {"head", "script", "style", "title", "template", "svg", "math"});
}

int breaksAround(const xmlNode* node) {
    if (isAnyOf(node,
                {"p", "h1", "h2", "h3", "h4", "h5", "h6", "blockquote", "pre", "table", "ul", "ol", "dl"}))
        return 2;
    if (isAnyOf(node, {"div", "li", "tr", "dt", "dd", "hr", "section", "article", "header", "footer",
                       "address", "nav", "aside", "form", "fieldset", "figure", "main", "center", "caption"}))
        return 1;
    return 0;
}

void enter(const xmlNode* node, PlainWriter& w) {
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
        if (node->content)
            w.text(QString::fromUtf8(reinterpret_cast<const char*>(node->content)));
        return;
    }
    if (node->type != XML_ELEMENT_NODE)
        return;
    if (isElement(node, "br")) {
        w.lineBreak();
        return;
    }
    w.breakLines(breaksAround(node));
    if (isElement(node, "li"))
        w.prefix(QStringLiteral("- "));
    else if (isAnyOf(node, {"td", "th"}))
        w.text(QStringLiteral(" "));
    if (isElement(node, "pre"))
        w.enterPre();
}

void leave(const xmlNode* node, PlainWriter& w) {
    if (node->type != XML_ELEMENT_NODE)
        return;
    if (isElement(node, "pre"))
        w.leavePre();
    w.breakLines(breaksAround(node));
}

QString htmlToText(const QString& html) {
    const QByteArray utf8 = html.toUtf8();
    // NONET: nothing is fetched; the reader never runs scripts or loads images anyway.
    htmlDocPtr doc =
        htmlReadMemory(utf8.constData(), int(std::min<qsizetype>(utf8.size(), INT_MAX)), nullptr, "UTF-8",
                       HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
    if (!doc)
        return {};
    PlainWriter w;
    // Walked without recursion, so deep nesting costs no stack.
    const auto* top = reinterpret_cast<const xmlNode*>(doc);
    const xmlNode* node = doc->children;
    while (node) {
        const bool hidden = isHidden(node);
        if (!hidden)
            enter(node, w);
        if (!hidden && node->children) {
            node = node->children;
            continue;
        }
        if (!hidden)
            leave(node, w);
        while (node && !node->next) {
            node = node->parent;
            if (!node || node == top)
                node = nullptr;
            else
                leave(node, w);
        }
        if (node)
            node = node->next;
    }
    xmlFreeDoc(doc);
    return w.result();
}

// ---- attachments

QString mimeTypeOf(GMimeObject* object) {
    GChars type(g_mime_content_type_get_mime_type(g_mime_object_get_content_type(object)));
    return QString::fromUtf8(type.get()).toLower();
}

QString fileNameOf(GMimeObject* object) {
    const char* name = g_mime_object_get_content_disposition_parameter(object, "filename");
    if (!name)
        name = g_mime_object_get_content_type_parameter(object, "name");
    return QString::fromUtf8(name);
}

qint64 writtenSize(GMimeObject* object) {
    GPtr<GMimeStream> sink(g_mime_stream_null_new());
    const ssize_t n = g_mime_object_write_to_stream(object, nullptr, sink.get());
    return n < 0 ? 0 : qint64(n);
}

} // namespace

QString noTextNote() {
    return QStringLiteral("This message has no text part.");
}

Headers headersOf(const CMessage& message) {
    Headers h;
    QByteArray from = message.From();
    QByteArray subject = message.Subject();
    QByteArray date = message.SendDate();
    // The header block gives folded values whole; the record keeps first lines
    // only. A row's tooltip asks for this on the UI thread, so a block of many
    // megabytes is read only that far; the record's own fields cover the rest.
    QByteArray block = message.Headers();
    if (block.size() > kHeaderLimit) {
        const qsizetype lineEnd = block.lastIndexOf("\r\n", kHeaderLimit);
        block.truncate(lineEnd > 0 ? lineEnd : kHeaderLimit);
    }
    if (GPtr<GMimeMessage> parsed = parse(block + "\r\n\r\n")) {
        for (auto [name, value] : {std::pair{"From", &from}, {"Subject", &subject}, {"Date", &date}}) {
            const QByteArray whole = rawHeader(parsed.get(), name);
            if (!whole.isEmpty())
                *value = whole;
        }
    }
    h.sender = decodedAddresses(from);
    h.subject = decodedText(subject);
    h.date = decodedDate(date);
    return h;
}

Content contentOf(const CMessage& message) {
    Content c;
    GPtr<GMimeMessage> parsed = parse(message.MessageText());
    GMimeObject* root = parsed ? g_mime_message_get_mime_part(parsed.get()) : nullptr;
    if (!root) {
        c.text = withLfLineEnds(QString::fromUtf8(message.MessageBody()));
        return c;
    }

    bool haveText = false;
    GMimePart* html = nullptr;
    const char* unsplit = nullptr; // the body of a multipart that could not be split
    std::vector<GMimeObject*> pending{root};
    while (!pending.empty()) {
        GMimeObject* object = pending.back();
        pending.pop_back();
        if (GMIME_IS_MULTIPART(object)) {
            GMimeMultipart* multipart = GMIME_MULTIPART(object);
            const int count = g_mime_multipart_get_count(multipart);
            if (count == 0 && !unsplit)
                unsplit = g_mime_multipart_get_prologue(multipart);
            for (int i = count - 1; i >= 0; --i)
                pending.push_back(g_mime_multipart_get_part(multipart, i));
            continue;
        }
        const QString type = mimeTypeOf(object);
        const QString name = fileNameOf(object);
        if (GMIME_IS_MESSAGE_PART(object)) {
            GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
            c.attachments.append({name, type, inner ? writtenSize(GMIME_OBJECT(inner)) : 0});
            continue;
        }
        if (!GMIME_IS_PART(object))
            continue;
        GMimePart* part = GMIME_PART(object);
        const bool attached = g_mime_part_is_attachment(part) || !name.isEmpty();
        if (!attached && type == QLatin1String("text/plain")) {
            if (!haveText) {
                c.text = withLfLineEnds(textOf(part));
                haveText = true;
            }
            continue;
        }
        if (!attached && type == QLatin1String("text/html")) {
            if (!html)
                html = part;
            continue;
        }
        c.attachments.append({name, type, decodedContent(part, nullptr)});
    }
    if (!haveText) {
        if (html)
            c.text = withLfLineEnds(htmlToText(textOf(html)));
        else if (unsplit)
            c.text = withLfLineEnds(QString::fromUtf8(unsplit)).trimmed();
        else
            c.text = noTextNote();
    }
    return c;
}

} // namespace ReadableMessage
