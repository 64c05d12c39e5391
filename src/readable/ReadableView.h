#pragma once

#include "readable/ReadableMessage.h"

#include <QByteArray>
#include <QString>

// The readable view's decoding, from a module opened the first time one of
// these is called, so that a checker that never shows a decoded message maps
// none of GMime, GPGME, GLib or libxml2. Safe to call from any thread. When
// the module cannot be opened, the texts are shown undecoded and the pane says why.
namespace ReadableView {

ReadableMessage::Headers headersOf(const CMessage& message);
ReadableMessage::Content contentOf(const CMessage& message);
QString decodedText(const QByteArray& raw);
QString decodedAddresses(const QByteArray& raw);

// Whether the module is open (for a test); opens nothing.
bool moduleLoaded();

} // namespace ReadableView
