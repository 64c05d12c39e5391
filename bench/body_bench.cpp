// A click on a row whose message has a large body: time until the first text
// shows, time until all of it is in, and the longest gap between ticks of a
// 10 ms timer meanwhile (how long the window was held up at worst).
//
//   body_bench [MiB ...]        (QT_QPA_PLATFORM=offscreen)
#include "StallMeter.h"
#include "message/CMessages.h"
#include "ui/BodyLoader.h"
#include "ui/MessageListView.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QList<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes << QByteArray(argv[i]).toInt();
    if (sizes.isEmpty())
        sizes = {1, 10, 100};

    std::printf("%-8s %14s %14s %16s %12s\n", "body", "first text ms", "all in ms", "longest gap ms",
                "goal 100 ms");
    for (int mib : sizes) {
        QByteArray text = "Message-ID: <big@bench>\r\nSubject: big\r\n\r\n";
        const QByteArray line = QByteArray(76, 'x') + "\r\n";
        text.reserve(qsizetype(mib) * 1024 * 1024 + 100);
        while (text.size() < qsizetype(mib) * 1024 * 1024)
            text += line;
        CMessages messages;
        auto m = std::make_shared<CMessage>();
        m->CreateFromText(text);
        messages.Add(m, m->MessageID());

        QWidget window;
        QTreeWidget list(&window);
        QPlainTextEdit pane(&window);
        pane.setReadOnly(true);
        pane.setGeometry(8, 112, 369, 145);
        MessageListView::setUp(&list);
        MessageListView::fill(&list, messages);
        window.resize(387, 315);
        window.show();
        app.processEvents();

        StallMeter meter;
        meter.start();
        MessageListView::showBody(list.topLevelItem(0), messages, &pane);
        meter.tick();
        const qint64 first = meter.elapsed();
        while (BodyLoader::of(&pane)->isLoading())
            app.processEvents(QEventLoop::WaitForMoreEvents);
        const qint64 all = meter.elapsed();
        meter.stop();
        const qint64 longest = meter.longest();
        std::printf("%4d MiB %14lld %14lld %16lld %12s\n", mib, first, all, longest,
                    longest <= 100 ? "met" : "MISS");
    }
    return 0;
}
