#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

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
};
