#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>

// Opens one of the program's own modules (PREFIX/lib/quillmere), so that a
// library few runs need is mapped only when first used. Beside the installed
// program first; where this build put it only for a program of this build,
// so that an installed copy never runs code from a build folder. Never
// unloaded: what it made may outlive any caller.
namespace PrivateModule {

// The module's entry, or null with *failure saying why; `accepted` checks
// what the entry gives (its version) before the next place is tried.
QFunctionPointer open(const QString& installedFromBin, const QString& built, const char* entry,
                      const std::function<bool(QFunctionPointer)>& accepted, QString* failure);

} // namespace PrivateModule
