#include "Hardening.h"

#include <QStringList>

#include <cerrno>
#include <cstring>

#if defined(Q_OS_UNIX)
#include <sys/resource.h>
#endif
#if defined(Q_OS_LINUX)
#include <sys/prctl.h>
#endif

namespace Hardening {

QString protectProcess() {
    QStringList failed;
#if defined(Q_OS_UNIX)
    // A core file would hold the password in the clear.
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_CORE, &none) != 0)
        failed << QStringLiteral("core dumps stay on (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
#endif
#if defined(Q_OS_LINUX)
    // Also stops ptrace and /proc/PID/mem by other processes of this user, and
    // a core dump through a pipe in core_pattern, which ignores RLIMIT_CORE.
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        failed << QStringLiteral("the process stays dumpable (%1)")
                      .arg(QString::fromLocal8Bit(std::strerror(errno)));
#endif
    // Windows: WerAddExcludedApplication() and SetErrorMode(SEM_NOGPFAULTERRORBOX)
    // keep crash dumps off; the default process DACL already keeps other users out.
    return failed.join(QStringLiteral("; "));
}

} // namespace Hardening
