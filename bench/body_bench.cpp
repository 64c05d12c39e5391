// A click on a row whose message body is large or oddly shaped: time until the
// first screen is painted, the longest gap between ticks of a 10 ms timer while
// the body goes in (how long the window was held up at worst), the time until
// all of it is in, and how long a click on a small message then takes (the
// large body has to go). Three ways of filling the pane are compared:
//   loader   the program's BodyLoader
//   slices   256 KiB slices into one paragraph per line, each slice ending
//            after a line end or before a character (the loader it replaced)
//   whole    one setPlainText of the whole body
// A way that is still busy after the time cap is stopped and shown as ">cap".
//
//   body_bench [way ...]        (QT_QPA_PLATFORM=offscreen; default: all three)
#include "message/CMessages.h"
#include "ui/BodyLoader.h"
#include "ui/MessageListPresenter.h"
#include "ui/ReadablePane.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTextCursor>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

constexpr qint64 kCapMs = 20000;

struct Shape {
    const char* name;
    std::function<QByteArray()> body;
    bool oneLine; // one setPlainText of a line this long runs for many minutes
};

QByteArray repeatedTo(const QByteArray& unit, qsizetype size) {
    return unit.repeated(size / unit.size());
}

const Shape kShapes[] = {
    {"256 KiB one line", [] { return repeatedTo("QUJDREVGR0hJSktMTU5PUFFSU1RVVldY", 256 << 10) + "\r\n"; },
     false},
    {"4 MiB one line", [] { return repeatedTo("QUJDREVGR0hJSktMTU5PUFFSU1RVVldY", 4 << 20) + "\r\n"; }, true},
    {"8 MiB of 0xBF", [] { return QByteArray(8 << 20, '\xbf'); }, true},
    {"8 MiB bare CRs", [] { return QByteArray(8 << 20, '\r'); }, false},
    {"8 MiB of NULs", [] { return QByteArray(8 << 20, '\0'); }, true},
    {"100 MiB lines", [] { return repeatedTo(QByteArray(76, 'x') + "\r\n", 100 << 20); }, false},
};

// The loader this program had before: slices of 256 KiB that end after a line
// end when one is near, else back off byte by byte to a character boundary.
class SliceLoader {
public:
    explicit SliceLoader(QPlainTextEdit* pane) : m_pane(pane) {
        m_timer.setInterval(0);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { appendSlice(); });
    }
    void show(const QByteArray& body) {
        m_body = body;
        const qsizetype first = sliceEnd(0);
        m_pane->setPlainText(text(m_body.first(first)));
        m_done = first;
        if (m_done < m_body.size())
            m_timer.start();
    }
    bool isLoading() const { return m_timer.isActive(); }
    void stop() { m_timer.stop(); }

private:
    static constexpr qsizetype kSlice = 256 * 1024;
    qsizetype sliceEnd(qsizetype from) const {
        const qsizetype limit = from + kSlice;
        if (limit >= m_body.size())
            return m_body.size();
        const qsizetype lf = m_body.lastIndexOf('\n', limit - 1);
        if (lf >= from + kSlice / 2)
            return lf + 1;
        qsizetype end = limit;
        while (end > from + 1 && ((uchar(m_body[end]) & 0xC0) == 0x80 || m_body[end - 1] == '\r'))
            --end;
        return end;
    }
    static QString text(const QByteArray& bytes) {
        QString t = QString::fromLocal8Bit(bytes);
        t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        return t;
    }
    void appendSlice() {
        const qsizetype end = sliceEnd(m_done);
        QTextCursor cursor(m_pane->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(text(m_body.sliced(m_done, end - m_done)));
        m_done = end;
        if (m_done >= m_body.size())
            m_timer.stop();
    }
    QPlainTextEdit* m_pane;
    QTimer m_timer;
    QByteArray m_body;
    qsizetype m_done = 0;
};

struct Figures {
    qint64 first = 0, longest = 0, all = 0, next = 0;
    bool capped = false;
};

Figures measure(QApplication& app, const QString& way, const QByteArray& body) {
    CMessages messages;
    auto m = std::make_shared<CMessage>();
    m->setMessageBody(body);
    messages.Add(m, QByteArray());
    auto small = std::make_shared<CMessage>();
    small->setMessageBody("small\r\n");
    messages.Add(small, QByteArray());

    QWidget window;
    QTableView list(&window);
    QPlainTextEdit pane(&window);
    pane.setReadOnly(true);
    pane.setUndoRedoEnabled(false);
    pane.setGeometry(8, 112, 369, 145);
    MessageListPresenter view(&list, &pane);
    view.fill(messages);
    window.resize(387, 315);
    window.show();
    app.processEvents();
    SliceLoader slices(&pane);

    Figures f;
    QElapsedTimer clock;
    qint64 last = 0;
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        f.longest = std::max(f.longest, now - last);
        last = now;
    });
    clock.start();
    ticker.start();
    std::function<bool()> loading = [] { return false; };
    if (way == "loader") {
        view.showBody(list.model()->index(0, 0), messages);
        loading = [&] { return view.pane()->loader()->isLoading(); };
    } else if (way == "slices") {
        slices.show(body);
        loading = [&] { return slices.isLoading(); };
    } else {
        pane.setPlainText(QString::fromLocal8Bit(body));
    }
    pane.viewport()->repaint();
    f.first = clock.elapsed();
    f.longest = std::max(f.longest, f.first);
    while (loading()) {
        app.processEvents(QEventLoop::WaitForMoreEvents);
        if (clock.elapsed() > kCapMs) {
            f.capped = true;
            slices.stop();
            view.pane()->loader()->show(QByteArray());
            break;
        }
    }
    f.all = clock.elapsed();
    ticker.stop();
    QElapsedTimer next;
    next.start();
    view.showBody(list.model()->index(1, 0), messages);
    pane.viewport()->repaint();
    f.next = next.elapsed();
    return f;
}

QByteArray ms(qint64 value, bool capped) {
    return capped ? ">" + QByteArray::number(kCapMs) : QByteArray::number(value);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QStringList ways;
    for (int i = 1; i < argc; ++i)
        ways << QString::fromLocal8Bit(argv[i]);
    if (ways.isEmpty())
        ways = {"loader", "slices", "whole"};

    std::printf("%-16s %-7s %10s %10s %10s %10s %9s\n", "body", "way", "first ms", "stall ms", "all in ms",
                "next ms", "goal 100");
    for (const Shape& shape : kShapes) {
        const QByteArray body = shape.body();
        for (const QString& way : ways) {
            if (way == "whole" && shape.oneLine) {
                std::printf("%-16s %-7s %10s %10s %10s %10s %9s\n", shape.name, "whole", "-", "-", "-", "-",
                            "skipped");
                continue;
            }
            const Figures f = measure(app, way, body);
            std::printf("%-16s %-7s %10lld %10s %10s %10lld %9s\n", shape.name, qPrintable(way), f.first,
                        ms(f.longest, f.capped).constData(), ms(f.all, f.capped).constData(), f.next,
                        !f.capped && f.first <= 100 && f.longest <= 100 && f.next <= 100 ? "met" : "MISS");
            std::fflush(stdout);
        }
    }
    return 0;
}
