#pragma once

#include <QtGlobal>

namespace QuickAck {

// Acknowledges what the socket has received at once instead of after the
// delayed-ACK pause. A server that writes an answer in pieces with Nagle on
// otherwise waits some 40 ms for our ACK before each further piece. Linux
// clears the setting after a while, so it is renewed after each read.
void acknowledgeNow(qintptr descriptor);

} // namespace QuickAck
