/*
 * Starts GMime on the first call that needs its options, and repairs text before GMime sees it.
 */
#include "readable/GMimeSupport.h"

#include <QString>

namespace ReadableMessage {

GMimeParserOptions* parserOptions() {
    // Threads that arrive together wait here until one has set it up.
    static GMimeParserOptions* shared = [] {
        g_mime_init();
        GMimeParserOptions* o = g_mime_parser_options_new();
        const char* fallback[] = {"UTF-8", nullptr};
        g_mime_parser_options_set_fallback_charsets(o, fallback);
        return o;
    }();
    return shared;
}

QByteArray validUtf8(const QByteArray& raw) {
    return QString::fromUtf8(raw).toUtf8();
}

} // namespace ReadableMessage
