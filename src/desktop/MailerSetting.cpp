/*
 * Turns the text of the mail program setting into one of three kinds, and a command back into
 * something that can be started. parse checks the value up front, so a faulty address or command
 * line is reported there and not when the user opens mail. Command lines stay as written and are
 * split afresh by arguments.
 */
#include "MailerSetting.h"

#include "ExecLine.h"

#include <QHostAddress>
#include <QRegularExpression>

namespace {

bool isLoopback(const QString& host) {
    // No name is looked up: a host other than localhost counts only when written as a loopback
    // address, such as 127.0.0.1.
    const QHostAddress address(host);
    return host == QLatin1String("localhost") || (!address.isNull() && address.isLoopback());
}

} // namespace

std::optional<MailerSetting> MailerSetting::parse(const std::optional<QByteArray>& value, QString* problem) {
    MailerSetting setting;
    const QString text = value ? QString::fromLocal8Bit(*value).trimmed() : QString();
    if (text.isEmpty())
        return setting;
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    const QRegularExpressionMatch match = scheme.match(text);
    // "name:" followed by "//" is an address; a program is never named so.
    if (match.hasMatch() && text.mid(match.capturedLength()).startsWith(QLatin1String("//"))) {
        const QUrl url(text, QUrl::StrictMode);
        const QString s = url.scheme().toLower();
        // Plain http is accepted only towards this machine, where the traffic does not leave it.
        const bool secure =
            s == QLatin1String("https") || (s == QLatin1String("http") && isLoopback(url.host()));
        if (!url.isValid() || url.host().isEmpty() || !secure) {
            if (problem)
                *problem = QStringLiteral("A web address here must be a whole https:// address, such as "
                                          "https://mail.google.com/.");
            return std::nullopt;
        }
        setting.kind = Kind::Web;
        setting.url = url;
        return setting;
    }
    // A trial run whose arguments are dropped; it fills *problem if the line cannot be split.
    if (!ExecLine::expand(text, QString(), problem))
        return std::nullopt;
    setting.kind = Kind::Command;
    setting.commandLine = text;
    return setting;
}

QStringList MailerSetting::arguments(const QString& mailto) const {
    return ExecLine::expand(commandLine, mailto, nullptr).value_or(QStringList());
}

QUrl MailerSetting::webmailFor(const QString& serverHost) {
    const QString host = serverHost.toLower();
    if (host == QLatin1String("pop.gmail.com"))
        return QUrl(QStringLiteral("https://mail.google.com/"));
    if (host == QLatin1String("outlook.office365.com"))
        return QUrl(QStringLiteral("https://outlook.office.com/mail/"));
    if (host == QLatin1String("pop-mail.outlook.com"))
        return QUrl(QStringLiteral("https://outlook.live.com/mail/"));
    return QUrl();
}
