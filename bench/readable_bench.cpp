// 1. ReadableMessage::contentOf on MIME messages of 1 KiB, 100 KiB and 10 MiB
//    (a short text part and a base64 attachment) against a memcpy of the same
//    bytes: medians.
// 2. The pane in its decoded view with a 100 MiB message (a base64 attachment,
//    then a quoted-printable text): time until the text shows, and the longest
//    gap between ticks of a 10 ms timer meanwhile (how long the window was held).
//
//   readable_bench            (QT_QPA_PLATFORM=offscreen)
#include "StallMeter.h"
#include "message/CMessages.h"
#include "readable/ReadableMessage.h"
#include "ui/BodyLoader.h"
#include "ui/ReadablePane.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Stops short of the blank line that ends a header block: each builder adds its own Content-Type
// lines and then closes the block itself.
const QByteArray kHead = "Message-ID: <bench@example.org>\r\n"
                         "From: =?UTF-8?Q?J=C3=B6rg?= <j@example.org>\r\n"
                         "Subject: =?UTF-8?B?QmVuY2ggbWVzc2FnZQ==?=\r\n"
                         "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\n"
                         "MIME-Version: 1.0\r\n";

// A multipart/mixed message of about `bytes`: a short text and a base64 attachment.
QByteArray withAttachment(qsizetype bytes) {
    // The body starts with one short text part, so nearly all the remaining bytes belong to the
    // attachment.
    QByteArray m = kHead +
                   "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                   "--b\r\nContent-Type: text/plain; charset=utf-8\r\n"
                   "Content-Transfer-Encoding: quoted-printable\r\n\r\nSee the attached file, caf=C3=A9.\r\n"
                   "--b\r\nContent-Type: application/octet-stream\r\n"
                   "Content-Disposition: attachment; filename=\"data.bin\"\r\n"
                   "Content-Transfer-Encoding: base64\r\n\r\n";
    // 57 bytes encode to 57 / 3 * 4 = 76 base64 characters; with CR LF each line adds 78 bytes.
    const QByteArray line = QByteArray(57, '\x5a').toBase64() + "\r\n";
    m.reserve(bytes + 200);
    // The 8 leaves room for the 7-byte closing boundary, so a message that gets any attachment
    // lines ends just below `bytes`, at most one line short.
    while (m.size() + line.size() + 8 < bytes)
        m += line;
    return m + "--b--\r\n";
}

// The counterpart of withAttachment: a single part that is all text, with two escapes in each
// line, so the whole body has to be decoded and shown.
QByteArray withText(qsizetype bytes) {
    QByteArray m = kHead + "Content-Type: text/plain; charset=utf-8\r\n"
                           "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
    const QByteArray line = "Line of text with an accent: caf=C3=A9, and some more words to fill it up.\r\n";
    m.reserve(bytes + 200);
    while (m.size() + line.size() < bytes)
        m += line;
    return m;
}

// Needs at least one run, since the middle element is read without a check. With an odd count,
// such as 201, index 100 is the true middle, and a few slow runs do not move it.
template <class F> double medianMs(int runs, F&& f) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        f();
        t.push_back(clock.nsecsElapsed() / 1e6);
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

void decodeAgainstMemcpy() {
    std::printf("%-10s %14s %12s %8s %14s\n", "message", "readable ms", "memcpy ms", "ratio",
                "MB/s readable");
    for (const auto& [label, bytes, runs] :
         {std::tuple{"1 KiB", qsizetype(1024), 201}, std::tuple{"100 KiB", qsizetype(100 * 1024), 51},
          std::tuple{"10 MiB", qsizetype(10 * 1024 * 1024), 7}}) {
        CMessage m;
        // Parsing happens once, outside the timed calls, so the first figure covers contentOf
        // alone.
        m.CreateFromText(withAttachment(bytes));
        // Collects something from both timed loops, so that their work has a visible use and
        // cannot be optimised away.
        qint64 seen = 0;
        const double readable =
            medianMs(runs, [&] { seen += ReadableMessage::contentOf(m).attachments.size(); });
        // The vector fills itself with zeros, so its memory is already touched before the first
        // timed copy.
        std::vector<char> target(size_t(m.Size()));
        const double copy = medianMs(runs, [&] {
            std::memcpy(target.data(), m.MessageText().constData(), target.size());
            seen += target[target.size() / 2];
        });
        // Megabytes here are 10^6 bytes: 10 MiB is about 10.5 MB, so 20 ms would print about 524
        // MB/s. The lower limit on the copy time keeps the ratio from dividing by zero.
        std::printf("%-10s %14.3f %12.4f %8.0f %14.0f\n", label, readable, copy,
                    readable / std::max(copy, 1e-6), m.Size() / 1e6 / (readable / 1e3));
        if (seen == 0)
            std::printf("(nothing decoded)\n");
    }
}

void paneStall(QApplication& app, const char* label, const QByteArray& text) {
    auto m = std::make_shared<CMessage>();
    m->CreateFromText(text);

    QPlainTextEdit pane;
    pane.setReadOnly(true);
    pane.resize(369, 145);
    pane.show();
    auto* readable = new ReadablePane(&pane);
    // The decoded view is chosen and the first events are handled before the clock starts, so
    // neither counts towards the message's figures.
    readable->decodedAction()->setChecked(true);
    app.processEvents();

    StallMeter meter;
    qint64 shown = -1;
    meter.start();
    readable->show(m);
    // Ticks by hand as soon as show() returns, before the event loop can run, so that the time
    // spent inside that call is marked off on its own.
    meter.tick();
    // Runs until decoding and loading have both ended. `shown` takes the time of the first pass
    // that finds decoding over, while the loader may still be busy: decoding done at 400 ms and
    // loading at 900 ms give 400 and 900. It stays -1 if neither is busy after show().
    while (readable->isDecoding() || readable->loader()->isLoading()) {
        app.processEvents(QEventLoop::WaitForMoreEvents);
        if (shown < 0 && !readable->isDecoding())
            shown = meter.elapsed();
    }
    const qint64 all = meter.elapsed();
    meter.stop();
    const qint64 longest = meter.longest();
    // A gap of exactly 100 ms still meets the goal. A MISS is only printed; the exit status stays
    // 0.
    std::printf("%-24s %12lld %12lld %16lld %12s\n", label, shown, all, longest,
                longest <= 100 ? "met" : "MISS");
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    decodeAgainstMemcpy();
    std::printf("\n%-24s %12s %12s %16s %12s\n", "100 MiB, decoded view", "decoded ms", "all in ms",
                "longest gap ms", "goal 100 ms");
    paneStall(app, "base64 attachment", withAttachment(100 * 1024 * 1024));
    paneStall(app, "quoted-printable text", withText(100 * 1024 * 1024));
    return 0;
}
