#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>

// What the secret-store module (QtKeychain and, through it, QtDBus, built as
// a library of its own) offers the program that opens it: an entry read or
// written, its answer given from the event loop.
struct SecretStoreModuleApi {
    // Raised whenever a member changes, so that a stale module is refused.
    static constexpr int CurrentVersion = 1;
    enum Outcome : int { Ok, NotFound, Failed };
    using ReadDone = std::function<void(int outcome, const QString& problem, const QByteArray& data)>;
    using WriteDone = std::function<void(int outcome, const QString& problem)>;
    int version;
    // The job lives with context: gone with it, it answers nothing.
    void (*read)(const QString& service, const QString& key, QObject* context, ReadDone done);
    void (*write)(const QString& service, const QString& key, const QByteArray& data, QObject* context,
                  WriteDone done);
};

// The one symbol the module exports.
#define QUILLMERE_SECRETSTORE_ENTRY "quillmere_secretstore_module"
using SecretStoreModuleEntry = const SecretStoreModuleApi* (*)();

// Defined by the module alone (or linked in); declared here so that its
// definition is checked against this.
extern "C" const SecretStoreModuleApi* quillmere_secretstore_module();
