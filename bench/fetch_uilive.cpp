// Whether the main window stays live during a large fetch: a 10 ms timer
// ticks while "Check once" fetches the mailbox; the longest gap between two
// ticks is how long the event loop was held up at worst. Also printed: the
// time from the start of the process to the window's first paint, and the
// resident set once the messages are listed (now and at its peak).
//
//   fetch_uilive SERVER PORT USER PASS COUNT [CAFILE]   (QT_QPA_PLATFORM=offscreen)
//
// SERVER is the account's server line (e.g. 127.0.0.1 or pop3s://127.0.0.1:995);
// CAFILE holds extra trust anchors for TLS.
#include "ProcStatus.h"
#include "app/frmMain.h"
#include "common/MessageBox.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QSslCertificate>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// Milliseconds since the process started (its start time in /proc), so the
// figure includes loading the libraries.
double msSinceProcessStart() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    const double startTicks = std::stod(field);
    timespec boot{};
    clock_gettime(CLOCK_BOOTTIME, &boot);
    const double now = double(boot.tv_sec) * 1000.0 + double(boot.tv_nsec) / 1e6;
    return now - startTicks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

class FirstPaint : public QObject {
public:
    double ms = -1;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && ms < 0)
            ms = msSinceProcessStart();
        return false;
    }
};

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc != 6 && argc != 7) {
        std::fprintf(stderr, "usage: %s SERVER PORT USER PASS COUNT [CAFILE]\n", argv[0]);
        return 2;
    }
    const QList<QSslCertificate> anchors =
        argc == 7 ? QSslCertificate::fromPath(QString::fromLocal8Bit(argv[6]), QSsl::Pem)
                  : QList<QSslCertificate>{};
    const int expected = QByteArray(argv[5]).toInt();

    QTemporaryDir folder;
    QFile account(folder.filePath(QStringLiteral("account.dat")));
    if (!folder.isValid() || !account.open(QIODevice::WriteOnly) ||
        account.write(QByteArray(argv[1]) + "\r\n" + argv[3] + "\r\n" + argv[4] + "\r\n") <= 0) {
        std::fprintf(stderr, "cannot write account.dat\n");
        return 1;
    }
    account.close();

    MessageBox::setRecorder([](const MessageBox::Shown& box) {
        std::fprintf(stderr, "message box: %s\n", qPrintable(box.text));
        QCoreApplication::exit(1);
    });

    frmMain window(folder.path(), quint16(QByteArray(argv[2]).toUInt()), {}, anchors);
    FirstPaint firstPaint;
    window.installEventFilter(&firstPaint);
    if (window.Load() != frmMain::LoadResult::Loading)
        return 1;
    window.show();

    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(10);
    QElapsedTimer sinceTick;
    QElapsedTimer total;
    qint64 longestGap = 0;
    qint64 ticks = 0;
    auto* list = window.findChild<QTableView*>(QStringLiteral("ListView1"));

    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, sinceTick.nsecsElapsed());
        sinceTick.restart();
        ++ticks;
        if (list->model()->rowCount() >= expected) {
            ticker.stop();
            const double seconds = double(total.nsecsElapsed()) / 1e9;
            // A moment for the list to paint its rows, as the user would see them.
            QTimer::singleShot(200, [&, seconds] {
                std::printf(
                    "fetched %d messages through frmMain in %.2f s; %lld ticks; longest gap ms: %.1f\n",
                    list->model()->rowCount(), seconds, ticks, double(longestGap) / 1e6);
                std::printf("first paint ms: %.1f; RSS MB: %.1f; peak RSS MB: %.1f\n", firstPaint.ms,
                            double(statusKiB("VmRSS:")) * 1024 / 1e6,
                            double(statusKiB("VmHWM:")) * 1024 / 1e6);
                std::fflush(stdout);
                // Where the memory is, for a look at what a window holds.
                if (const QByteArray to = qgetenv("QUILLMERE_SMAPS_TO"); !to.isEmpty()) {
                    QFile smaps(QStringLiteral("/proc/self/smaps"));
                    QFile copy(QString::fromLocal8Bit(to));
                    if (smaps.open(QIODevice::ReadOnly) && copy.open(QIODevice::WriteOnly))
                        copy.write(smaps.readAll());
                }
                QCoreApplication::exit(0);
            });
        } else if (total.elapsed() > 300000) {
            std::fprintf(stderr, "no end after 300 s (%d rows)\n", list->model()->rowCount());
            QCoreApplication::exit(1);
        }
    });
    const auto begin = [&] {
        total.start();
        sinceTick.start();
        ticker.start();
        window.findChild<QPushButton*>(QStringLiteral("optCheck(0)"))->click();
    };
    if (window.isAccountLoaded())
        begin();
    else
        QObject::connect(&window, &frmMain::accountLoaded, begin);
    return QApplication::exec();
}
