#pragma once

#include "OtherUser.h"
#include "ProcessRun.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <optional>

// Runs account_probe (see account_probe.cpp) as this user or as another one,
// and returns the lines it printed; none when it failed.
inline QStringList runProbe(const std::optional<OtherUser>& as, const QStringList& arguments) {
    // A copy where any user may run it: the build folder may be closed to them.
    static QTemporaryDir place;
    const QString copy = place.filePath(QStringLiteral("account_probe"));
    if (!QFileInfo::exists(copy) &&
        !(QFile::copy(QStringLiteral(ACCOUNT_PROBE), copy) &&
          QFile::setPermissions(place.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                  QFile::ReadOther | QFile::ExeOther)))
        return {};
    const QStringList command = as ? as->run(copy, arguments) : QStringList{copy} + arguments;
    const ProcessRun run = runProcess(command.first(), command.mid(1), 30000);
    if (run.exitCode != 0)
        return {};
    QStringList lines = QString::fromLocal8Bit(run.out).split(QLatin1Char('\n'));
    lines.removeLast(); // after the final line end
    return lines;
}
