/*
 * Forwards secret-store reads and writes to a table of functions that module() obtains on the
 * first request and keeps for the rest of the run. With a table, the request and its callback pass
 * straight through and the module answers. Without one, the callback gets Failed and the stored
 * reason from a zero timer. moduleLoaded() only reads a flag, so asking it opens nothing.
 */
#include "account/SecretStore.h"

#include "platform/PrivateModule.h"

#include <QTimer>
#include <atomic>

namespace SecretStore {

namespace {

std::atomic<bool> g_loaded{false};

struct Module {
    const SecretStoreModuleApi* api = nullptr;
    QString failure;
};

#ifdef QUILLMERE_SECRETSTORE_LINKED
const Module& module() {
    static const Module linked = [] {
        g_loaded = true;
        return Module{quillmere_secretstore_module(), QString()};
    }();
    return linked;
}
#else
const Module& module() {
    // A function-local static is set up once, even with several threads, so a failed opening is
    // kept too: later requests get the same failure text and do not try again.
    static const Module loaded = [] {
        QString failure;
        const auto entry = reinterpret_cast<SecretStoreModuleEntry>(PrivateModule::open(
            QStringLiteral(QUILLMERE_SECRETSTORE_INSTALLED), QStringLiteral(QUILLMERE_SECRETSTORE_BUILT),
            QUILLMERE_SECRETSTORE_ENTRY,
            [](QFunctionPointer found) {
                const SecretStoreModuleApi* api = reinterpret_cast<SecretStoreModuleEntry>(found)();
                // The function pointers mean something only when both sides agree on the layout,
                // so the version is compared before either is called.
                return api && api->version == SecretStoreModuleApi::CurrentVersion;
            },
            &failure));
        if (!entry)
            return Module{nullptr, failure};
        g_loaded = true;
        return Module{entry(), QString()};
    }();
    return loaded;
}
#endif

// From the event loop, as the store's own answers come.
void later(QObject* context, std::function<void()> answer) {
    // Keeps the callback out of the caller's own call, and drops it if context is destroyed first.
    QTimer::singleShot(0, context, std::move(answer));
}

} // namespace

void read(const QString& service, const QString& key, QObject* context, SecretStoreModuleApi::ReadDone done) {
    if (const SecretStoreModuleApi* api = module().api) {
        api->read(service, key, context, std::move(done));
        return;
    }
    later(context, [done = std::move(done)] {
        done(Outcome::Failed, QStringLiteral("no secret-store module: %1").arg(module().failure),
             QByteArray());
    });
}

void write(const QString& service, const QString& key, const QByteArray& data, QObject* context,
           SecretStoreModuleApi::WriteDone done) {
    if (const SecretStoreModuleApi* api = module().api) {
        api->write(service, key, data, context, std::move(done));
        return;
    }
    later(context, [done = std::move(done)] {
        done(Outcome::Failed, QStringLiteral("no secret-store module: %1").arg(module().failure));
    });
}

bool moduleLoaded() {
    return g_loaded;
}

} // namespace SecretStore
