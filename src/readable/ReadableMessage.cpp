/*
 * Turns a raw message into what its reader sees: sender, subject and date in one call, text and
 * attachments in another. Both parse with GMime and fall back to the message's own fields when
 * that yields nothing. The parts are walked with a stack: the first plain text wins, HTML is
 * converted only when there is none, and attached parts are listed with their size. The part
 * pointers are borrowed from the parsed message, which has to live as long as they are used.
 */
#include "readable/ReadableMessage.h"

#include "readable/Charset.h"
#include "readable/EncodedWords.h"
#include "readable/GMimeSupport.h"
#include "readable/HtmlText.h"

#include <QTimeZone>

#include <vector>

namespace ReadableMessage {
namespace {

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
        // A CR and the LF after it count as one line end: "a\r\nb\rc" becomes "a\nb\nc".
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
    // May be null; both callers test for that.
    return GPtr<GMimeMessage>(g_mime_parser_construct_message(parser.get(), parserOptions()));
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
    // Only the line breaks go. The white space that starts a continuation line stays and keeps the
    // words apart.
    value.replace("\r\n", "");
    value.replace('\n', "");
    return value.trimmed();
}

std::optional<QDateTime> decodedDate(const QByteArray& raw) {
    if (raw.isEmpty())
        return std::nullopt;
    GDateTime* parsed = g_mime_utils_header_decode_date(validUtf8(raw).constData());
    if (!parsed)
        return std::nullopt;
    const qint64 secs = g_date_time_to_unix(parsed);
    // GLib gives the offset in microseconds: 7,200,000,000 for +0200 becomes 7200 seconds.
    const auto offset = int(g_date_time_get_utc_offset(parsed) / G_TIME_SPAN_SECOND);
    g_date_time_unref(parsed);
    // An offset that QTimeZone does not accept falls back to UTC. The instant stays the same; only
    // the clock time shown differs.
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
    // Under the other encodings the bytes stand for themselves and are passed on as read.
    const bool decode = encoding == GMIME_CONTENT_ENCODING_BASE64 ||
                        encoding == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE ||
                        encoding == GMIME_CONTENT_ENCODING_UUENCODE;
    GMimeEncoding state;
    g_mime_encoding_init_decode(&state, encoding);
    std::vector<char> in(kChunk);
    // Sized for a full input chunk, so the output of one decoding step fits.
    std::vector<char> decoded(g_mime_encoding_outlen(&state, kChunk) + 16);
    qint64 total = 0;
    // Without an array only the size is counted, so a large attachment needs no more memory than
    // the two chunks.
    auto take = [&](const char* data, size_t n) {
        total += qint64(n);
        if (out)
            out->append(data, qsizetype(n));
    };
    // The stream may have been read before, so it goes back to its start.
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
        // A lone sextet holds no whole byte and is dropped. Unpadded "TWE" leaves 18 bits: shifted
        // right by 10 they give "M", by 2 "a". "TQ" leaves 12 bits, which shifted by 4 give "M".
        if (encoding == GMIME_CONTENT_ENCODING_BASE64 && state.state >= 2) {
            // Two or three sextets left over: one or two whole bytes in them.
            const char rest[2] = {char(state.state == 2 ? state.save >> 4 : state.save >> 10),
                                  char(state.save >> 2)};
            take(rest, state.state == 2 ? 1 : 2);
        }
    }
    return total;
}

QString textOf(GMimePart* part) {
    QByteArray bytes;
    decodedContent(part, &bytes);
    // Without a charset parameter the name is null, which toUnicode() reads as UTF-8.
    return toUnicode(bytes, g_mime_object_get_content_type_parameter(GMIME_OBJECT(part), "charset"));
}

// ---- attachments

QString mimeTypeOf(GMimeObject* object) {
    GChars type(g_mime_content_type_get_mime_type(g_mime_object_get_content_type(object)));
    return QString::fromUtf8(type.get()).toLower();
}

QString fileNameOf(GMimeObject* object) {
    // The disposition's name goes before the one in the content type. With neither, the result is
    // empty, by which contentOf() tells a part without a name.
    const char* name = g_mime_object_get_content_disposition_parameter(object, "filename");
    if (!name)
        name = g_mime_object_get_content_type_parameter(object, "name");
    return QString::fromUtf8(name);
}

qint64 writtenSize(GMimeObject* object) {
    // The null stream discards what is written and the call returns the count. This is the size as
    // encoded, headers included, unlike the decoded size given for other parts.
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
        // Cuts at the last line end within the limit, so that no half line is parsed. Without such
        // a line end the cut falls at 1048576 bytes.
        const qsizetype lineEnd = block.lastIndexOf("\r\n", kHeaderLimit);
        block.truncate(lineEnd > 0 ? lineEnd : kHeaderLimit);
    }
    // The added blank line ends the header block even after a cut, so GMime sees a message with an
    // empty body.
    if (GPtr<GMimeMessage> parsed = parse(block + "\r\n\r\n")) {
        for (auto [name, value] : {std::pair{"From", &from}, {"Subject", &subject}, {"Date", &date}}) {
            const QByteArray whole = rawHeader(parsed.get(), name);
            // A header that is missing or empty leaves the record's value in place.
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
    // A stack instead of recursion, so deep nesting of parts costs no call depth here.
    std::vector<GMimeObject*> pending{root};
    while (!pending.empty()) {
        GMimeObject* object = pending.back();
        pending.pop_back();
        if (GMIME_IS_MULTIPART(object)) {
            GMimeMultipart* multipart = GMIME_MULTIPART(object);
            const int count = g_mime_multipart_get_count(multipart);
            // The first prologue found this way is kept for the case that no text part turns up.
            if (count == 0 && !unsplit)
                unsplit = g_mime_multipart_get_prologue(multipart);
            // Pushed backwards, since the last one pushed is taken first: parts A, B, C go on as
            // C, B, A and come off in document order.
            for (int i = count - 1; i >= 0; --i)
                pending.push_back(g_mime_multipart_get_part(multipart, i));
            continue;
        }
        const QString type = mimeTypeOf(object);
        const QString name = fileNameOf(object);
        // An enclosed message is listed as one attachment and not opened, so its text cannot pass
        // for this message's own.
        if (GMIME_IS_MESSAGE_PART(object)) {
            GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
            c.attachments.append({name, type, inner ? writtenSize(GMIME_OBJECT(inner)) : 0});
            continue;
        }
        if (!GMIME_IS_PART(object))
            continue;
        GMimePart* part = GMIME_PART(object);
        // A file name is enough: a text part that carries one is listed, not shown.
        const bool attached = g_mime_part_is_attachment(part) || !name.isEmpty();
        if (!attached && type == QLatin1String("text/plain")) {
            // A flag rather than a test of c.text, so an empty first text part still counts as the
            // text.
            if (!haveText) {
                c.text = withLfLineEnds(textOf(part));
                haveText = true;
            }
            continue;
        }
        if (!attached && type == QLatin1String("text/html")) {
            // Only remembered, as a plain part may still follow; it is converted after the walk if
            // none did.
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
