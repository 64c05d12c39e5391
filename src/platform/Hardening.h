#pragma once

#include <QString>

// Process-wide protection of the secrets a process holds (the password, the
// key). Called first thing in main() by every executable.
namespace Hardening {

// No core dumps, and no debugger or /proc reader of the same user may look
// into memory. Returns why a part of it failed, or an empty string.
QString protectProcess();

} // namespace Hardening
