#pragma once

#include <QByteArray>
#include <QtGlobal>

// Ways to keep a slice of a large QByteArray without copying it. They reach
// into QByteArray's data pointer, whose shape is Qt's own business: written
// against Qt 6.4 and checked by tst_sharedbytes on every build, so a Qt update
// that changes the behaviour fails there, loudly, before it can cost a copy or
// worse.
static_assert(QT_VERSION >= QT_VERSION_CHECK(6, 4, 0) && QT_VERSION < QT_VERSION_CHECK(7, 0, 0),
              "SharedBytes relies on QByteArray::DataPointer as Qt 6.4-6.x has it; check tst_sharedbytes");

namespace SharedBytes {

// The tail of `whole` from `from` on, sharing its buffer: the state Qt itself
// leaves after remove(0, from). It ends where the whole ends, so constData()
// stays NUL-terminated; the first write to either array detaches it as usual.
// Falls back to a copy when the buffer cannot be shared (raw data).
QByteArray tail(QByteArray& whole, qsizetype from);

// `text` itself when its buffer is tight, else a tight copy, so spare capacity
// (a grown receive buffer, a raw-data array pointing into someone else's
// memory) is not held for as long as the result lives.
QByteArray keepable(const QByteArray& text);

} // namespace SharedBytes
