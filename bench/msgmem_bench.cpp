// Heap bytes a CMessages holds per byte of message text, for 1000 messages of
// 100 KiB each, after the texts they were parsed from are gone.
#include "ProcStatus.h"
#include "message/CMessages.h"
#include "parse_generate.h"

#include <cstdio>
#include <malloc.h>

namespace {

size_t heapInUse() {
    const struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
}

} // namespace

int main() {
    constexpr int count = 1000;
    constexpr qsizetype size = 100 * 1024;

    const size_t heapBefore = heapInUse();
    const long rssBefore = statusKiB("VmRSS:");
    CMessages messages;
    qsizetype textBytes = 0;
    for (int i = 0; i < count; ++i) {
        auto m = std::make_shared<CMessage>();
        {
            const QByteArray text = generateMessage(size, i);
            m->CreateFromText(text);
            textBytes += text.size();
        }
        messages.Add(m, m->MessageID());
    }
    const size_t heapAfter = heapInUse();
    const long rssAfter = statusKiB("VmRSS:");

    const double held = double(heapAfter - heapBefore);
    std::printf("messages: %d x %lld bytes = %lld bytes of text\n", count, static_cast<long long>(size),
                static_cast<long long>(textBytes));
    std::printf("heap held: %.0f bytes, %.3f bytes per byte of message\n", held, held / double(textBytes));
    std::printf("RSS delta: %ld KiB, %.3f bytes per byte of message\n", rssAfter - rssBefore,
                double(rssAfter - rssBefore) * 1024.0 / double(textBytes));
    // Reading the parts back must not add to what is held.
    qsizetype check = 0;
    for (const CMessages::Ptr& m : messages)
        check += m->MessageBody().size() + m->Headers().size() + 4;
    std::printf("parts add up: %s\n", check == textBytes ? "yes" : "no");
    return check == textBytes ? 0 : 1;
}
