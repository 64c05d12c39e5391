#include "fetch/FetchRun.h"

#include "mail/Pop3Session.h"
#include "platform/PrivateFile.h"
#include "platform/Wipe.h"
#include "text/SafeText.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSslSocket>

#include <cstdio>

namespace {

bool writeAll(std::FILE* file, const QByteArray& text) {
    return std::fwrite(text.constData(), 1, size_t(text.size()), file) == size_t(text.size());
}

// The first line of a file or of standard input ("-"), line end cut. A
// password here stays out of the process list.
bool readPassword(const QString& source, QByteArray* password, QString* error) {
    QFile file;
    const bool fromStdin = source == QStringLiteral("-");
    const bool opened = fromStdin ? file.open(stdin, QIODevice::ReadOnly)
                                  : (file.setFileName(source), file.open(QIODevice::ReadOnly));
    if (!opened) {
        *error = QStringLiteral("Cannot read the password from ") + source + QStringLiteral(": ") +
                 file.errorString();
        return false;
    }
    if (!fromStdin) {
        const QString exposed =
            PrivateFile::othersMayRead(file.handle(), source, QStringLiteral("Warning: the password file"));
        if (!exposed.isEmpty())
            printError((exposed + QStringLiteral("\n")).toLocal8Bit());
    }
    constexpr qsizetype maxPassword = 4096;
    // The password, its line end and a byte more, to tell a longer one.
    QByteArray line = file.readLine(maxPassword + 3);
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (line.size() > maxPassword) {
        wipe(line);
        *error = QStringLiteral("The password in ") +
                 (fromStdin ? QStringLiteral("standard input") : source) +
                 QStringLiteral(" is longer than 4096 bytes");
        return false;
    }
    if (line.isEmpty()) {
        *error = QStringLiteral("No password in ") + (fromStdin ? QStringLiteral("standard input") : source);
        return false;
    }
    *password = line;
    return true;
}

} // namespace

void printError(const QByteArray& text) {
    const QByteArray safe = SafeText::escapeControls(text);
    std::fwrite(safe.constData(), 1, size_t(safe.size()), stderr);
    std::fflush(stderr);
}

int runFetch(FetchOptions& options) {
    QByteArray& password = options.password;
    const WipeOnExit wipePassword(password);
    if (!options.passwordFile.isEmpty() || password == "-") {
        QString why;
        if (!readPassword(options.passwordFile.isEmpty() ? QStringLiteral("-") : options.passwordFile,
                          &password, &why)) {
            printError((why + QStringLiteral("\n")).toLocal8Bit());
            return ExitUsage;
        }
    }

    const bool toFolder = !options.outFolder.isEmpty();
    const QString folder = options.outFolder;
    if (toFolder) {
        if (const QString why = PrivateFile::makeFolder(folder); !why.isEmpty()) {
            printError((why + "\n").toLocal8Bit());
            return ExitWriteFailed;
        }
    }

    QSslSocket ws;
    ws.setObjectName(QStringLiteral("ws"));
    // One figure for all three: a slow server given more time is given it throughout.
    const std::chrono::seconds timeout = options.timeout;
    Pop3Session session(&ws, Pop3Session::Timeouts{timeout, timeout, timeout}, options.caCertificates);
    QCoreApplication* app = QCoreApplication::instance();
    int written = 0;

    QObject::connect(&session, &Pop3Session::messageReceived, app, [&](const QByteArray& text) {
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
    QObject::connect(&session, &Pop3Session::pop3Error, app,
                     [&](const QByteArray& answer, const QString& note) {
                         QByteArray shown = SafeText::cut(answer);
                         if (!note.isEmpty())
                             shown = shown.trimmed() + ' ' + note.toLocal8Bit();
                         printError("POP3 Error: " + shown + (shown.endsWith('\n') ? "" : "\n"));
                         QCoreApplication::exit(ExitCheckFailed);
                     });
    // The check went on without them; the next one asks for them again.
    QObject::connect(&session, &Pop3Session::messagesSkipped, app, [](const QByteArray& answer, int count) {
        printError("POP3 Error: " + SafeText::cut(answer) + " (" + QByteArray::number(count) +
                   (count == 1 ? " message" : " messages") + " could not be fetched)\n");
    });
    QObject::connect(&session, &Pop3Session::socketError, app, [&](int number, const QString& description) {
        printError("Winsock Error: #" + QByteArray::number(number) + "\r\n" + description.toLocal8Bit() +
                   "\n");
        QCoreApplication::exit(ExitCheckFailed);
    });
    QObject::connect(&session, &Pop3Session::tlsError, app, [&](const QString& reason) {
        printError("TLS Error: " + reason.toLocal8Bit() + "\n");
        QCoreApplication::exit(ExitCheckFailed);
    });
    QObject::connect(&session, &Pop3Session::noMessages, app, [] { printError("You have not message.\n"); });

    int checksDone = 0;
    QElapsedTimer clock;
    QObject::connect(&session, &Pop3Session::finished, app, [&] {
        ++checksDone;
        if (options.stats) {
            const QByteArray line = "check " + QByteArray::number(checksDone) + ": " +
                                    QByteArray::number(session.commandsSent()) + " commands, " +
                                    QByteArray::number(session.bytesReceived()) + " bytes received, " +
                                    QByteArray::number(double(clock.nsecsElapsed()) / 1e9, 'f', 4) + " s\n";
            printError(line);
        }
        const bool flushed = std::fflush(stdout) == 0;
        if (!flushed)
            printError("Cannot write to standard output\n");
        if (!flushed || checksDone == options.checks) {
            QCoreApplication::exit(flushed ? ExitOk : ExitWriteFailed);
            return;
        }
        clock.start();
        session.CheckMessageBoard(options.server, options.login, password);
    });

    clock.start();
    if (!session.CheckMessageBoard(options.server, options.login, password)) {
        printError("Error on Account data file. Correct it!\n");
        return ExitUsage;
    }
    return QCoreApplication::exec();
}
