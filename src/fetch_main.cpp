// quillmere-fetch: one POP3 check from the command line, through the same
// session code as the program. Each message is written out as soon as it is
// complete and then dropped, so memory stays near the size of one message.
#include "mail/Pop3Session.h"
#include "platform/Hardening.h"
#include "platform/PrivateFile.h"
#include "platform/Wipe.h"
#include "text/SafeText.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSslCertificate>
#include <QSslSocket>

#include <cstdio>

namespace {

// 1 stands for a check that failed on the POP3, socket or TLS side, 2 for a wrong command line, an
// unreadable password or server data the session refuses, 3 for output that could not be written.
// Scripts can tell these apart, so the numbers should stay.
enum ExitCode { ExitOk = 0, ExitCheckFailed = 1, ExitUsage = 2, ExitWriteFailed = 3 };

// Escaped, so that server text cannot drive the terminal.
void printError(const QByteArray& text) {
    // The whole text is escaped here, so callers can join server answers into a message as they
    // came. The length is passed explicitly, so a NUL byte would not cut the output short.
    const QByteArray safe = SafeText::escapeControls(text);
    std::fwrite(safe.constData(), 1, size_t(safe.size()), stderr);
    std::fflush(stderr);
}

// Compares bytes written with bytes asked for, as the item size is 1; empty text gives 0 == 0 and
// counts as written. Data may still be in stdio's buffer afterwards, so a true result is final
// only after the fflush in the finished handler.
bool writeAll(std::FILE* file, const QByteArray& text) {
    return std::fwrite(text.constData(), 1, size_t(text.size()), file) == size_t(text.size());
}

// The first line of a file or of standard input ("-"), line end cut. A
// password here stays out of the process list.
bool readPassword(const QString& source, QByteArray* password, QString* error) {
    QFile file;
    const bool fromStdin = source == QStringLiteral("-");
    // Standard input is opened through its existing handle, which QFile does not close when it is
    // destroyed. For a path, the comma expression sets the name and then opens it, and its value
    // is that of open().
    const bool opened = fromStdin ? file.open(stdin, QIODevice::ReadOnly)
                                  : (file.setFileName(source), file.open(QIODevice::ReadOnly));
    if (!opened) {
        *error = QStringLiteral("Cannot read the password from ") + source + QStringLiteral(": ") +
                 file.errorString();
        return false;
    }
    constexpr qsizetype maxPassword = 4096;
    // The password, its line end and a byte more, to tell a longer one.
    QByteArray line = file.readLine(maxPassword + 3);
    // Of a 4096-byte password with CR LF, 4098 bytes are read and 4096 remain, which passes. Of a
    // longer line at most 4099 bytes are read, still more than 4096 after the cut unless they end
    // in CR or LF. Handles files with either kind of line end.
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (line.size() > maxPassword) {
        // The caller's guard covers its own password, not this local buffer, so the rejected bytes
        // are wiped here.
        wipe(line);
        *error = QStringLiteral("The password in ") +
                 (fromStdin ? QStringLiteral("standard input") : source) +
                 QStringLiteral(" is longer than 4096 bytes");
        return false;
    }
    // An empty file and a blank first line both end here, before *password is touched, and no
    // second line is read.
    if (line.isEmpty()) {
        *error = QStringLiteral("No password in ") + (fromStdin ? QStringLiteral("standard input") : source);
        return false;
    }
    *password = line;
    return true;
}

} // namespace

// Checks the command line from start to end before it touches the output folder or the network,
// then connects handlers to one session and lets the event loop run the checks. The handlers
// capture main's locals by reference, so those must live until exec() returns.
int main(int argc, char* argv[]) {
    // Before the password is read.
    const QString unprotected = Hardening::protectProcess();
    QCoreApplication app(argc, argv);
    // The text is kept until now because protectProcess() runs ahead of the application object. It
    // is a warning: the run goes on without the protection.
    if (!unprotected.isEmpty())
        printError(("quillmere-fetch: " + unprotected + "\n").toLocal8Bit());
    QCoreApplication::setApplicationName(QStringLiteral("quillmere-fetch"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Fetches every message of a POP3 mailbox once (nothing is deleted)."));
    parser.addHelpOption();
    const QCommandLineOption serverOption(
        QStringLiteral("server"),
        QStringLiteral(
            "Server as in the account file: host, host:port, pop3://host[:port] (STLS when the server "
            "offers it) or pop3s://host[:port] (TLS from the start, port 995)."),
        QStringLiteral("VALUE"));
    const QCommandLineOption hostOption(
        QStringLiteral("host"), QStringLiteral("POP3 server name or address (plain, STLS when offered)."),
        QStringLiteral("H"));
    // The default text "110" goes through the same number check as a given value, so a missing
    // --port needs no case of its own.
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("POP3 port (default 110)."),
                                        QStringLiteral("P"), QStringLiteral("110"));
    const QCommandLineOption userOption(QStringLiteral("user"), QStringLiteral("Login."),
                                        QStringLiteral("U"));
    const QCommandLineOption passOption(
        QStringLiteral("pass"),
        QStringLiteral("Password; \"-\" reads one line from standard input. Any other value is visible to "
                       "every local user in the process list: prefer --pass-file or \"-\"."),
        QStringLiteral("W"));
    const QCommandLineOption passFileOption(QStringLiteral("pass-file"),
                                            QStringLiteral("Read the password from the first line of FILE."),
                                            QStringLiteral("FILE"));
    const QCommandLineOption caFileOption(
        QStringLiteral("cafile"),
        QStringLiteral("Also trust the CA certificates in FILE (PEM) besides the system's."),
        QStringLiteral("FILE"));
    const QCommandLineOption outOption(QStringLiteral("out"),
                                       QStringLiteral("Folder for the messages as 1.eml, 2.eml, ... "
                                                      "(default: all to standard output). A missing folder "
                                                      "is made for you alone; existing files are never "
                                                      "overwritten."),
                                       QStringLiteral("DIR"));
    const QCommandLineOption timeoutOption(QStringLiteral("timeout"),
                                           QStringLiteral("Give up after this many seconds without a byte "
                                                          "from the server, without a whole answer line, or "
                                                          "with less than 1 KiB of a message "
                                                          "(1 to 86400, default 60)."),
                                           QStringLiteral("S"), QStringLiteral("60"));
    const QCommandLineOption checksOption(
        QStringLiteral("checks"),
        QStringLiteral("Run this many checks one after another, as the program's window does: the later "
                       "ones take only what is new (1 to 10000, default 1)."),
        QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption statsOption(
        QStringLiteral("stats"),
        QStringLiteral("Print for each check the commands sent, the bytes received and the time taken to "
                       "standard error."));
    parser.addOptions({serverOption, hostOption, portOption, userOption, passOption, passFileOption,
                       caFileOption, outOption, timeoutOption, checksOption, statsOption});
    // For --help, an unknown option or a missing value this prints and ends the process itself, so
    // the code below sees a parsed command line. The options must have been added before.
    parser.process(app);

    // Prints the reason, a blank line and the help, and gives back the exit code, so that a failed
    // check below is a single return statement. The cast makes the lambda return int, as main
    // does.
    const auto usage = [&](const QString& why) {
        printError((why + QStringLiteral("\n\n") + parser.helpText()).toLocal8Bit());
        return int(ExitUsage);
    };
    if (!parser.positionalArguments().isEmpty())
        return usage(QStringLiteral("Unexpected argument: ") + parser.positionalArguments().first());
    // Together with the next test this demands exactly one of --server and --host; the pair after
    // it does the same for --pass and --pass-file.
    if (!parser.isSet(serverOption) && !parser.isSet(hostOption))
        return usage(QStringLiteral("Missing --host (or --server)"));
    if (parser.isSet(serverOption) && parser.isSet(hostOption))
        return usage(QStringLiteral("Give --server or --host, not both"));
    if (!parser.isSet(passOption) && !parser.isSet(passFileOption))
        return usage(QStringLiteral("Missing --pass (or --pass-file)"));
    if (parser.isSet(passOption) && parser.isSet(passFileOption))
        return usage(QStringLiteral("Give --pass or --pass-file, not both"));
    if (!parser.isSet(userOption))
        return usage(QStringLiteral("Missing --user"));
    bool portOk = false;
    // Read as uint so that the range test sees the full number: 70000 is refused here, while a
    // direct cast to quint16 would have turned it into 4464. Text such as "abc" or "-1" leaves
    // portOk false.
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port == 0 || port > 65535)
        return usage(QStringLiteral("--port needs a number from 1 to 65535, not ") +
                     parser.value(portOption));
    ServerAddress server;
    if (parser.isSet(serverOption)) {
        QString why;
        // --port goes into the parse too, which is why it is checked before this even when
        // --server is used.
        if (!ServerAddress::parse(parser.value(serverOption), &server, &why, quint16(port)))
            return usage(QStringLiteral("--server: ") + why);
    } else {
        // The host is taken as typed and does not pass through ServerAddress::parse, so the other
        // fields of server keep their defaults.
        server.host = parser.value(hostOption);
        server.port = quint16(port);
    }
    QList<QSslCertificate> caCertificates;
    if (parser.isSet(caFileOption)) {
        caCertificates = QSslCertificate::fromPath(parser.value(caFileOption), QSsl::Pem);
        // fromPath gives an empty list both for a file it cannot read and for one without a PEM
        // certificate, hence one message for both. Going on without the certificates the user
        // asked for would show up later as a TLS error that is harder to explain.
        if (caCertificates.isEmpty())
            return usage(QStringLiteral("--cafile: no PEM certificate in ") + parser.value(caFileOption));
    }
    // Empty when --pass-file is used, until readPassword fills it.
    QByteArray password = parser.value(passOption).toLocal8Bit();
    // Set up before the password is read, so that every return from here on, the early ones
    // included, passes through the wipe.
    const WipeOnExit wipePassword(password);
    if (parser.isSet(passFileOption) || password == "-") {
        QString why;
        // "-" reaches readPassword as the source for --pass -, and --pass-file - leads to standard
        // input in the same way, because the comparison is made there.
        if (!readPassword(parser.isSet(passFileOption) ? parser.value(passFileOption) : QStringLiteral("-"),
                          &password, &why)) {
            printError((why + QStringLiteral("\n")).toLocal8Bit());
            return ExitUsage;
        }
    }
    bool timeoutOk = false;
    // toInt refuses "1.5" or "60s" as a whole and does not take the leading digits. The upper
    // limit of 86400 seconds is 86400000 ms, well below 2147483647.
    const int timeoutSeconds = parser.value(timeoutOption).toInt(&timeoutOk);
    // A day at most: beyond 2^31 milliseconds the timer would overflow.
    if (!timeoutOk || timeoutSeconds < 1 || timeoutSeconds > 86400)
        return usage(QStringLiteral("--timeout needs a number of seconds from 1 to 86400, not ") +
                     parser.value(timeoutOption));

    bool checksOk = false;
    const int checks = parser.value(checksOption).toInt(&checksOk);
    // 0 has to be refused: the finished handler compares after counting, so checksDone is already
    // 1 at the first comparison and would not match 0.
    if (!checksOk || checks < 1 || checks > 10000)
        return usage(QStringLiteral("--checks needs a number from 1 to 10000, not ") +
                     parser.value(checksOption));
    const bool stats = parser.isSet(statsOption);

    const bool toFolder = parser.isSet(outOption);
    const QString folder = parser.value(outOption);
    // An empty --out, from an unset shell variable for instance, is an error; it neither falls
    // back to standard output nor writes into the current folder.
    if (toFolder && folder.isEmpty())
        return usage(QStringLiteral("--out needs a folder"));
    // Comes after the last usage test, so a mistyped option leaves no new folder behind, and
    // before the session, so a folder that cannot be made costs no connection.
    if (toFolder) {
        if (const QString why = PrivateFile::makeFolder(folder); !why.isEmpty()) {
            printError((why + "\n").toLocal8Bit());
            return ExitWriteFailed;
        }
    }

    // Declared before the session, which holds its address, and so destroyed after it.
    QSslSocket ws;
    ws.setObjectName(QStringLiteral("ws"));
    // One figure for all three: a slow server given more time is given it throughout.
    const std::chrono::seconds timeout(timeoutSeconds);
    Pop3Session session(&ws, Pop3Session::Timeouts{timeout, timeout, timeout}, caCertificates);
    // Not reset between checks, so file names go on counting: after 1.eml and 2.eml from the first
    // check, the next check starts with 3.eml.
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
                // The session is stopped before the exit is requested, since exit() returns here
                // and the loop ends later. The failed message's number is not used again, as the
                // run ends.
                session.abort();
                printError((why + "\n").toLocal8Bit());
                QCoreApplication::exit(ExitWriteFailed);
            }
        } else if (!writeAll(stdout, text)) {
            // The same order as for a file. A closed pipe or full disk may be noticed here or at
            // the flush after the check, depending on stdio's buffering.
            session.abort();
            printError("Cannot write to standard output\n");
            QCoreApplication::exit(ExitWriteFailed);
        }
    });
    QObject::connect(&session, &Pop3Session::pop3Error, &app,
                     [&](const QByteArray& answer, const QString& note) {
                         // The answer is shortened by SafeText::cut before it is shown. With a
                         // note, its own line end is trimmed so that both stand on one line, and
                         // the newline is then added back just where one is missing: "-ERR no\r\n"
                         // without a note gets no second one.
                         QByteArray shown = SafeText::cut(answer);
                         if (!note.isEmpty())
                             shown = shown.trimmed() + ' ' + note.toLocal8Bit();
                         printError("POP3 Error: " + shown + (shown.endsWith('\n') ? "" : "\n"));
                         QCoreApplication::exit(ExitCheckFailed);
                     });
    // Like a POP3 or TLS error, this ends the run with code 1, so checks still outstanding are not
    // started.
    QObject::connect(&session, &Pop3Session::socketError, &app, [&](int number, const QString& description) {
        printError("Winsock Error: #" + QByteArray::number(number) + "\r\n" + description.toLocal8Bit() +
                   "\n");
        QCoreApplication::exit(ExitCheckFailed);
    });
    QObject::connect(&session, &Pop3Session::tlsError, &app, [&](const QString& reason) {
        printError("TLS Error: " + reason.toLocal8Bit() + "\n");
        QCoreApplication::exit(ExitCheckFailed);
    });
    // Prints and sets no exit code: an empty mailbox is not treated as a failure.
    QObject::connect(&session, &Pop3Session::noMessages, &app, [] { printError("You have not message.\n"); });

    const QByteArray login = parser.value(userOption).toLocal8Bit();
    int checksDone = 0;
    QElapsedTimer clock;
    // Decides after a completed check whether to go on. With --checks 3 the first two calls start
    // another check on the same session and the third exits.
    QObject::connect(&session, &Pop3Session::finished, &app, [&] {
        ++checksDone;
        if (stats) {
            // The time is turned from nanoseconds into seconds with four decimals: 1234567890 ns
            // is shown as 1.2346 s. It goes to standard error, so it does not mix with messages on
            // standard output.
            const QByteArray line = "check " + QByteArray::number(checksDone) + ": " +
                                    QByteArray::number(session.commandsSent()) + " commands, " +
                                    QByteArray::number(session.bytesReceived()) + " bytes received, " +
                                    QByteArray::number(double(clock.nsecsElapsed()) / 1e9, 'f', 4) + " s\n";
            printError(line);
        }
        // Flushed after every check, so a reader of the pipe gets its messages before the next
        // check starts, and a late write error still turns the exit code into 3.
        const bool flushed = std::fflush(stdout) == 0;
        if (!flushed)
            printError("Cannot write to standard output\n");
        if (!flushed || checksDone == checks) {
            QCoreApplication::exit(flushed ? ExitOk : ExitWriteFailed);
            return;
        }
        // Restarted so that the time printed covers one check and not the whole run so far.
        clock.start();
        session.CheckMessageBoard(server, login, password);
    });

    clock.start();
    // The first check is tested for refusal, because main can still return code 2 directly, before
    // the event loop starts. The later ones use the same server, login and password.
    if (!session.CheckMessageBoard(server, login, password)) {
        printError("Error on Account data file. Correct it!\n");
        return ExitUsage;
    }
    // The loop runs until a handler calls exit(), whose code becomes the process's result.
    return QCoreApplication::exec();
}
