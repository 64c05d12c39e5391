/*
 * Zeroes first and clears second, since clear() gives up the buffer.
 */
#include "platform/Wipe.h"

#include <sodium.h>

void wipe(QByteArray& bytes) {
    if (!bytes.isEmpty())
        sodium_memzero(bytes.data(), std::size_t(bytes.size()));
    bytes.clear();
}
