/*
 * Turns an already loaded account into the text of a single warning box. of() gathers lines from
 * the password error or else the empty values, then from the settings, then from the CA file, and
 * joins them under one heading. When no check adds a line, warning stays empty.
 */
#include "AccountReview.h"

#include "check/CheckWording.h"
#include "mail/CaFile.h"

#include <QFile>

QString AccountReview::emptyValues(const AccountValues& values, const QString& file) {
    const struct {
        const QByteArray& value;
        const char* name;
    } lines[] = {{values.Server, "the server (line 1)"},
                 {values.Login, "the login (line 2)"},
                 {values.Password, "the password (line 3)"}};
    QStringList empty;
    for (const auto& line : lines)
        if (line.value.isEmpty())
            empty << QLatin1StringView(line.name);
    if (empty.isEmpty())
        return QString();
    QString names = empty.takeLast();
    if (!empty.isEmpty())
        names = empty.join(QStringLiteral(", ")) + QStringLiteral(" and ") + names;
    names[0] = names[0].toUpper();
    return QStringLiteral("%1 of %2 %3 empty.").arg(names, file, empty.isEmpty() ? "is" : "are");
}

AccountReview AccountReview::of(const AccountStore::Loaded& loaded, const QString& folder) {
    AccountReview review;
    const QString file = AccountFile::path(folder);
    const AccountSettings& settings = loaded.file.settings;
    QStringList lines;
    // With a password error the empty values are not listed, even if the server is empty too. Only
    // this branch sets an icon.
    if (!loaded.passwordError.isEmpty()) {
        lines << loaded.passwordError;
        review.icon = MessageBox::Icon::Exclamation;
    } else if (const QString empty = emptyValues(loaded.file.values, file); !empty.isEmpty()) {
        lines << empty;
    }
    if (const QString problems = settings.describeProblems(file); !problems.isEmpty())
        lines << problems;
    if (const AccountSettings::Setting* caFile = settings.find(AccountSettings::CaFile)) {
        const CaFile::Loaded anchors = CaFile::load(QFile::decodeName(caFile->value), folder);
        if (!anchors.problem.isEmpty())
            lines << QStringLiteral("Line %1 of %2 (cafile) %3").arg(caFile->line).arg(file, anchors.problem);
    }
    if (!lines.isEmpty())
        review.warning = QLatin1StringView(CheckWording::AccountError) + u'\n' + lines.join(u'\n');
    return review;
}
