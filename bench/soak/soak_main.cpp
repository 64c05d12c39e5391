// A year of a mailbox and a desktop, run against the real program in about
// ten minutes (bench/soak/soak.sh starts it on private buses). Prints the
// figures and the invariants with the seed; exits 1 when one is broken.
#include "SoakVerdict.h"
#include "SoakYear.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

// Turns the command line into SoakYear's options, refuses to go on unless both private buses are
// announced in the environment, and checks the program, the library and the work folder before
// anything is started. SoakYear then drives the run and keeps its records, and SoakVerdict judges
// those records and writes the report. The exit status keeps the outcomes apart: 0 for a clean
// verdict, 1 for one that is not, 2 when the run could not be set up.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A year of checks against the real program."));
    parser.addHelpOption();
    const QCommandLineOption program(QStringLiteral("program"), QStringLiteral("The quillmere executable."),
                                     QStringLiteral("path"));
    const QCommandLineOption faketime(QStringLiteral("faketime"), QStringLiteral("libfaketime's library."),
                                      QStringLiteral("path"));
    const QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("The plan's seed."),
                                  QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption days(QStringLiteral("days"), QStringLiteral("Simulated days."),
                                  QStringLiteral("n"), QStringLiteral("365"));
    const QCommandLineOption initial(QStringLiteral("initial"),
                                     QStringLiteral("Messages before the first start."), QStringLiteral("n"),
                                     QStringLiteral("300"));
    const QCommandLineOption burst(QStringLiteral("burst"), QStringLiteral("Messages of the one burst."),
                                   QStringLiteral("n"), QStringLiteral("500"));
    const QCommandLineOption flood(
        QStringLiteral("flood"), QStringLiteral("Messages of the burst that drives the id bound (0: none)."),
        QStringLiteral("n"), QStringLiteral("100600"));
    const QCommandLineOption tolerate(
        QStringLiteral("tolerate"),
        QStringLiteral("Kinds of fault reported but not failed (stopped,stacked)."), QStringLiteral("kinds"));
    const QCommandLineOption work(QStringLiteral("work"), QStringLiteral("Folder for the run (kept)."),
                                  QStringLiteral("dir"));
    const QCommandLineOption wait(QStringLiteral("check-wait"),
                                  QStringLiteral("Real milliseconds to wait for a check that is due."),
                                  QStringLiteral("ms"), QStringLiteral("5000"));
    const QCommandLineOption verbose(QStringLiteral("verbose"),
                                     QStringLiteral("Print each event of the plan."));
    parser.addOptions({program, faketime, seed, days, initial, burst, flood, tolerate, work, wait, verbose});
    // On --help or an option it does not know, process() prints its text and ends the process
    // itself, so nothing below runs.
    parser.process(app);

    // Its stand-ins take the names of logind, NetworkManager and the
    // notification service: only ever on buses of its own.
    if (qEnvironmentVariable("QUILLMERE_PRIVATE_BUS") != "1" ||
        qEnvironmentVariable("QUILLMERE_PRIVATE_SYSTEM_BUS") != "1") {
        std::fprintf(stderr, "soak: run it through bench/soak/soak.sh (private session and system buses)\n");
        return 2;
    }
    SoakYear::Options o;
    o.executable = parser.value(program);
    o.faketime = parser.value(faketime);
    // Text that is not a number converts to 0 here and in the conversions below, without an error.
    o.plan.seed = parser.value(seed).toULongLong();
    // At least two days are simulated: --days 1, or a value that does not parse, becomes 2.
    o.plan.days = std::max(2, parser.value(days).toInt());
    o.plan.initialMails = parser.value(initial).toInt();
    o.plan.burst = parser.value(burst).toInt();
    o.plan.flood = parser.value(flood).toInt();
    o.checkWaitMs = parser.value(wait).toInt();
    o.verbose = parser.isSet(verbose);
    // Neither path has a default, so leaving one of the options out ends here as well.
    if (!QFileInfo(o.executable).isExecutable() || !QFileInfo::exists(o.faketime)) {
        std::fprintf(stderr,
                     "soak: --program (%s) and --faketime (%s) must name the program and the library\n",
                     qPrintable(o.executable), qPrintable(o.faketime));
        return 2;
    }
    // Declared before the year so that it is destroyed after it: the folder is removed only once
    // the driver is gone.
    QTemporaryDir temporary;
    o.work = parser.isSet(work) ? QDir(parser.value(work)).absolutePath() : temporary.path();
    // mkpath also succeeds on a folder that is already there and leaves its contents alone, so a
    // folder given with --work has to be empty beforehand.
    if (!QDir().mkpath(o.work)) {
        std::fprintf(stderr, "soak: cannot make %s\n", qPrintable(o.work));
        return 2;
    }
    QSet<QString> tolerated;
    for (const QString& kind : parser.value(tolerate).split(u',', Qt::SkipEmptyParts))
        tolerated.insert(kind.trimmed());

    SoakYear year(o);
    // Only a failed set-up ends here; what goes wrong during the year is recorded in it and left
    // to the verdict.
    if (!year.run()) {
        std::fprintf(stderr, "soak: %s\n", qPrintable(year.error()));
        return 2;
    }
    const SoakVerdict verdict(year, tolerated);
    // Built from the converted values, so a run asked for with --days 1 is printed with --days 2.
    // The other options, such as --tolerate, are not part of it.
    const QString replay =
        QStringLiteral("bench/soak/soak.sh --seed %1 --days %2 --initial %3 --burst %4 --flood %5")
            .arg(o.plan.seed)
            .arg(o.plan.days)
            .arg(o.plan.initialMails)
            .arg(o.plan.burst)
            .arg(o.plan.flood);
    std::fputs(qPrintable(verdict.report(replay)), stdout);
    // Without --work the folder still exists while this is printed; it goes when main returns.
    std::fprintf(stdout, "soak: the run's folder (transcript.txt, the program's state): %s\n",
                 parser.isSet(work) ? qPrintable(o.work) : "removed (give --work to keep it)");
    return verdict.clean() ? 0 : 1;
}
