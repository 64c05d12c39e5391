#pragma once

#include "ProcessRun.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <optional>
#include <pwd.h>
#include <unistd.h>

// "Another user" for the tests is nobody, as for Dovecot's mail processes.
// Acting as it needs root, which CI has.
struct OtherUser {
    uid_t uid = 0;
    gid_t gid = 0;

    static std::optional<OtherUser> nobody() {
        if (::geteuid() != 0)
            return std::nullopt;
        const passwd* pw = ::getpwnam("nobody");
        if (!pw)
            return std::nullopt;
        return OtherUser{pw->pw_uid, pw->pw_gid};
    }

    // Gives the file (a link itself, not its target) to this user.
    bool own(const QString& path) const {
        return ::lchown(QFile::encodeName(path).constData(), uid, gid) == 0;
    }

    // The command line that runs program as this user (setpriv, util-linux).
    QStringList run(const QString& program, const QStringList& arguments = {}) const {
        return QStringList{QStringLiteral("setpriv"),
                           QStringLiteral("--reuid=%1").arg(uid),
                           QStringLiteral("--regid=%1").arg(gid),
                           QStringLiteral("--clear-groups"),
                           QStringLiteral("--"),
                           program} +
               arguments;
    }

    // Runs the current test function's current row again, as this user, in a
    // copy of this test program (the build folder may be closed to the user);
    // exit code 0 means the row passed there.
    ProcessRun runThisRow() const {
        static QTemporaryDir place;
        const QString self = QCoreApplication::applicationFilePath();
        const QString copy = place.filePath(QFileInfo(self).fileName());
        if (!QFileInfo::exists(copy) &&
            !(QFile::copy(self, copy) &&
              QFile::setPermissions(place.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                      QFile::ReadOther | QFile::ExeOther)))
            return {};
        QString row = QString::fromLatin1(QTest::currentTestFunction());
        if (const char* tag = QTest::currentDataTag())
            row += QLatin1Char(':') + QString::fromLatin1(tag);
        const QStringList command = run(copy, {row});
        return runProcess(command.first(), command.mid(1), 120000);
    }
};
