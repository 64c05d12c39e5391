/*
 * Turns a command line in desktop entry syntax into a program and its arguments, and reads such a
 * line out of a desktop entry file. readDesktopEntry undoes the file's own escapes first; expand
 * then has a Splitter walk the text once, resolving quotes and field codes word by word. The first
 * error ends the walk with a sentence for the caller and no arguments.
 */
#include "ExecLine.h"

namespace ExecLine {
namespace {

// Characters an unquoted argument may not hold.
const QString kReserved = QStringLiteral("\"'\\><~|&;$*?#()`");

bool isBlank(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\n';
}

// Lives for one expand call: line and url are references, so both strings must outlive it. problem
// may be null.
struct Splitter {
    const QString& line;
    const QString& url;
    QString* problem;
    QStringList args;
    int urlCodes = 0;

    bool fail(const QString& why) {
        if (problem)
            *problem = why;
        return false;
    }

    // A field code after '%' at line[i]; appends to word. dropWord: the code
    // stood alone and gives no argument.
    bool code(qsizetype& i, bool quoted, QString& word, bool& wholeCode, bool& dropWord) {
        if (i + 1 >= line.size())
            return fail(QStringLiteral("A % at the end must be written %%."));
        const QChar c = line[++i];
        if (c == u'%') {
            word += u'%';
            return true;
        }
        if (quoted)
            return fail(QStringLiteral("The field code %%1 may not stand inside quotes.").arg(c));
        // i now stands on the code letter, so the next character decides whether the word ends
        // here.
        const bool alone = word.isEmpty() && (i + 1 >= line.size() || isBlank(line[i + 1]));
        if (c == u'u' || c == u'U' || c == u'f' || c == u'F') {
            if (++urlCodes > 1)
                return fail(QStringLiteral("Only one of %u, %U, %f and %F may be used."));
            // An argument --to=%u is fine and becomes --to= plus the address, while --to=%U is
            // refused.
            if ((c == u'U' || c == u'F') && !alone)
                return fail(QStringLiteral("%%1 must be an argument of its own.").arg(c));
        }
        if (c == u'u' || c == u'U') {
            // With an empty url, prog %u gives prog alone, but prog --to=%u still gives the
            // argument --to= with nothing after it.
            if (alone && url.isEmpty())
                dropWord = true;
            word += url;
            wholeCode = alone;
            return true;
        }
        if (QStringLiteral("fFdDnNvmick").contains(c)) {
            // Nothing of these applies: a file list, an icon, a desktop file.
            if (alone)
                dropWord = true;
            return true;
        }
        return fail(QStringLiteral("%%1 is not a field code (%u stands for the address).").arg(c));
    }

    bool run() {
        qsizetype i = 0;
        while (i < line.size()) {
            while (i < line.size() && isBlank(line[i]))
                ++i;
            if (i >= line.size())
                break;
            QString word;
            bool dropWord = false, wholeCode = false, started = false;
            bool quoted = false;
            // Quotes only change how blanks and reserved characters are read within a word, so a"b
            // c"d is the single argument ab cd.
            for (; i < line.size() && (quoted || !isBlank(line[i])); ++i) {
                const QChar c = line[i];
                started = true;
                if (c == u'"') {
                    quoted = !quoted;
                    continue;
                }
                if (quoted && c == u'\\') {
                    if (i + 1 >= line.size() || !QStringLiteral("\"`$\\").contains(line[i + 1]))
                        return fail(
                            QStringLiteral("Inside quotes a backslash must come before \", `, $ or \\."));
                    word += line[++i];
                    continue;
                }
                if (c == u'%') {
                    // code leaves i on the letter after the percent sign, and the loop's own step
                    // moves past it.
                    if (!code(i, quoted, word, wholeCode, dropWord))
                        return false;
                    continue;
                }
                if (!quoted && kReserved.contains(c))
                    return fail(QStringLiteral("The character %1 must stand inside double quotes.").arg(c));
                word += c;
            }
            if (quoted)
                return fail(QStringLiteral("A double quote is not closed."));
            if (started && !dropWord)
                args << word;
        }
        // Reached also by a line of %u alone with an empty url. Callers may take the first element
        // of a successful result without a check.
        if (args.isEmpty())
            return fail(QStringLiteral("It names no program."));
        if (args.first().contains(u'='))
            return fail(QStringLiteral("The program's name may not hold an = sign."));
        return true;
    }
};

// A desktop entry's string escapes.
QString unescaped(const QString& value) {
    // An unknown escape gives the character after the backslash, and a lone backslash at the end
    // stays. For example "a\\$b" in the file becomes "a\$b" here, which expand then reads as a$b.
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != u'\\' || i + 1 >= value.size()) {
            out += value[i];
            continue;
        }
        const QChar c = value[++i];
        out += c == u's'   ? QChar(u' ')
               : c == u'n' ? QChar(u'\n')
               : c == u't' ? QChar(u'\t')
               : c == u'r' ? QChar(u'\r')
                           : c;
    }
    return out;
}

} // namespace

std::optional<QStringList> expand(const QString& line, const QString& url, QString* problem) {
    Splitter s{line, url, problem, {}};
    if (!s.run())
        return std::nullopt;
    return s.args;
}

Entry readDesktopEntry(const QByteArray& fileBytes) {
    Entry entry;
    bool inMain = false, hidden = false;
    for (const QByteArray& raw : fileBytes.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            // Other groups, such as those for extra actions, may have an Exec of their own, which
            // must not be taken.
            inMain = line == "[Desktop Entry]";
            continue;
        }
        if (!inMain || line.startsWith('#'))
            continue;
        const qsizetype eq = line.indexOf('=');
        if (eq < 0)
            continue;
        const QByteArray key = line.left(eq).trimmed();
        const QString value = QString::fromUtf8(line.mid(eq + 1).trimmed());
        if (key == "Exec" && entry.exec.isEmpty())
            entry.exec = unescaped(value);
        else if (key == "Terminal")
            entry.terminal = value == QLatin1String("true");
        else if (key == "Hidden")
            hidden = value == QLatin1String("true");
    }
    // Applied after the loop because the Hidden line may stand before or after Exec.
    if (hidden)
        entry.exec.clear();
    return entry;
}

} // namespace ExecLine
