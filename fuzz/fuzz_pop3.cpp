// Feeds arbitrary server bytes to the POP3 dialogue, and to its reader and
// fetch plan alone. Besides crashes and sanitizer findings it checks that how
// the bytes are cut into arrivals does not change what is framed or handed over.
#include "mail/Pop3Dialogue.h"

#include <QSet>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

void checkInvariants(const Pop3Dialogue& d, const Pop3Dialogue::Step& step, bool requiresTls = false) {
    const int s = d.state();
    check(s == 0 || s == 1 || s == 2 || s == 3 || s == 4 || s == 6 || s == 7 || s == 8 || s == 9 || s == 10);
    if (step.outcome == Pop3Dialogue::Outcome::Error || step.outcome == Pop3Dialogue::Outcome::Finished ||
        step.outcome == Pop3Dialogue::Outcome::TlsMissing)
        check(d.isOver());
    // Nothing secret leaves before TLS where TLS was offered or is required.
    if (step.command.startsWith("PASS ") || step.command.startsWith("USER "))
        check(d.isEncrypted() || (!d.stlsOffered() && !requiresTls));
    if (step.outcome == Pop3Dialogue::Outcome::StartTls)
        check(s == Pop3Dialogue::StateStls && step.command.isEmpty());
    // Pipelined commands come several at once, each a whole line, within the window (and QUIT).
    if (!step.command.isEmpty())
        check(step.command.endsWith("\r\n") && step.command.count('\r') == step.command.count('\n') &&
              step.command.count('\n') <= Pop3Dialogue::PipelineWindow + 1);
    if (step.rest > 0)
        check(step.outcome == Pop3Dialogue::Outcome::Message);
    if (step.outcome == Pop3Dialogue::Outcome::Message && !step.uniqueId.isEmpty())
        check(step.uniqueId != "held");
    // An answer past its bound hands over only its head, and nothing is kept.
    if (!step.note.isEmpty())
        check(step.outcome == Pop3Dialogue::Outcome::Error && step.text.size() <= 2048);
    if (step.outcome == Pop3Dialogue::Outcome::Error)
        check(d.bufferedBytes() == 0);
    // A status line never holds more than its bound.
    if (d.state() != Pop3Dialogue::StateRetrieve)
        check(d.bufferedBytes() <= 2 * Pop3Dialogue::MaxLineBytes);
}

// Feeds one arrival as the session does: the rest of a pipelined arrival again.
template <typename OnStep> void feedArrival(Pop3Dialogue& d, QByteArrayView arrival, OnStep onStep) {
    for (;;) {
        const Pop3Dialogue::Step step = d.feed(arrival);
        checkInvariants(d, step);
        check(step.rest >= 0 && step.rest < arrival.size() + 1);
        onStep(step);
        if (step.rest == 0 || d.isOver())
            return;
        arrival = arrival.last(step.rest);
    }
}

// A dialogue at the answer to UIDL of a mailbox of 20 that offers TOP and
// PIPELINING; one unique-id is held already. The input is the server's
// answers from there on, in arrivals of `chunk` bytes (0: all at once).
std::vector<QByteArray> pipelinedMessages(QByteArrayView rest, qsizetype chunk) {
    Pop3Dialogue d;
    d.start("user", "secret", Pop3Dialogue::Tls::IfOffered, {QByteArray("held")});
    for (const char* answer : {"+OK ready\r\n", "+OK\r\nUIDL\r\nTOP\r\nPIPELINING\r\n.\r\n", "+OK\r\n",
                               "+OK\r\n", "+OK 20 100\r\n"})
        d.feed(QByteArrayView(answer));
    check(d.state() == Pop3Dialogue::StateUidl);
    std::vector<QByteArray> messages;
    const auto collect = [&messages](const Pop3Dialogue::Step& step) {
        if (step.outcome == Pop3Dialogue::Outcome::Message)
            messages.push_back(step.text);
    };
    if (chunk == 0) {
        feedArrival(d, rest, collect);
        return messages;
    }
    for (qsizetype at = 0; at < rest.size() && !d.isOver(); at += chunk)
        feedArrival(d, rest.sliced(at, std::min(chunk, rest.size() - at)), collect);
    return messages;
}

// Brings a dialogue to the point where it waits for the answer to RETR 1
// (no CAPA, UIDL refused).
Pop3Dialogue atRetrieve() {
    Pop3Dialogue d;
    d.start("user", "secret");
    for (const char* answer :
         {"+OK ready\r\n", "-ERR\r\n", "+OK\r\n", "+OK\r\n", "+OK 1 100\r\n", "-ERR\r\n"})
        d.feed(QByteArrayView(answer));
    check(d.state() == Pop3Dialogue::StateRetrieve);
    return d;
}

// The first message handed over while the pieces are fed in turn.
std::optional<QByteArray> firstMessage(Pop3Dialogue& d, QByteArrayView data, size_t cut) {
    for (QByteArrayView piece : {data.first(qsizetype(cut)), data.sliced(qsizetype(cut))}) {
        if (piece.isEmpty())
            continue;
        const Pop3Dialogue::Step step = d.feed(piece);
        checkInvariants(d, step);
        if (step.outcome == Pop3Dialogue::Outcome::Message)
            return step.text;
        if (d.isOver())
            return std::nullopt;
    }
    return std::nullopt;
}

// The reader alone: answers framed one after another (a status line, and
// after a "+" one the text up to "."), in arrivals of `chunk` bytes (0: all
// at once), up to a cut. What is framed and where it is cut must not depend
// on the arrivals.
struct Framed {
    std::vector<QByteArray> pieces; // status lines and texts, in order
    Pop3Reader::Cut cut = Pop3Reader::Cut::None;
    QByteArray head;
};

Framed frame(QByteArrayView input, qsizetype chunk, qsizetype bound) {
    Pop3Reader reader;
    Framed framed;
    bool inText = false;
    for (qsizetype at = 0; at < input.size();) {
        const qsizetype n = chunk == 0 ? input.size() : std::min(chunk, input.size() - at);
        QByteArrayView piece = input.sliced(at, n);
        at += n;
        while (!piece.isEmpty()) {
            if (!inText) {
                QByteArrayView line;
                Pop3Reader::Line kind = Pop3Reader::Line::Text;
                if (!reader.readLine(&piece, &line, &kind))
                    break;
                check(kind == Pop3Reader::Line::Status && line.endsWith("\r\n") &&
                      line.size() <= Pop3Reader::MaxLineBytes);
                framed.pieces.push_back(line.toByteArray());
                inText = line.startsWith('+');
                if (!inText)
                    reader.startAnswer();
                continue;
            }
            if (!reader.readText(&piece, bound))
                break;
            check(reader.atStatusLine());
            framed.pieces.push_back(reader.takeText());
            inText = false;
        }
        if (reader.cut() != Pop3Reader::Cut::None) {
            framed.cut = reader.cut();
            framed.head = reader.takeCutHead();
            check(reader.bufferedBytes() == 0);
            return framed;
        }
        // What was not framed is held, not dropped.
        check(piece.isEmpty());
    }
    return framed;
}

void checkSameFraming(const Framed& a, const Framed& b) {
    check(a.pieces == b.pieces && a.cut == b.cut && a.head == b.head);
}

// The plan alone, told of answers by the input's bytes (odd: whole, even:
// "-ERR"): the window holds, messages are handed over in the mailbox's order,
// each once, and held ones are left out only when the unique-ids are trusted.
void fuzzPlan(QByteArrayView in) {
    if (in.size() < 2)
        return;
    const int count = int(uchar(in[0]) % 40);
    const uchar flags = uchar(in[1]);
    const QSet<QByteArray> held{"u2", "u5"};
    Pop3FetchPlan plan;
    plan.start(held);
    check(plan.takeStat("+OK " + QByteArray::number(count) + " 100\r\n"));
    for (int n = 1; n <= count; ++n)
        if (!(flags & 4) || n % 3 != 0)
            plan.takeUniqueIdLine(QByteArray::number(n) + " u" + QByteArray::number(n));
    if (flags & 16)
        plan.takeUniqueIdLine("0 bad");
    plan.begin(flags & 8, flags & 1, flags & 2);
    const size_t window = flags & 1 ? size_t(Pop3FetchPlan::PipelineWindow) : 1;
    const auto ask = [&plan, window]() {
        const size_t before = plan.inFlight();
        const QByteArray commands = plan.askMore();
        check(plan.inFlight() <= window && size_t(commands.count('\n')) == plan.inFlight() - before);
    };
    ask();
    std::vector<int> handed;
    bool ended = false;
    for (qsizetype i = 2; i < in.size() && plan.inFlight() > 0 && !ended; ++i) {
        if (in[i] & 1) {
            const Pop3FetchPlan::Fetch done = plan.answered();
            if (!done.discard) {
                check(handed.empty() || done.number > handed.back());
                check(!plan.uniqueIdsUsed() || !held.contains(done.uniqueId));
                handed.push_back(done.number);
            }
        } else if (!plan.refused()) {
            ended = true;
            break;
        }
        ask();
    }
    if (ended || plan.inFlight() > 0)
        return;
    // Every message came that was to come.
    std::vector<int> expected;
    for (int n = 1; n <= count; ++n)
        if (!plan.uniqueIdsUsed() || (n != 2 && n != 5))
            expected.push_back(n);
    check(handed == expected);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const size_t chunk = size_t(data[0]) % 64 + 1;
    const QByteArrayView rest(reinterpret_cast<const char*>(data) + 2, qsizetype(size - 2));

    // The whole dialogue from the greeting on, arrivals of a fixed size, in
    // each TLS setting; a handshake succeeds wherever one is asked for.
    for (const Pop3Dialogue::Tls tls :
         {Pop3Dialogue::Tls::IfOffered, Pop3Dialogue::Tls::Required, Pop3Dialogue::Tls::Already}) {
        Pop3Dialogue d;
        d.start("user", "secret", tls);
        const bool requiresTls = tls == Pop3Dialogue::Tls::Required;
        for (qsizetype at = 0; at < rest.size() && !d.isOver(); at += qsizetype(chunk)) {
            const Pop3Dialogue::Step step =
                d.feed(rest.sliced(at, std::min(qsizetype(chunk), rest.size() - at)));
            checkInvariants(d, step, requiresTls);
            if (step.outcome == Pop3Dialogue::Outcome::StartTls) {
                const Pop3Dialogue::Step next = d.tlsStarted();
                check(next.command == "CAPA\r\n" && d.isEncrypted());
                checkInvariants(d, next, requiresTls);
            }
        }
    }

    // One message transfer, whole and cut in two at a chosen place.
    const size_t cut = rest.isEmpty() ? 0 : (size_t(data[1]) * 7919u) % (size_t(rest.size()) + 1);
    Pop3Dialogue whole = atRetrieve();
    Pop3Dialogue split = atRetrieve();
    const std::optional<QByteArray> a = firstMessage(whole, rest, 0);
    const std::optional<QByteArray> b = firstMessage(split, rest, cut);
    check(a.has_value() == b.has_value());
    if (a)
        check(*a == *b);

    // UIDL and pipelined answers: bytes of answers not yet asked for are
    // dropped from one big arrival and used from small ones, so what comes
    // out whole is where the small arrivals begin.
    const std::vector<QByteArray> all = pipelinedMessages(rest, 0);
    const std::vector<QByteArray> cutUp = pipelinedMessages(rest, qsizetype(chunk));
    check(all.size() <= cutUp.size());
    for (size_t i = 0; i < all.size(); ++i)
        check(all[i] == cutUp[i]);

    // The reader alone: whole, in chunks and byte by byte; now and then a
    // bound small enough that texts are cut too (never below the head kept of
    // a cut, as no real bound is).
    const qsizetype bound =
        data[1] & 1 ? 1024 + qsizetype(data[1]) * 16 : Pop3FetchPlan::UnannouncedMessageBound;
    const Framed framed = frame(rest, 0, bound);
    checkSameFraming(framed, frame(rest, qsizetype(chunk), bound));
    checkSameFraming(framed, frame(rest, 1, bound));

    fuzzPlan(rest);
    return 0;
}
