// Times MessageListPresenter::fill on a shown list: a first fill of 20,000 rows,
// a refill that adds nothing, and refills that add 10 rows to 2,000 and to
// 20,000, against clearing and listing everything again.
#include "message/CMessages.h"
#include "ui/MessageListPresenter.h"

#include <QPlainTextEdit>

#include <QApplication>
#include <QElapsedTimer>
#include <QTableView>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRuns = 5;

// The sender, subject, Message-ID and body all derive from n, so two different numbers never give
// the same Message-ID.
CMessages::Ptr makeMessage(int n) {
    auto m = std::make_shared<CMessage>();
    m->setFrom("Sender " + QByteArray::number(n) + " <s" + QByteArray::number(n) + "@example.org>");
    m->setSubject("Subject of message number " + QByteArray::number(n));
    m->setSendDate("Mon, 1 Jan 2024 10:00:00 +0000");
    m->setMessageID("<" + QByteArray::number(n) + "@example.org>");
    m->setMessageBody("Body " + QByteArray::number(n) + "\r\n");
    return m;
}

// Covers the half-open range from `from` up to but not including from + count. After (0, 2000), a
// call with (2000, 10) adds 2000 to 2009, so no id repeats.
void addMessages(CMessages& messages, int from, int count) {
    for (int n = from; n < from + count; ++n) {
        CMessages::Ptr m = makeMessage(n);
        messages.Add(m, m->MessageID());
    }
}

// Milliseconds for one call; with the layout and repaint it causes added when
// withRepaint is set.
bool withRepaint = false;
template <class F> double timed(F&& f) {
    // Drains the events left by earlier steps before the clock starts, so their layout and
    // painting are not charged to f.
    QCoreApplication::processEvents();
    QElapsedTimer t;
    t.start();
    f();
    if (withRepaint)
        QCoreApplication::processEvents();
    return t.nsecsElapsed() / 1e6;
}

// Takes a copy, so the caller's order is kept. With five runs, index 5 / 2 = 2 is the middle
// value; an empty vector has no valid element to return.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Figures {
    double first = 0, nothingNew = 0, addTen = 0, relistAll = 0;
};

// Every run starts with a new view and new messages, so the first fill meets an empty list. The
// steps after it depend on their order: each one times the state that the previous one left.
Figures measure(int total) {
    std::vector<double> first, nothingNew, addTen, relistAll;
    for (int run = 0; run < kRuns; ++run) {
        QTableView list;
        QPlainTextEdit pane;
        MessageListPresenter view(&list, &pane);
        list.resize(400, 300);
        list.show();
        QCoreApplication::processEvents();
        CMessages messages;
        addMessages(messages, 0, total);

        first.push_back(timed([&] { view.fill(messages); }));
        nothingNew.push_back(timed([&] { view.fill(messages); }));
        addMessages(messages, total, 10);
        addTen.push_back(timed([&] { view.fill(messages); }));
        // A fill that left out the new rows would look fast, so the run ends with status 1 unless,
        // for example, 2,000 + 10 messages give 2,010 rows.
        if (list.model()->rowCount() != total + 10) {
            std::fprintf(stderr, "wrong row count %d\n", list.model()->rowCount());
            std::exit(1);
        }
        // The other way: empty the list and list every message again.
        relistAll.push_back(timed([&] {
            // Clearing is inside the timed call, since emptying the list is part of what this way
            // costs.
            view.model()->clear();
            view.fill(messages);
        }));
    }
    return {median(first), median(nothingNew), median(addTen), median(relistAll)};
}

} // namespace

int main(int argc, char** argv) {
    // Must come before QApplication, which picks its platform plugin when constructed. A value
    // already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    for (bool repaint : {false, true}) {
        withRepaint = repaint;
        const Figures small = measure(2000);
        const Figures big = measure(20000);

        std::printf("\nrefill benchmark, %s (median of %d runs, shown list, ms)\n",
                    repaint ? "call plus the layout and repaint it causes" : "fill call alone", kRuns);
        std::printf("%-44s %10s %10s\n", "", "2,000", "20,000");
        std::printf("%-44s %10.2f %10.2f\n", "first fill", small.first, big.first);
        std::printf("%-44s %10.3f %10.3f\n", "refill, nothing new", small.nothingNew, big.nothingNew);
        std::printf("%-44s %10.3f %10.3f\n", "refill adding 10", small.addTen, big.addTen);
        std::printf("%-44s %10.2f %10.2f\n", "clear and list all again (for comparison)", small.relistAll,
                    big.relistAll);
        // The larger list has ten times the rows, so 4 ms against 40 ms prints 10.00, while a
        // quadratic fill would come near 100.
        std::printf("ratio first fill 20,000 / 2,000:            %8.2f (10 = linear)\n",
                    big.first / small.first);
        std::printf("ratio refill adding 10, 20,000 / 2,000:     %8.2f (1 = independent of what is listed)\n",
                    big.addTen / small.addTen);
        std::printf("ratio clear+relist / incremental at 20,000: %8.1f\n", big.relistAll / big.addTen);
        // Only printed: a NO here still ends with status 0.
        std::printf("first fill of 20,000 under one second:      %s\n", big.first < 1000 ? "yes" : "NO");
    }
    return 0;
}
