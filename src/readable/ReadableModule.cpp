/*
 * Fills one constant table with the decoding functions and their interface version; being static,
 * it stays valid after the call that returns it.
 */
#include "readable/ReadableModule.h"

#include "readable/EncodedWords.h"

extern "C" __attribute__((visibility("default"))) const ReadableModuleApi* quillmere_readable_module() {
    static const ReadableModuleApi api{ReadableModuleApi::CurrentVersion, &ReadableMessage::headersOf,
                                       &ReadableMessage::contentOf, &ReadableMessage::decodedText,
                                       &ReadableMessage::decodedAddresses};
    return &api;
}
