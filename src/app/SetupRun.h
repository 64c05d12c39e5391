#pragma once

#include <QString>
#include <functional>

// quillmere --setup: the set-up assistant before the usual start, so that a
// first account needs no hand-written file and no terminal.
namespace SetupRun {

// Opens the set-up assistant on the account file in folder (its server and
// login, when there is one); Save writes the file, Cancel writes nothing.
// then runs once the assistant has closed, however it closed.
void open(const QString& folder, std::function<void()> then);

} // namespace SetupRun
