/*
 * Starts the user's mail program or webmail and reports the outcome through opened or problem. A
 * command or web address is tried at once; the desktop's default first needs an answer from
 * xdg-mime, so open returns before that outcome is known. onHandlerAnswer then chooses between the
 * desktop entry it was told of, the provider's webmail and a plain mailto: link handed to the
 * desktop.
 */
#include "MailLauncher.h"

#include "ExecLine.h"
#include "MailerSetting.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

namespace {

constexpr int kQueryMs = 10000;
const QString kMailto = QStringLiteral("mailto:");

} // namespace

MailLauncher::MailLauncher(QObject* parent) : QObject(parent) {}

void MailLauncher::open(const MailerSetting& mailer, const QString& where, const QString& serverHost) {
    switch (mailer.kind) {
    case MailerSetting::Kind::Command:
        // parse has already expanded this command line once, so a setting that came from it yields
        // at least the program name, which start relies on.
        if (start(mailer.arguments(), where))
            emit opened();
        return;
    case MailerSetting::Kind::Web:
        if (openUrl(mailer.url))
            emit opened();
        return;
    case MailerSetting::Kind::Desktop:
        openDesktopDefault(serverHost);
        return;
    }
}

bool MailLauncher::start(const QStringList& command, const QString& what) {
    QProcess process;
    process.setProgram(command.first());
    process.setArguments(command.mid(1));
    process.setWorkingDirectory(QDir::homePath());
    process.setStandardInputFile(QProcess::nullDevice());
    // Detached, the program runs on after this local object is gone and after Quillmere itself
    // ends.
    if (process.startDetached())
        return true;
    emit problem(QStringLiteral("The mail program %1 (%2) could not be started: %3")
                     .arg(command.first(), what, process.errorString()),
                 false);
    return false;
}

bool MailLauncher::openUrl(const QUrl& url) {
    if (QDesktopServices::openUrl(url))
        return true;
    emit problem(QStringLiteral("The web browser could not be started for %1.").arg(url.toDisplayString()),
                 false);
    return false;
}

void MailLauncher::openDesktopDefault(const QString& serverHost) {
    if (m_query)
        return; // asked already; its answer opens the program
    auto* query = new QProcess(this);
    // The pointer turns null by itself when the process object is deleted, which lets a later call
    // ask again.
    m_query = query;
    query->setStandardInputFile(QProcess::nullDevice());
    query->setProcessChannelMode(QProcess::SeparateChannels);
    auto* timeout = new QTimer(query);
    timeout->setSingleShot(true);
    // Killing leads to finished with a crash status, so a query that hangs counts as an empty
    // answer.
    connect(timeout, &QTimer::timeout, query, [query] { query->kill(); });
    connect(
        query, &QProcess::finished, this, [this, query, serverHost](int code, QProcess::ExitStatus status) {
            query->deleteLater();
            const QString id =
                QString::fromUtf8(query->readAllStandardOutput()).section(u'\n', 0, 0).trimmed();
            onHandlerAnswer(serverHost, status == QProcess::NormalExit && code == 0 ? id : QString(), true);
        });
    connect(query, &QProcess::errorOccurred, this, [this, query, serverHost](QProcess::ProcessError error) {
        // A kill or crash also arrives here, but finished follows for those; a failed start has no
        // finished, so each query is answered once.
        if (error != QProcess::FailedToStart)
            return;
        query->deleteLater();
        // No xdg-utils: the desktop's own way, whatever it does with mailto:.
        onHandlerAnswer(serverHost, QString(), false);
    });
    // The handlers are connected before start, so a failure reported from within it is not missed.
    timeout->start(kQueryMs);
    query->start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"),
                                              QStringLiteral("x-scheme-handler/mailto")});
}

void MailLauncher::onHandlerAnswer(const QString& serverHost, const QString& entryId, bool asked) {
    if (!asked) {
        if (QDesktopServices::openUrl(QUrl(kMailto)))
            emit opened();
        else
            emit problem(QStringLiteral("The desktop could not open its mail program."), false);
        return;
    }
    if (entryId.isEmpty()) {
        const QUrl webmail = MailerSetting::webmailFor(serverHost);
        if (webmail.isEmpty()) {
            emit problem(QStringLiteral("This desktop has no mail program set for mail links. Choose "
                                        "one in Settings > Mail program, or set it among the desktop's "
                                        "default applications."),
                         true);
            return;
        }
        if (openUrl(webmail))
            emit opened();
        return;
    }
    // The id must be a bare file name: one with a slash could lead the lookup out of the
    // applications folders.
    const QString path = entryId.endsWith(QLatin1String(".desktop")) && !entryId.contains(u'/')
                             ? QStandardPaths::locate(QStandardPaths::ApplicationsLocation, entryId)
                             : QString();
    QFile file(path);
    ExecLine::Entry entry;
    if (!path.isEmpty() && file.open(QIODevice::ReadOnly))
        entry = ExecLine::readDesktopEntry(file.read(64 * 1024));
    const std::optional<QStringList> command =
        entry.exec.isEmpty() ? std::nullopt : ExecLine::expand(entry.exec, QString(), nullptr);
    // With asked false the nested call takes the first branch and cannot come back here.
    if (!command) {
        // An entry this cannot read: handed to the desktop as a link.
        onHandlerAnswer(serverHost, QString(), false);
        return;
    }
    QStringList run = *command;
    // An entry for mutt with Terminal=true runs as x-terminal-emulator -e mutt.
    if (entry.terminal)
        run = QStringList{QStringLiteral("x-terminal-emulator"), QStringLiteral("-e")} + run;
    if (start(run, QDir::toNativeSeparators(path)))
        emit opened();
}
