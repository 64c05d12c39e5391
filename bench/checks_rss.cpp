// Memory over many scheduled checks of an unchanged mailbox: the real window
// with its background pieces (tray, state file, sleep and network watches),
// continuous, its clock moved a quarter hour per check; a scripted POP3
// server on loopback with UIDL. Prints the resident set size along the way
// and the ratio of the last to the one after the first checks.
//
//   checks_rss [checks] [messages]        (defaults 1000 and 50)
#include "../tests/mail/ScriptedPop3Server.h"
#include "ProcStatus.h"
#include "app/Background.h"
#include "app/frmMain.h"
#include "check/CheckSchedule.h"
#include "check/CheckWording.h"
#include "check/Checker.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    QApplication app(argc, argv);
    const int checks = argc > 1 ? atoi(argv[1]) : 1000;
    const int messages = argc > 2 ? atoi(argv[2]) : 50;
    QTemporaryDir dir;
    qputenv("XDG_STATE_HOME", QFile::encodeName(dir.path() + "/state"));

    ScriptedPop3Server pop;
    for (int i = 1; i <= messages; ++i) {
        pop.mailbox << "From: Sender " + QByteArray::number(i) + " <s@example.org>\r\nSubject: Message " +
                           QByteArray::number(i) + "\r\nMessage-ID: <" + QByteArray::number(i) +
                           "@rss.bench>\r\n\r\n" + QByteArray(2000, 'x') + "\r\n";
        pop.uids << "uid-" + QByteArray::number(i);
    }
    {
        QFile account(dir.path() + "/account.dat");
        if (!account.open(QIODevice::WriteOnly))
            return 1;
        account.write("127.0.0.1\r\nreader\r\nsecret\r\n");
    }
    QTime now(0, 1);
    frmMain window(dir.path(), pop.port(), [&now] { return now; });
    if (window.Load() != frmMain::LoadResult::Loading)
        return 1;
    QEventLoop loop;
    QObject::connect(&window, &frmMain::accountLoaded, &loop, &QEventLoop::quit);
    if (!window.isAccountLoaded())
        loop.exec();
    // QUILLMERE_RSS_PLAIN=1: the window alone, to tell its share from theirs.
    if (!qEnvironmentVariableIsSet("QUILLMERE_RSS_PLAIN"))
        new Background(&window, StartOptions{}, 0);
    window.checker()->startContinuousQuietly();

    int ended = 0;
    QString failure;
    QObject::connect(window.checker(), &Checker::checkEnded, &loop, [&](const CheckReport& report) {
        ++ended;
        failure = CheckWording::failureLine(report);
        loop.quit();
    });
    qint64 early = 0;
    qsizetype commandCount = 0;
    // A check that never ends stops the loop too.
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    std::printf("%8s %10s\n", "checks", "RSS KiB");
    for (int i = 1; i <= checks; ++i) {
        // The next quarter hour, round the clock as many times as it takes.
        now = QTime(now.hour(), 0).addSecs((now.minute() / 15 + 1) * 15 * 60);
        // The server's own record of commands is the bench's, not the program's.
        commandCount += pop.commands.size();
        pop.commands.clear();
        window.checker()->schedule()->tick();
        limit.start(30000);
        loop.exec();
        if (ended != i || !failure.isEmpty()) {
            std::fprintf(stderr, "check %d did not end well: %s\n", i, qPrintable(failure));
            return 1;
        }
        if (i == 10)
            early = statusKiB("VmRSS:");
        if (i == 1 || i == 10 || i == 100 || i % 250 == 0)
            std::printf("%8d %10lld\n", i, static_cast<long long>(statusKiB("VmRSS:")));
    }
    const qint64 last = statusKiB("VmRSS:");
    std::printf("rows %d, commands received %lld\n", int(window.checker()->messages().Count()),
                static_cast<long long>(commandCount + pop.commands.size()));
    std::printf("RSS after %d checks / after 10: %.3f (%lld KiB more)\n", checks,
                double(last) / double(early), static_cast<long long>(last - early));
    return 0;
}
