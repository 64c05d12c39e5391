// A list row whose Subject is 50 MiB long: the time to repaint the list (the
// median of 21 repaints) and the heap the message and its row hold, against
// the message's own bytes.
#include "message/CMessages.h"
#include "ui/MessageListPresenter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTableView>

#include <algorithm>
#include <cstdio>
#include <malloc.h>
#include <vector>

namespace {

// Adds the bytes in use within malloc's arenas to those in blocks mapped on their own; by default
// glibc maps a block of 50 MiB separately, so the first figure alone would miss the subject.
size_t heapInUse() {
    const struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
}

} // namespace

int main(int argc, char** argv) {
    // Must precede the QApplication, which picks its platform plugin as it is constructed; a
    // platform already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QWidget window;
    QTableView list(&window);
    QPlainTextEdit pane(&window);
    MessageListPresenter view(&list, &pane);
    list.setGeometry(0, 0, 400, 200);
    window.resize(400, 300);
    window.show();
    QCoreApplication::processEvents();

    // Taken once the window has been shown and its pending events handled, so that their
    // allocations stay out of the difference.
    const size_t before = heapInUse();
    CMessages messages;
    qsizetype bytes = 0;
    {
        // The scope ends this reference to the text before the heap is read, leaving only what the
        // message and its row keep.
        const QByteArray text =
            "From: Sender <s@example.org>\r\nSubject: " + QByteArray(50 * 1024 * 1024, 'x') +
            "\r\nMessage-ID: <long@example.org>\r\n\r\nbody\r\n";
        bytes = text.size();
        auto m = std::make_shared<CMessage>();
        m->CreateFromText(text);
        messages.Add(m, m->MessageID());
    }
    view.fill(messages);
    // Painting once before the reading counts whatever the first paint allocates and keeps that
    // paint out of the timings.
    list.viewport()->repaint();
    const size_t held = heapInUse() - before;

    std::vector<double> ms;
    for (int i = 0; i < 21; ++i) {
        QElapsedTimer t;
        t.start();
        // repaint() paints before it returns, whereas update() would only queue the work outside
        // the timed span.
        list.viewport()->repaint();
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    // Of 21 sorted times this is index 10, with ten on either side, so a few slow outliers don't
    // shift it.
    const double median = ms[ms.size() / 2];
    std::printf("50 MiB subject: repaint median ms: %.2f (goal < 16): %s\n", median,
                median < 16 ? "met" : "MISS");
    std::printf("50 MiB subject: heap held %.1f MB for %.1f MB of message, %.2f x (goal <= 2): %s\n",
                held / 1e6, double(bytes) / 1e6, double(held) / double(bytes),
                held <= size_t(2 * bytes) ? "met" : "MISS");
    return 0;
}
