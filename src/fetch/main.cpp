// quillmere-fetch: one POP3 check from the command line, through the same
// session code as the program.
#include "fetch/FetchOptions.h"
#include "fetch/FetchRun.h"
#include "platform/Hardening.h"

#include <QCommandLineParser>
#include <QCoreApplication>

int main(int argc, char* argv[]) {
    // Before the password is read.
    const QString unprotected = Hardening::protectProcess();
    QCoreApplication app(argc, argv);
    if (!unprotected.isEmpty())
        printError(("quillmere-fetch: " + unprotected + "\n").toLocal8Bit());
    QCoreApplication::setApplicationName(QStringLiteral("quillmere-fetch"));

    QCommandLineParser parser;
    FetchCommand command = parseFetchCommand(parser, QCoreApplication::arguments());
    if (command.kind == FetchCommand::ShowQt)
        parser.process(app); // shows the help or the parser's error and exits, as Qt's tools do
    if (command.kind != FetchCommand::Run) {
        printError(command.text.toLocal8Bit());
        return ExitUsage;
    }
    return runFetch(command.options);
}
