#pragma once

#include <QByteArray>

#include <gmime/gmime.h>

#include <memory>

// What every part of the decoding shares with GMime: its one-time start and
// owners for what it hands out.
namespace ReadableMessage {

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

// Parser options shared by every call, made once (GMime is started with them).
// Raw 8-bit text reaches GMime only after it was made valid UTF-8, so UTF-8 is
// the only fallback needed.
GMimeParserOptions* parserOptions();

// Invalid UTF-8 sequences become U+FFFD; valid text comes back unchanged.
QByteArray validUtf8(const QByteArray& raw);

} // namespace ReadableMessage
