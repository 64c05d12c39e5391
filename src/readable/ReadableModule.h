#pragma once

#include "readable/ReadableMessage.h"

#include <QByteArray>
#include <QString>

// What the readable module (the decoding with GMime, GLib and libxml2, built
// as a library of its own) offers the program that opens it.
struct ReadableModuleApi {
    // Raised whenever a member changes, so that a stale module is refused.
    static constexpr int CurrentVersion = 1;
    int version;
    ReadableMessage::Headers (*headersOf)(const CMessage& message);
    ReadableMessage::Content (*contentOf)(const CMessage& message);
    QString (*decodedText)(const QByteArray& raw);
    QString (*decodedAddresses)(const QByteArray& raw);
};

// The one symbol the module exports.
#define QUILLMERE_READABLE_ENTRY "quillmere_readable_module"
using ReadableModuleEntry = const ReadableModuleApi* (*)();

// Defined by the module alone; declared here so that its definition is checked against this.
extern "C" const ReadableModuleApi* quillmere_readable_module();
