#pragma once

#include "KeyBackend.h"

#include <QObject>

// The key in the desktop's secret store, through QtKeychain (gnome-keyring,
// KWallet or KeePassXC; the data-protection service on Windows).
class SecretStoreBackend : public QObject, public KeyBackend {
public:
    static constexpr const char* ServiceName = "Quillmere";
    static constexpr const char* EntryName = "account-key";

    using QObject::QObject;
    void read(Done done) override;
    void write(const SecretKey& key, Done done) override;
};
