#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

// A command line written as a desktop entry's Exec key is: arguments split at
// blanks, double quotes around an argument that holds a blank or a reserved
// character (inside them \" \` \$ \\ stand for the character), %u or %U where a
// URL goes, %% for a percent sign. No shell ever sees it.
namespace ExecLine {

// The program and its arguments, url in the place of %u/%U (with an empty url
// an argument of the code alone is left out, as a launcher does for no URL).
// The file codes %f %F and %i %c %k, which need a desktop entry, are left out
// too. Empty with *problem set (one sentence) when the line cannot be read.
std::optional<QStringList> expand(const QString& line, const QString& url, QString* problem);

// What a desktop entry file holds for starting the program: its Exec key with
// the file format's escapes (\s \n \t \r \\) undone, and whether it runs in a
// terminal. exec is empty when the file has no usable entry.
struct Entry {
    QString exec;
    bool terminal = false;
};
Entry readDesktopEntry(const QByteArray& fileBytes);

} // namespace ExecLine
