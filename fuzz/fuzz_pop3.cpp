// Feeds arbitrary server bytes to the POP3 dialogue, and to its reader and
// fetch plan alone, and runs the dialogue against a model server whose
// answers the bytes choose. Besides crashes and sanitizer findings it checks
// that how the bytes are cut into arrivals does not change what is framed or
// handed over, that no secret goes out in the clear where STLS was offered,
// and that what is held was handed over whole under its own unique-id.
#include "ModelServer.h"
#include "mail/Pop3Dialogue.h"
#include "mail/Pop3Sasl.h"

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
    check((s >= 0 && s <= 14 && s != 5));
    if (step.outcome == Pop3Dialogue::Outcome::Error || step.outcome == Pop3Dialogue::Outcome::Finished ||
        step.outcome == Pop3Dialogue::Outcome::TlsMissing)
        check(d.isOver());
    // Nothing secret leaves before TLS where TLS was offered or is required.
    bool secretSent =
        step.command.startsWith("USER ") || (s == Pop3Dialogue::StateAuthResponse && !step.command.isEmpty());
    for (const QByteArray& line : step.command.split('\n'))
        secretSent = secretSent || ModelServer::carriesSecret(line.trimmed());
    if (secretSent)
        check(d.isEncrypted() || (!d.stlsOffered() && !requiresTls));
    // A failure challenge is answered with 0x01 or an empty line (or "*" to PLAIN) and nothing else.
    if (s == Pop3Dialogue::StateAuthCancel && !step.command.isEmpty())
        check(step.command == Pop3Sasl::FailureAnswer || step.command == "\r\n" || step.command == "*\r\n");
    if (step.outcome == Pop3Dialogue::Outcome::StartTls)
        check(s == Pop3Dialogue::StateStls && step.command.isEmpty());
    // Pipelined commands come several at once, each a whole line, within the
    // window (a LIST and a fetch for each, and QUIT).
    if (!step.command.isEmpty())
        check(step.command.endsWith("\r\n") && step.command.count('\r') == step.command.count('\n') &&
              step.command.count('\n') <= 2 * Pop3FetchPlan::PipelineWindow + 1);
    if (step.rest > 0)
        check(step.outcome == Pop3Dialogue::Outcome::Message);
    if (step.outcome == Pop3Dialogue::Outcome::Message && !step.uniqueId.isEmpty())
        check(step.uniqueId != "held");
    // An answer past its bound hands over only its head, and nothing is kept.
    if (!step.note.isEmpty())
        check(step.outcome == Pop3Dialogue::Outcome::Error && step.text.size() <= 2048);
    if (step.outcome == Pop3Dialogue::Outcome::Error)
        check(d.bufferedBytes() == 0);
    // No unique-id is held after a protocol error (the answers may not have
    // been the ones asked for).
    if (step.outcome == Pop3Dialogue::Outcome::Error)
        check(d.heldIds().isEmpty());
    // A status line never holds more than its bound.
    if (d.state() != Pop3Dialogue::StateRetrieve)
        check(d.bufferedBytes() <= 2 * Pop3Reader::MaxLineBytes);
}

// Every held id was handed over with a whole message, in order; none after an error.
struct HeldCheck {
    QList<QByteArray> handed;
    bool failed = false;
    void take(const Pop3Dialogue& d, const Pop3Dialogue::Step& step) {
        if (step.outcome == Pop3Dialogue::Outcome::Message && !step.uniqueId.isEmpty())
            handed.append(step.uniqueId);
        failed = failed || step.outcome == Pop3Dialogue::Outcome::Error;
        check(failed ? d.heldIds().isEmpty() : d.heldIds() == handed);
    }
};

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
    d.start("user", "secret", Pop3Dialogue::Tls::IfOffered, QByteArrayList{QByteArray("held")});
    for (const char* answer : {"+OK ready\r\n", "+OK\r\nUIDL\r\nTOP\r\nPIPELINING\r\n.\r\n", "+OK\r\n",
                               "+OK\r\n", "+OK 20 100\r\n"})
        d.feed(QByteArrayView(answer));
    check(d.state() == Pop3Dialogue::StateUidl);
    std::vector<QByteArray> messages;
    HeldCheck held;
    const auto collect = [&messages, &held, &d](const Pop3Dialogue::Step& step) {
        held.take(d, step);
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

// The SASL exchange of a token from the answer to AUTH on, a line an arrival
// (as servers answer within AUTH) or a byte an arrival: the same commands,
// outcome, text and note either way.
struct SaslRun {
    QByteArray commands;
    QByteArray text;
    QString note;
    int state = 0;
    bool operator==(const SaslRun&) const = default;
};

SaslRun saslExchange(QByteArrayView rest, bool byteByByte) {
    Pop3Dialogue d;
    d.start("user", "token", Pop3Dialogue::Tls::Already, {}, Pop3Dialogue::Secret::BearerToken);
    for (const char* answer : {"+OK ready\r\n", "+OK\r\nSASL PLAIN OAUTHBEARER\r\n.\r\n"})
        d.feed(QByteArrayView(answer));
    check(d.state() == Pop3Dialogue::StateAuth);
    SaslRun run;
    for (qsizetype at = 0, n = 0; at < rest.size() && !d.isOver(); at += n) {
        const qsizetype lineEnd = rest.indexOf('\n', at);
        n = byteByByte ? 1 : (lineEnd < 0 ? rest.size() : lineEnd + 1) - at;
        const Pop3Dialogue::Step step = d.feed(rest.sliced(at, n));
        checkInvariants(d, step);
        run.commands += step.command;
        if (step.outcome != Pop3Dialogue::Outcome::None) {
            run.text = step.text;
            run.note = step.note;
        }
    }
    run.state = d.state();
    return run;
}

// Brings a dialogue to the point where it waits for the answer to RETR 1
// (no CAPA, UIDL refused, LIST refused).
Pop3Dialogue atRetrieve() {
    Pop3Dialogue d;
    d.start("user", "secret");
    for (const char* answer :
         {"+OK ready\r\n", "-ERR\r\n", "+OK\r\n", "+OK\r\n", "+OK 1 100\r\n", "-ERR\r\n", "-ERR\r\n"})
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

// The plan alone, told of answers by the input's bytes (LIST: +OK or -ERR by
// bit 1; fetch: odd whole, even "-ERR"): the window holds, messages are
// handed over in the mailbox's order, each once, held ones are left out only
// when the unique-ids are trusted, and a message refused by RETR is skipped.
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
        plan.askMore();
        check(plan.inFlight() <= window && plan.answersDue() <= 2 * plan.inFlight());
    };
    ask();
    std::vector<int> handed;
    std::vector<int> skipped;
    for (qsizetype i = 2; i < in.size() && plan.inFlight() > 0; ++i) {
        if (!plan.answering().listed) {
            const QByteArray n = QByteArray::number(plan.answering().number);
            check(plan.takeListAnswer("+OK " + n + " 10", in[i] & 2));
        } else if (in[i] & 1) {
            const Pop3FetchPlan::Fetch done = plan.answered();
            if (!done.discard) {
                check(handed.empty() || done.number > handed.back());
                check(!plan.uniqueIdsUsed() || !held.contains(done.uniqueId));
                handed.push_back(done.number);
            }
        } else {
            const int number = plan.answering().number;
            if (plan.refused() == Pop3FetchPlan::Refusal::Skipped)
                skipped.push_back(number);
        }
        ask();
    }
    if (plan.inFlight() > 0)
        return;
    // Every message came that was to come, but the skipped ones.
    std::vector<int> expected;
    for (int n = 1; n <= count; ++n)
        if ((!plan.uniqueIdsUsed() || (n != 2 && n != 5)) &&
            std::find(skipped.begin(), skipped.end(), n) == skipped.end())
            expected.push_back(n);
    check(handed == expected);
}

// The whole dialogue against the model server, its answers delivered as they
// are due, in arrivals of `chunk` bytes (0: all the server has sent so far).
struct ModelRun {
    QByteArray commands;
    QList<QByteArray> events; // outcome, text, unique-id and note of each step that has one
    QList<QByteArray> held;
    int skipped = 0;
    int state = 0;
};

// A message handed over is one of the mailbox's, whole, under its own
// unique-id, the answer the server gave last for it, within the bound its
// LIST size sets.
void checkHanded(const ModelServer& server, const Pop3Dialogue::Step& step) {
    const QByteArray& text = step.text;
    check(text.startsWith("Subject: "));
    const int k = text.mid(9, text.indexOf('\r') - 9).toInt();
    check(k >= 1 && k <= server.count() && text == server.message(k));
    check(step.uniqueId.isEmpty() || step.uniqueId == ModelServer::uniqueId(k));
    const ModelServer::Told told = server.told(k);
    check(told.wholeLast);
    check(text.size() <= (told.listed < 0 ? Pop3FetchPlan::UnannouncedMessageBound
                                          : 2 * told.listed + Pop3FetchPlan::MessageSlack));
}

ModelRun modelRun(QByteArrayView script, Pop3Dialogue::Tls tls, qsizetype chunk) {
    ModelServer server(script);
    Pop3Dialogue d;
    d.start("user", ModelServer::Secret, tls, QByteArrayList{ModelServer::uniqueId(2)},
            server.secretIsToken() ? Pop3Dialogue::Secret::BearerToken : Pop3Dialogue::Secret::Password);
    if (tls == Pop3Dialogue::Tls::Already)
        server.tlsStarted();
    server.greet();
    const bool requiresTls = tls == Pop3Dialogue::Tls::Required;
    // Answers to commands not yet sent are known as such when they come in
    // the arrival of the answer before them; once that command is sent they
    // cannot be told from its answer.
    // Without LIST n (refused) nothing tells a pipelined RETR's answer from
    // one given early.
    const auto strict = [&server, chunk] {
        return !server.answersEarly() || (chunk == 0 && !server.listWithheld());
    };
    ModelRun run;
    HeldCheck held;
    bool failed = false;
    const auto take = [&](const Pop3Dialogue::Step& step) {
        checkInvariants(d, step, requiresTls);
        held.take(d, step);
        failed = failed || step.outcome == Pop3Dialogue::Outcome::Error;
        // No byte of the secret in the clear where STLS was offered or is required.
        for (const QByteArray& line : step.command.split('\n'))
            if (ModelServer::carriesSecret(line.trimmed()))
                check(server.encrypted() || (!server.stlsOffered() && !requiresTls));
        run.commands += step.command;
        server.receive(step.command);
        if (step.outcome != Pop3Dialogue::Outcome::None)
            run.events << QByteArray(Pop3Dialogue::outcomeName(step.outcome)) << step.text << step.uniqueId
                       << step.note.toUtf8();
        if (step.outcome == Pop3Dialogue::Outcome::Message)
            if (strict())
                checkHanded(server, step);
    };
    QByteArray pending; // the arrival being fed, or its rest
    while (!d.isOver()) {
        if (pending.isEmpty()) {
            QByteArray& out = server.output();
            if (out.isEmpty())
                break;
            const qsizetype n = chunk == 0 ? out.size() : std::min(chunk, out.size());
            pending = out.first(n);
            out.remove(0, n);
        }
        const Pop3Dialogue::Step step = d.feed(pending);
        pending = step.rest > 0 ? pending.last(step.rest) : QByteArray();
        take(step);
        if (step.outcome == Pop3Dialogue::Outcome::StartTls) {
            check(pending.isEmpty() && server.output().isEmpty());
            server.tlsStarted();
            take(d.tlsStarted());
        }
    }
    run.held = d.heldIds();
    run.skipped = d.skippedCount();
    run.state = d.state();
    if (!failed && strict()) {
        // A held message was answered whole last, a skipped one never is
        // held, and the skipped ones are those the server refused.
        int refused = 0;
        for (int k = 1; k <= server.count(); ++k) {
            const ModelServer::Told told = server.told(k);
            refused += told.refusedLast ? 1 : 0;
            if (d.heldIds().contains(ModelServer::uniqueId(k)))
                check(told.wholeLast && !told.refusedLast);
        }
        if (d.isOver())
            check(d.skippedCount() == refused);
        // A held message is not asked for when the unique-ids are trusted.
        check(!d.uniqueIdsUsed() || !d.heldIds().contains(ModelServer::uniqueId(2)));
    }
    // What the check holds is freed with it.
    d.release();
    check(d.bufferedBytes() == 0);
    return run;
}

// Against a server that answers in order, how its answers are cut into
// arrivals changes nothing the dialogue says or holds.
void fuzzModel(QByteArrayView script, uchar flags, qsizetype chunk) {
    const Pop3Dialogue::Tls tls = flags % 3 == 0   ? Pop3Dialogue::Tls::IfOffered
                                  : flags % 3 == 1 ? Pop3Dialogue::Tls::Required
                                                   : Pop3Dialogue::Tls::Already;
    const ModelRun whole = modelRun(script, tls, 0);
    const ModelRun cut = modelRun(script, tls, chunk);
    const ModelRun bytes = modelRun(script, tls, 1);
    if (ModelServer(script).answersEarly())
        return;
    // Commands due in the step that ends in an error are not sent, and how
    // far the dialogue got before that step depends on the arrivals.
    for (const ModelRun* other : {&cut, &bytes}) {
        check(whole.events == other->events && whole.held == other->held && whole.skipped == other->skipped &&
              whole.state == other->state);
        const bool failed = whole.events.contains("Error");
        check(failed
                  ? other->commands.startsWith(whole.commands) || whole.commands.startsWith(other->commands)
                  : whole.commands == other->commands);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const size_t chunk = size_t(data[0]) % 64 + 1;
    const QByteArrayView rest(reinterpret_cast<const char*>(data) + 2, qsizetype(size - 2));

    // The whole dialogue from the greeting on, arrivals of a fixed size, in
    // each TLS setting; a handshake succeeds wherever one is asked for.
    const Pop3Dialogue::Secret secret =
        data[1] & 2 ? Pop3Dialogue::Secret::BearerToken : Pop3Dialogue::Secret::Password;
    for (const Pop3Dialogue::Tls tls :
         {Pop3Dialogue::Tls::IfOffered, Pop3Dialogue::Tls::Required, Pop3Dialogue::Tls::Already}) {
        Pop3Dialogue d;
        // "held" is taken already, as checkInvariants expects of every dialogue.
        d.start("user", ModelServer::Secret, tls, QByteArrayList{QByteArray("held")}, secret);
        const bool requiresTls = tls == Pop3Dialogue::Tls::Required;
        HeldCheck held;
        for (qsizetype at = 0; at < rest.size() && !d.isOver(); at += qsizetype(chunk)) {
            const Pop3Dialogue::Step step =
                d.feed(rest.sliced(at, std::min(qsizetype(chunk), rest.size() - at)));
            checkInvariants(d, step, requiresTls);
            held.take(d, step);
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

    // UIDL and pipelined answers: bytes of answers not yet asked for end the
    // check in one big arrival and are answers in small ones, so what comes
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
    fuzzModel(rest, data[1], qsizetype(chunk));

    check(saslExchange(rest, false) == saslExchange(rest, true));
    check(Pop3Sasl::challengeStatus(rest).size() <= 400);
    return 0;
}
