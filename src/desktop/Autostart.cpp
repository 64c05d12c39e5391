#include "Autostart.h"

#include "platform/UserFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>

namespace Autostart {

namespace {

// Characters that make an argument need quotes (desktop entry spec, "The Exec key").
bool reserved(QChar c) {
    return c.isSpace() || QStringView(u"\"'\\><~|&;$*?#()`").contains(c);
}

QString quoted(QString argument) {
    // A field code would be expanded: a literal percent is doubled.
    argument.replace(u'%', QStringLiteral("%%"));
    if (!argument.isEmpty() && std::none_of(argument.cbegin(), argument.cend(), reserved))
        return argument;
    QString out = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            out += u'\\';
        out += c;
    }
    return out + u'"';
}

} // namespace

QString entryPath() {
    const UserFolders::Place config = UserFolders::configHome();
    return config.path.isEmpty() ? QString() : config.path + QStringLiteral("/autostart/quillmere.desktop");
}

bool isEnabled() {
    const QString path = entryPath();
    return !path.isEmpty() && QFile::exists(path);
}

QString execValue(const QStringList& arguments) {
    QStringList parts;
    for (const QString& a : arguments)
        parts << quoted(a);
    // The value is a string: its backslashes are escaped once more.
    return parts.join(u' ').replace(u'\\', QStringLiteral("\\\\"));
}

QByteArray entryText(const QString& program) {
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Quillmere\n"
                          "Comment=Checks one POP3 mailbox\n"
                          "Exec=%1\n"
                          // Launchers skip the entry once the program is gone.
                          "TryExec=%2\n"
                          "Icon=quillmere\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(execValue({program, QStringLiteral("--continuous"), QStringLiteral("--hidden")}),
             QString(program).replace(u'\\', QStringLiteral("\\\\")))
        .toUtf8();
}

QString enable(const QString& program) {
    const QString path = entryPath();
    if (path.isEmpty())
        return UserFolders::configHome().problem;
    // A line break cannot be written in an Exec value that every launcher reads alike.
    if (program.contains(u'\n') || program.contains(u'\r') || !QDir::isAbsolutePath(program))
        return QStringLiteral("The program's path %1 cannot be started from a desktop entry.").arg(program);
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return QStringLiteral("The folder %1 cannot be made.").arg(folder);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(entryText(program)) < 0 || !file.commit())
        return QStringLiteral("%1 cannot be written: %2").arg(path, file.errorString());
    return QString();
}

QString disable() {
    const QString path = entryPath();
    if (path.isEmpty() || !QFile::exists(path))
        return QString();
    QFile file(path);
    return file.remove() ? QString()
                         : QStringLiteral("%1 cannot be removed: %2").arg(path, file.errorString());
}

} // namespace Autostart
