#pragma once

#include "check/CheckReport.h"

#include <QByteArray>

// Which failures of a check pass by themselves (the network, a server that is
// down or busy for a while) and which need the user (a refused login, a
// certificate not trusted, a server that does not speak POP3 as it should).
namespace FailurePolicy {

// The failure passes: the continuous mode checks again at the next quarter hour.
bool passes(const CheckReport& report);

// What makes two failures the same failure (for telling it once while it
// lasts): its kind and its number or response code, not its wording.
QByteArray key(const CheckReport& report);

} // namespace FailurePolicy
