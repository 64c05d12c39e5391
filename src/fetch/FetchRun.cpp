#include "fetch/FetchRun.h"

#include "fetch/AccountSecrets.h"
#include "mail/Pop3Session.h"
#include "mail/TlsAdvice.h"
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
// password or token here stays out of the process list.
bool readSecret(const QString& source, const QString& what, qsizetype maxBytes, QByteArray* password,
                QString* error) {
    QFile file;
    const bool fromStdin = source == QStringLiteral("-");
    const bool opened = fromStdin ? file.open(stdin, QIODevice::ReadOnly)
                                  : (file.setFileName(source), file.open(QIODevice::ReadOnly));
    if (!opened) {
        *error = QStringLiteral("Cannot read the %1 from ").arg(what) + source + QStringLiteral(": ") +
                 file.errorString();
        return false;
    }
    if (!fromStdin) {
        const QString exposed = PrivateFile::othersMayRead(file.handle(), source,
                                                           QStringLiteral("Warning: the %1 file").arg(what));
        if (!exposed.isEmpty())
            printError((exposed + QStringLiteral("\n")).toLocal8Bit());
    }
    // The secret, its line end and a byte more, to tell a longer one.
    QByteArray line = file.readLine(maxBytes + 3);
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    const QString place = fromStdin ? QStringLiteral("standard input") : source;
    if (line.size() > maxBytes) {
        wipe(line);
        *error = QStringLiteral("The %1 in %2 is longer than %3 bytes").arg(what, place).arg(maxBytes);
        return false;
    }
    if (line.isEmpty()) {
        *error = QStringLiteral("No %1 in %2").arg(what, place);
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
    Pop3Dialogue::Secret secret = Pop3Dialogue::Secret::Password;
    if (!options.passwordFile.isEmpty() || password == "-" || !options.bearerFile.isEmpty()) {
        QString why;
        const bool token = !options.bearerFile.isEmpty();
        // Access tokens run to a few kilobytes.
        const bool read =
            token ? readSecret(options.bearerFile, QStringLiteral("access token"), 16384, &password, &why)
                  : readSecret(options.passwordFile.isEmpty() ? QStringLiteral("-") : options.passwordFile,
                               QStringLiteral("password"), 4096, &password, &why);
        if (!read) {
            printError((why + QStringLiteral("\n")).toLocal8Bit());
            return ExitUsage;
        }
        if (token)
            secret = Pop3Dialogue::Secret::BearerToken;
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
    Pop3Session session(&ws, Pop3Timeouts{timeout, timeout, timeout}, options.caCertificates);
    session.setCleartextAllowed(options.allowCleartext);
    const TlsAdvice advice(&ws);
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
                     [&](const QByteArray& answer, const QString& note, const QString& advice) {
                         QByteArray shown = SafeText::cut(answer);
                         if (!note.isEmpty())
                             shown = shown.trimmed() + ' ' + note.toLocal8Bit();
                         if (!shown.endsWith('\n'))
                             shown += '\n';
                         if (!advice.isEmpty())
                             shown += advice.toLocal8Bit() + '\n';
                         printError("POP3 Error: " + shown);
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
        const QString lines = advice.lines(TlsAdvice::Trust::FetchOption, reason);
        printError("TLS Error: " + (lines.isEmpty() ? reason : reason + u'\n' + lines).toLocal8Bit() + "\n");
        QCoreApplication::exit(ExitCheckFailed);
    });
    QObject::connect(&session, &Pop3Session::noMessages, app, [] { printError("You have not message.\n"); });

    int checksDone = 0;
    QElapsedTimer clock;
    // With --account, every check first gets the account's secret (a token
    // is refreshed when near its expiry); otherwise the one read above.
    AccountSecrets account(options.accountFolder, options.server.port);
    const auto startCheck = [&] {
        if (options.accountFolder.isEmpty()) {
            session.CheckMessageBoard(options.server, options.login, password, secret);
            return;
        }
        account.get(app, [&](const AccountSecrets::Secret& got) {
            if (!got.problem.isEmpty()) {
                printError((got.problem + QStringLiteral("\n")).toLocal8Bit());
                QCoreApplication::exit(got.signInAgain ? ExitCheckFailed : ExitUsage);
                return;
            }
            clock.start();
            if (!session.CheckMessageBoard(got.server, got.login, got.secret, got.kind)) {
                printError("Error on Account data file. Correct it!\n");
                QCoreApplication::exit(ExitUsage);
            }
        });
    };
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
        startCheck();
    });

    if (options.accountFolder.isEmpty()) {
        clock.start();
        if (!session.CheckMessageBoard(options.server, options.login, password, secret)) {
            printError("Error on Account data file. Correct it!\n");
            return ExitUsage;
        }
    } else {
        startCheck();
    }
    return QCoreApplication::exec();
}
