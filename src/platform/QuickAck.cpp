#include "platform/QuickAck.h"

#ifdef Q_OS_LINUX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace QuickAck {

void acknowledgeNow(qintptr descriptor) {
#ifdef Q_OS_LINUX
    if (descriptor < 0)
        return;
    const int on = 1;
    // A failure only costs the wait it would have saved.
    ::setsockopt(int(descriptor), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#else
    // Windows: WSAIoctl(SIO_TCP_SET_ACK_FREQUENCY) with a frequency of 1, set
    // once per connection, does the same.
    Q_UNUSED(descriptor);
#endif
}

} // namespace QuickAck
