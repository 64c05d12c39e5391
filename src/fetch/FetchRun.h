#pragma once

#include "fetch/FetchOptions.h"

#include <QByteArray>

enum FetchExitCode { ExitOk = 0, ExitCheckFailed = 1, ExitUsage = 2, ExitWriteFailed = 3 };

// To standard error, control characters escaped, so that server text cannot
// drive the terminal.
void printError(const QByteArray& text);

// Reads the password where the options say (a file, or standard input for
// "-"), then runs the checks in the event loop of the running QCoreApplication.
// Each message is written out as soon as it is complete and then dropped, so
// memory stays near the size of one message. Returns the exit code; the
// password is wiped before it returns.
int runFetch(FetchOptions& options);
