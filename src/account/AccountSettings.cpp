/*
 * Sorts the lines after an account file's third into settings and problems in one pass, and
 * answers lookups from the result. parse() gets the line bounds from AccountLines::split() and
 * each name from nameOf(), the same test AccountLines::apply() uses to find the line to edit, so
 * reader and editor agree on what a name is. A bad line adds a problem and the pass goes on.
 */
#include "AccountSettings.h"

#include "AccountLines.h"

#include <QHash>
#include <algorithm>

namespace {

bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isNameByte(char c) {
    return isLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
}

bool isBlank(QByteArrayView line) {
    return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t'; });
}

} // namespace

bool AccountSettings::isValidName(QByteArrayView name) {
    return !name.isEmpty() && name.size() <= MaxNameBytes && isLetter(name.front()) &&
           std::all_of(name.begin(), name.end(), isNameByte);
}

std::optional<QByteArray> AccountSettings::nameOf(QByteArrayView line) {
    // The first '=' ends the name, so "scope=a=b" gives "scope". "=x" has an empty name and "scope
    // =x" a space in it, so both give nullopt.
    const qsizetype equals = line.indexOf('=');
    if (equals < 0 || !isValidName(line.first(equals)))
        return std::nullopt;
    return line.first(equals).toByteArray();
}

AccountSettings AccountSettings::parse(const QByteArray& fileBytes) {
    AccountSettings settings;
    // The first line of each name, looked up rather than searched: a file of
    // thousands of names must not cost their square.
    QHash<QByteArray, int> firstLine;
    const QList<AccountLines::Line> lines = AccountLines::split(fileBytes);
    for (qsizetype n = 3; n < lines.size(); ++n) {
        const int number = int(n + 1);
        const AccountLines::Line& line = lines[n];
        const QByteArrayView text = QByteArrayView(fileBytes).sliced(line.start, line.end - line.start);
        // Checked while text is still a view into fileBytes, so an overlong line is not copied.
        if (text.size() > AccountLines::MaxLineBytes) {
            settings.m_problems.append(
                {number, QStringLiteral("is longer than %1 bytes.").arg(AccountLines::MaxLineBytes)});
            continue;
        }
        if (isBlank(text))
            continue;
        const std::optional<QByteArray> name = nameOf(text);
        if (!name) {
            settings.m_problems.append({number, QStringLiteral("is not a setting of the form name=value.")});
            continue;
        }
        if (const auto first = firstLine.constFind(*name); first != firstLine.constEnd()) {
            settings.m_problems.append(
                {number, QStringLiteral("sets %1 again (line %2 sets it first, and that one is used).")
                             .arg(QString::fromLatin1(*name))
                             .arg(*first)});
            continue;
        }
        firstLine.insert(*name, number);
        // The 1 skips the '=': in "scope=a b" the name has 5 bytes and the value starts at offset
        // 6. "scope=" is sliced at its end and gives an empty value, which still counts as set.
        settings.m_settings.append({*name, text.sliced(name->size() + 1).toByteArray(), number});
    }
    return settings;
}

// The pointer leads into m_settings, so it holds only while this object lives unchanged.
const AccountSettings::Setting* AccountSettings::find(QByteArrayView name) const {
    for (const Setting& setting : m_settings)
        if (setting.name == name)
            return &setting;
    return nullptr;
}

std::optional<QByteArray> AccountSettings::value(QByteArrayView name) const {
    if (const Setting* setting = find(name))
        return setting->value;
    return std::nullopt;
}

QString AccountSettings::describeProblems(const QString& file) const {
    QStringList lines;
    for (const Problem& problem : m_problems.first(qMin<qsizetype>(m_problems.size(), MaxShownProblems)))
        lines << QStringLiteral("Line %1 of %2 %3").arg(problem.line).arg(file, problem.what);
    // With 7 problems, 5 are listed and more is 2; with 3 it is -2 and no count is added.
    if (const qsizetype more = m_problems.size() - MaxShownProblems; more > 0)
        lines << (more == 1 ? QStringLiteral("1 more line with a problem is not listed here.")
                            : QStringLiteral("%1 more lines with a problem are not listed here.").arg(more));
    return lines.join(u'\n');
}
