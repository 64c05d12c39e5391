/*
 * Forwards each decoding call through a table of functions that is obtained on first use and then
 * kept. The table comes from a module opened at run time or, in a linked build, from functions in
 * the program itself. If no table could be had, each function falls back to reading the raw bytes
 * as UTF-8, and the message text also carries the reason.
 */
#include "readable/ReadableView.h"

#include "readable/ReadableModule.h"

#ifdef QUILLMERE_READABLE_LINKED
#include "readable/EncodedWords.h"
#endif

#include "platform/PrivateModule.h"

#include <atomic>

namespace ReadableView {

namespace {

// Kept apart from module() so that moduleLoaded() can answer without triggering the opening;
// atomic because another thread may be doing that meanwhile.
std::atomic<bool> g_loaded{false};

// Either api is set, or it is null and failure says why.
struct Module {
    const ReadableModuleApi* api = nullptr;
    QString failure;
};

// Never unloaded: the decoded texts may hold nothing of it, but GLib's types
// stay registered for the life of the process.
[[maybe_unused]] Module open() {
    QString failure;
    const auto entry = reinterpret_cast<ReadableModuleEntry>(PrivateModule::open(
        QStringLiteral(QUILLMERE_READABLE_INSTALLED), QStringLiteral(QUILLMERE_READABLE_BUILT),
        QUILLMERE_READABLE_ENTRY,
        [](QFunctionPointer found) {
            // The version is compared before any function pointer in the table is used, since a
            // different version may lay the members out differently.
            const ReadableModuleApi* api = reinterpret_cast<ReadableModuleEntry>(found)();
            return api && api->version == ReadableModuleApi::CurrentVersion;
        },
        &failure));
    if (!entry)
        return Module{nullptr, failure};
    g_loaded = true;
    return Module{entry(), QString()};
}

#ifdef QUILLMERE_READABLE_LINKED
// Linked in (the sanitizer build): the same functions, called directly.
const Module& module() {
    static const ReadableModuleApi api{ReadableModuleApi::CurrentVersion, &ReadableMessage::headersOf,
                                       &ReadableMessage::contentOf, &ReadableMessage::decodedText,
                                       &ReadableMessage::decodedAddresses};
    static const Module linked = [] {
        g_loaded = true;
        return Module{&api, QString()};
    }();
    return linked;
}
#else
const Module& module() {
    // A local static is initialized once, even when several threads arrive together. A failed
    // opening is kept as well, so it is not tried again in this process.
    static const Module loaded = open();
    return loaded;
}
#endif

} // namespace

ReadableMessage::Headers headersOf(const CMessage& message) {
    if (const ReadableModuleApi* api = module().api)
        return api->headersOf(message);
    return ReadableMessage::Headers{QString::fromUtf8(message.FromView()),
                                    QString::fromUtf8(message.SubjectView()), std::nullopt};
}

ReadableMessage::Content contentOf(const CMessage& message) {
    if (const ReadableModuleApi* api = module().api)
        return api->contentOf(message);
    // The line ends are converted here because Content promises "\n" on this path too.
    ReadableMessage::Content content;
    content.text =
        QStringLiteral("The message cannot be decoded (%1); it is shown as it came.\n\n")
            .arg(module().failure) +
        QString::fromUtf8(message.MessageBody()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return content;
}

QString decodedText(const QByteArray& raw) {
    if (const ReadableModuleApi* api = module().api)
        return api->decodedText(raw);
    return QString::fromUtf8(raw).trimmed();
}

QString decodedAddresses(const QByteArray& raw) {
    if (const ReadableModuleApi* api = module().api)
        return api->decodedAddresses(raw);
    return QString::fromUtf8(raw).trimmed();
}

bool moduleLoaded() {
    return g_loaded;
}

} // namespace ReadableView
