// Throughput of CMessage::CreateFromText against a plain memcpy of the same
// bytes, measured in the same run. The parser reads only the header block and
// shares the body with the text, so on large messages it does far less work
// than a copy: the ratio grows with the size.
#include "message/CMessage.h"
#include "parse_generate.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

template <typename F> double bestSeconds(int repeats, F&& run) {
    double best = 1e30;
    for (int i = 0; i < repeats; ++i) {
        const auto t0 = Clock::now();
        run();
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        best = std::min(best, s);
    }
    return best;
}

} // namespace

int main() {
    struct Case {
        const char* name;
        qsizetype size;
        int batch; // messages per timed run, so that small sizes are not lost in clock noise
        int repeats;
    };
    const Case cases[] = {
        {"1 KiB", 1024, 20000, 7},
        {"100 KiB", 100 * 1024, 400, 7},
        {"10 MiB", 10 * 1024 * 1024, 4, 7},
        {"100 MiB", 100 * 1024 * 1024, 1, 5},
    };
    std::printf("%-8s %14s %14s %8s\n", "size", "parse MiB/s", "memcpy MiB/s", "ratio");
    for (const Case& c : cases) {
        const QByteArray text = generateMessage(c.size, 1);
        // glibc's memcpy slows down badly on some CPUs when the destination is
        // misaligned; a 64-byte aligned, already touched target is its best case.
        const size_t bytes = static_cast<size_t>(c.size);
        std::unique_ptr<char, decltype(&std::free)> target(
            static_cast<char*>(std::aligned_alloc(64, (bytes + 63) / 64 * 64)), &std::free);
        std::memset(target.get(), 0, bytes);
        volatile char sink = 0;

        std::vector<CMessage> messages(static_cast<size_t>(c.batch));
        const double parse = bestSeconds(c.repeats, [&] {
            for (CMessage& m : messages)
                m.CreateFromText(text);
        });
        sink = sink + messages.back().Subject().size();
        messages.clear();
        messages.shrink_to_fit();

        const double copy = bestSeconds(c.repeats, [&] {
            for (int i = 0; i < c.batch; ++i) {
                std::memcpy(target.get(), text.constData(), bytes);
                sink = sink + target.get()[static_cast<size_t>(i) % bytes];
            }
        });
        const double mib = double(c.size) * c.batch / (1024.0 * 1024.0);
        std::printf("%-8s %14.0f %14.0f %8.2f\n", c.name, mib / parse, mib / copy, copy / parse);
    }

    // Linear in the header block: the time per line must stay flat as the
    // count of header lines grows tenfold.
    std::printf("\n%-14s %10s %10s\n", "header lines", "ms", "ns/line");
    for (int lines : {10000, 100000, 1000000}) {
        QByteArray text;
        for (int i = 0; i < lines; ++i)
            text += (i % 3 == 0   ? "Received: from hop"
                     : i % 3 == 1 ? "\tby relay"
                                  : "X-Trace: t") +
                    QByteArray::number(i) + "\r\n";
        text += "\r\nbody\r\n";
        CMessage m;
        const double s = bestSeconds(3, [&] { m.CreateFromText(text); });
        std::printf("%-14d %10.2f %10.1f\n", lines, s * 1e3, s * 1e9 / lines);
    }
    return 0;
}
