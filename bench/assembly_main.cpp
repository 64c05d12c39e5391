// Receive assembly: a 100 MiB message fed to the POP3 dialogue in 4 KiB
// pieces, against a plain memcpy of the same bytes into fresh memory.
#include "mail/Pop3Dialogue.h"

#include <QByteArray>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// 100 << 20 is 104857600, the size that the scripted STAT and LIST answers in assemblySeconds
// spell out, so change them together.
constexpr qsizetype kMessageBytes = qsizetype(100) << 20;
constexpr qsizetype kPiece = 4096;
constexpr int kRounds = 5;

// Mail-like text: 76-character lines, now and then one that the server stuffed.
QByteArray makeWire() {
    QByteArray wire;
    // The loop below overshoots by at most 79 bytes and the end marker adds 3, so the spare 4096
    // bytes rule out a reallocation.
    wire.reserve(kMessageBytes + 4096);
    wire += "+OK message follows\r\n";
    wire += "Subject: big\r\nMessage-ID: <big@bench>\r\n\r\n";
    QByteArray line(76, 'a');
    qsizetype n = 0;
    while (wire.size() < kMessageBytes) {
        for (qsizetype i = 0; i < line.size(); ++i)
            line[i] = char('a' + (n + i) % 26);
        if (n % 50 == 0)
            wire += "..";
        wire += line;
        wire += "\r\n";
        ++n;
    }
    wire += ".\r\n";
    return wire;
}

// Returns the best of kRounds copies. With fresh set, each round copies into a newly allocated
// block and the clock also pays for the first touch of its pages; otherwise one block, already
// written by memset, serves all rounds.
double memcpySeconds(const QByteArray& wire, bool fresh) {
    const size_t size = size_t(wire.size());
    char* warm = fresh ? nullptr : static_cast<char*>(std::malloc(size));
    if (warm)
        std::memset(warm, 0, size);
    double best = std::numeric_limits<double>::max();
    for (int round = 0; round < kRounds; ++round) {
        char* target = fresh ? static_cast<char*>(std::malloc(size)) : warm;
        QElapsedTimer clock;
        clock.start();
        std::memcpy(target, wire.constData(), size);
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        // Keep the copy observable so that it is not optimised away.
        if (target[size / 2] == '\x01')
            std::puts("");
        best = std::min(best, seconds);
        if (fresh)
            std::free(target);
    }
    // In the fresh case this is null, which free accepts.
    std::free(warm);
    return best;
}

// Each round logs a new dialogue in with canned answers before the clock starts, so the time
// covers just the feeding of the wire. Any failure ends the process with status 1.
double assemblySeconds(const QByteArray& wire, qsizetype* messageSize) {
    double best = std::numeric_limits<double>::max();
    for (int round = 0; round < kRounds; ++round) {
        Pop3Dialogue dialogue;
        dialogue.start("u", "p");
        // Greeting, CAPA refused, USER, PASS, STAT, UIDL refused, LIST 1: RETR 1 is next.
        for (const char* answer : {"+OK ready\r\n", "-ERR\r\n", "+OK\r\n", "+OK\r\n", "+OK 1 104857600\r\n",
                                   "-ERR\r\n", "+OK 1 104857600\r\n"})
            dialogue.feed(answer);
        if (dialogue.state() != Pop3Dialogue::StateRetrieve) {
            std::fprintf(stderr, "assembly: the dialogue did not reach RETR\n");
            std::exit(1);
        }
        QElapsedTimer clock;
        clock.start();
        Pop3Dialogue::Step step;
        // The wire runs 3 to 82 bytes past 100 MiB, which makes 25600 full pieces and a short last
        // one, hence the min. The view is sliced without copying, so the bench adds no copy of its
        // own.
        for (qsizetype at = 0; at < wire.size() && step.outcome == Pop3Dialogue::Outcome::None; at += kPiece)
            step = dialogue.feed(QByteArrayView(wire).sliced(at, std::min(kPiece, wire.size() - at)));
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        // Still None here means that the whole wire went in without completing a message.
        if (step.outcome != Pop3Dialogue::Outcome::Message) {
            std::fprintf(stderr, "assembly: the message did not complete\n");
            std::exit(1);
        }
        *messageSize = step.text.size();
        best = std::min(best, seconds);
    }
    return best;
}

} // namespace

int main() {
    const QByteArray wire = makeWire();
    qsizetype messageSize = 0;
    const double fresh = memcpySeconds(wire, true);
    const double warm = memcpySeconds(wire, false);
    const double assembly = assemblySeconds(wire, &messageSize);
    // The goal is judged against fresh memory; a miss is printed but leaves the exit status at 0.
    const double ratio = assembly / fresh;
    std::printf(
        "receive assembly: %.1f MiB on the wire, %.1f MiB handed over, %lld-byte pieces, best of %d\n",
        double(wire.size()) / (1 << 20), double(messageSize) / (1 << 20), static_cast<long long>(kPiece),
        kRounds);
    std::printf("  memcpy into fresh memory: %8.2f ms\n", fresh * 1e3);
    std::printf("  memcpy into warm memory:  %8.2f ms\n", warm * 1e3);
    std::printf("  dialogue assembly:        %8.2f ms\n", assembly * 1e3);
    std::printf("  ratio assembly / memcpy (fresh): %.2f (goal <= 3.00: %s)\n", ratio,
                ratio <= 3.0 ? "met" : "MISSED");
    std::printf("  ratio assembly / memcpy (warm):  %.2f\n", assembly / warm);
    return 0;
}
