#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

// What "Open mail" opens: the mailer= line after the third line of account.dat.
//   no line, or an empty value   the desktop's program for mailto: links
//   https://...                  that webmail, in the web browser
//   anything else                a command line, split as a desktop entry's Exec
struct MailerSetting {
    static constexpr char Name[] = "mailer";

    enum class Kind { Desktop, Web, Command };
    Kind kind = Kind::Desktop;
    QUrl url;            // Web
    QString commandLine; // Command, as written

    // Empty with *problem set (a sentence) when the value cannot be used.
    static std::optional<MailerSetting> parse(const std::optional<QByteArray>& value, QString* problem);

    // A Command's program and arguments, mailto in the place of %u (empty: an
    // argument of %u alone is left out and the program opens on its own).
    QStringList arguments(const QString& mailto = QString()) const;

    // The provider's webmail for the server of a built-in provider (Google,
    // Microsoft), else an empty URL.
    static QUrl webmailFor(const QString& serverHost);
};
