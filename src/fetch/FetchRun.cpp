#include "fetch/FetchRun.h"

#include "check/CheckWording.h"
#include "check/Checker.h"
#include "platform/PrivateFile.h"
#include "platform/Wipe.h"
#include "text/SafeText.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <unistd.h>

namespace {

// The item size is 1, so fwrite's result counts bytes and a short write shows as a mismatch; empty
// text compares 0 with 0 and succeeds. Success can still mean that the bytes sit in stdio's
// buffer, so the finished handler checks fflush as well.
bool writeAll(std::FILE* file, const QByteArray& text) {
    return std::fwrite(text.constData(), 1, size_t(text.size()), file) == size_t(text.size());
}

// The first line of a file or of standard input ("-"), line end cut. A
// password or token here stays out of the process list.
bool readSecret(const QString& source, const QString& what, qsizetype maxBytes, QByteArray* password,
                QString* error) {
    QFile file;
    const bool fromStdin = source == QStringLiteral("-");
    // A QFile opened on the stdin handle leaves standard input open when it is destroyed. For a
    // named file the comma expression sets the name first, because open() works on the name
    // already set.
    const bool opened = fromStdin ? file.open(stdin, QIODevice::ReadOnly)
                                  : (file.setFileName(source), file.open(QIODevice::ReadOnly));
    if (!opened) {
        *error = QStringLiteral("Cannot read the %1 from ").arg(what) + source + QStringLiteral(": ") +
                 file.errorString();
        return false;
    }
    // The check takes the open handle, so it has to follow open(). A finding is printed as a
    // warning and the secret is still read.
    if (!fromStdin) {
        const QString exposed = PrivateFile::othersMayRead(file.handle(), source,
                                                           QStringLiteral("Warning: the %1 file").arg(what));
        if (!exposed.isEmpty())
            printError((exposed + QStringLiteral("\n")).toLocal8Bit());
    }
    // The secret, its line end and a byte more, to tell a longer one.
    QByteArray line = file.readLine(maxBytes + 3);
    // With maxBytes 4096, up to 4099 bytes are read: 4096 bytes and CR LF make 4098, are cut back
    // to 4096 and pass; 4097 bytes and LF are cut to 4097 and refused below. Every trailing CR or
    // LF goes, so a secret cannot end in one.
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    const QString place = fromStdin ? QStringLiteral("standard input") : source;
    if (line.size() > maxBytes) {
        // The refused bytes were read into this local buffer, which the caller's wipe does not
        // reach.
        wipe(line);
        *error = QStringLiteral("The %1 in %2 is longer than %3 bytes").arg(what, place).arg(maxBytes);
        return false;
    }
    // Reached for an empty source and for a blank first line; later lines are not tried. As in the
    // other failures, *password keeps its old value.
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

    Checker::Settings settings;
    settings.accountFolder = options.accountFolder;
    settings.port = options.server.port;
    settings.caCertificates = options.caCertificates;
    // One figure for all three: a slow server given more time is given it throughout.
    settings.timeouts = Pop3Timeouts{options.timeout, options.timeout, options.timeout};
    settings.allowCleartext = options.allowCleartext;
    // Each message is written out as soon as it is complete and then dropped.
    settings.keepMessages = false;
    settings.strictAccount = true;
    settings.trust = TlsAdvice::Trust::FetchOption;
    Checker checker(std::move(settings));
    QCoreApplication* app = QCoreApplication::instance();
    int written = 0;
    // Mail goes out in large writes, not one for each message (stdio's own
    // buffer is a page); a terminal keeps its line buffering.
    static char outBuffer[256 * 1024];
    if (!toFolder && !isatty(fileno(stdout)))
        std::setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);

    QObject::connect(&checker, &Checker::messageReceived, app, [&](const QByteArray& text) {
        ++written;
        if (toFolder) {
            // Mail is private, and a planted file or link of that name is
            // never written through.
            const QString why = PrivateFile::createNew(
                QDir(folder).filePath(QString::number(written) + QStringLiteral(".eml")),
                QStringLiteral("The message file"), text);
            if (!why.isEmpty()) {
                checker.session()->abort();
                printError((why + "\n").toLocal8Bit());
                QCoreApplication::exit(ExitWriteFailed);
            }
        } else if (!writeAll(stdout, text)) {
            checker.session()->abort();
            printError("Cannot write to standard output\n");
            QCoreApplication::exit(ExitWriteFailed);
        }
    });

    int checksDone = 0;
    QElapsedTimer clock;
    QObject::connect(&checker, &Checker::checkEnded, app, [&](const CheckReport& report) {
        if (report.outcome == CheckReport::Outcome::Abandoned)
            return;
        for (const CheckWording::Notice& notice : CheckWording::notices(report, CheckWording::Face::Stderr))
            printError(notice.bytes);
        if (report.failed()) {
            // The server or the connection failed the check; else the account could not be used.
            const bool checkFailed = report.started || report.failure == CheckReport::Failure::SignInAgain;
            QCoreApplication::exit(checkFailed ? ExitCheckFailed : ExitUsage);
            return;
        }
        ++checksDone;
        if (options.stats) {
            const Pop3Session& session = *checker.session();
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
        checker.check();
    });

    if (options.accountFolder.isEmpty()) {
        checker.setAccount(options.server, options.login, password, secret);
        // From the event loop, so that a check refused at once can end it.
        QMetaObject::invokeMethod(
            &checker,
            [&] {
                clock.start();
                checker.check();
            },
            Qt::QueuedConnection);
    } else {
        // With --account, every check first gets the account's secret (a token
        // is refreshed when near its expiry).
        QObject::connect(&checker, &Checker::accountLoaded, app, [&] {
            clock.start();
            checker.check();
        });
        checker.loadAccount();
    }
    return QCoreApplication::exec();
}
