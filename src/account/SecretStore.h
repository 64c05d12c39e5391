#pragma once

#include "account/SecretStoreModule.h"

// The desktop's secret store (gnome-keyring, KWallet, KeePassXC), through
// QtKeychain in a module opened on first use: a run that never asks the
// store maps neither it nor QtDBus. When the module cannot be opened, every
// call answers Failed, naming why.
namespace SecretStore {

using Outcome = SecretStoreModuleApi::Outcome;
void read(const QString& service, const QString& key, QObject* context, SecretStoreModuleApi::ReadDone done);
void write(const QString& service, const QString& key, const QByteArray& data, QObject* context,
           SecretStoreModuleApi::WriteDone done);
// Whether the module was opened (or is linked in) by now.
bool moduleLoaded();

} // namespace SecretStore
