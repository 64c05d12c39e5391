// quillmere-fetch: one POP3 check from the command line, through the same
// session code as the program. Each message is written out as soon as it is
// complete and then dropped, so memory stays near the size of one message.
#include "mail/Pop3Session.h"
#include "platform/Hardening.h"
#include "platform/PrivateFile.h"
#include "text/SafeText.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QTcpSocket>

#include <cstdio>

namespace {

enum ExitCode { ExitOk = 0, ExitCheckFailed = 1, ExitUsage = 2, ExitWriteFailed = 3 };

// Escaped, so that server text cannot drive the terminal.
void printError(const QByteArray& text) {
    const QByteArray safe = SafeText::escapeControls(text);
    std::fwrite(safe.constData(), 1, size_t(safe.size()), stderr);
    std::fflush(stderr);
}

bool writeAll(std::FILE* file, const QByteArray& text) {
    return std::fwrite(text.constData(), 1, size_t(text.size()), file) == size_t(text.size());
}

} // namespace

int main(int argc, char* argv[]) {
    // Before the password is read.
    const QString unprotected = Hardening::protectProcess();
    QCoreApplication app(argc, argv);
    if (!unprotected.isEmpty())
        printError(("quillmere-fetch: " + unprotected + "\n").toLocal8Bit());
    QCoreApplication::setApplicationName(QStringLiteral("quillmere-fetch"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Fetches every message of a POP3 mailbox once (nothing is deleted)."));
    parser.addHelpOption();
    const QCommandLineOption hostOption(QStringLiteral("host"),
                                        QStringLiteral("POP3 server name or address."), QStringLiteral("H"));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("POP3 port (default 110)."),
                                        QStringLiteral("P"), QStringLiteral("110"));
    const QCommandLineOption userOption(QStringLiteral("user"), QStringLiteral("Login."),
                                        QStringLiteral("U"));
    const QCommandLineOption passOption(QStringLiteral("pass"), QStringLiteral("Password."),
                                        QStringLiteral("W"));
    const QCommandLineOption outOption(QStringLiteral("out"),
                                       QStringLiteral("Folder for the messages as 1.eml, 2.eml, ... "
                                                      "(default: all to standard output). A missing folder "
                                                      "is made for you alone; existing files are never "
                                                      "overwritten."),
                                       QStringLiteral("DIR"));
    const QCommandLineOption timeoutOption(QStringLiteral("timeout"),
                                           QStringLiteral("Give up after this many seconds without a byte "
                                                          "from the server (1 to 86400, default 60)."),
                                           QStringLiteral("S"), QStringLiteral("60"));
    parser.addOptions({hostOption, portOption, userOption, passOption, outOption, timeoutOption});
    parser.process(app);

    const auto usage = [&](const QString& why) {
        printError((why + QStringLiteral("\n\n") + parser.helpText()).toLocal8Bit());
        return int(ExitUsage);
    };
    if (!parser.positionalArguments().isEmpty())
        return usage(QStringLiteral("Unexpected argument: ") + parser.positionalArguments().first());
    for (const QCommandLineOption* required : {&hostOption, &userOption, &passOption}) {
        if (!parser.isSet(*required))
            return usage(QStringLiteral("Missing --") + required->names().first());
    }
    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port == 0 || port > 65535)
        return usage(QStringLiteral("--port needs a number from 1 to 65535, not ") +
                     parser.value(portOption));
    bool timeoutOk = false;
    const int timeoutSeconds = parser.value(timeoutOption).toInt(&timeoutOk);
    // A day at most: beyond 2^31 milliseconds the timer would overflow.
    if (!timeoutOk || timeoutSeconds < 1 || timeoutSeconds > 86400)
        return usage(QStringLiteral("--timeout needs a number of seconds from 1 to 86400, not ") +
                     parser.value(timeoutOption));

    const bool toFolder = parser.isSet(outOption);
    const QString folder = parser.value(outOption);
    if (toFolder && folder.isEmpty())
        return usage(QStringLiteral("--out needs a folder"));
    if (toFolder) {
        if (const QString why = PrivateFile::makeFolder(folder); !why.isEmpty()) {
            printError((why + "\n").toLocal8Bit());
            return ExitWriteFailed;
        }
    }

    QTcpSocket ws;
    ws.setObjectName(QStringLiteral("ws"));
    Pop3Session session(&ws, std::chrono::seconds(timeoutSeconds));
    int written = 0;

    QObject::connect(&session, &Pop3Session::messageReceived, &app, [&](const QByteArray& text) {
        ++written;
        if (toFolder) {
            // Mail is private, and a planted file or link of that name is
            // never written through.
            const QString why = PrivateFile::createNew(
                QDir(folder).filePath(QString::number(written) + QStringLiteral(".eml")),
                QStringLiteral("The message file"), text);
            if (!why.isEmpty()) {
                session.abort();
                printError((why + "\n").toLocal8Bit());
                QCoreApplication::exit(ExitWriteFailed);
            }
        } else if (!writeAll(stdout, text)) {
            session.abort();
            printError("Cannot write to standard output\n");
            QCoreApplication::exit(ExitWriteFailed);
        }
    });
    QObject::connect(&session, &Pop3Session::pop3Error, &app, [&](const QByteArray& answer) {
        const QByteArray shown = SafeText::cut(answer);
        printError("POP3 Error: " + shown + (shown.endsWith('\n') ? "" : "\n"));
        QCoreApplication::exit(ExitCheckFailed);
    });
    QObject::connect(&session, &Pop3Session::socketError, &app, [&](int number, const QString& description) {
        printError("Winsock Error: #" + QByteArray::number(number) + "\r\n" + description.toLocal8Bit() +
                   "\n");
        QCoreApplication::exit(ExitCheckFailed);
    });
    QObject::connect(&session, &Pop3Session::noMessages, &app, [] { printError("You have not message.\n"); });
    QObject::connect(&session, &Pop3Session::finished, &app, [] {
        const bool flushed = std::fflush(stdout) == 0;
        if (!flushed)
            printError("Cannot write to standard output\n");
        QCoreApplication::exit(flushed ? ExitOk : ExitWriteFailed);
    });

    const QByteArray login = parser.value(userOption).toLocal8Bit();
    const QByteArray password = parser.value(passOption).toLocal8Bit();
    if (!session.CheckMessageBoard(parser.value(hostOption), quint16(port), login, password)) {
        printError("Error on Account data file. Correct it!\n");
        return ExitUsage;
    }
    return QCoreApplication::exec();
}
