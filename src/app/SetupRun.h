#pragma once

#include <QString>
#include <functional>

// quillmere --setup: the account editor before the usual start, so that a
// first account needs no hand-written file.
namespace SetupRun {

// Opens the account editor on the account file in folder, on empty boxes when
// there is none; Save writes the file, Cancel writes nothing. then runs once
// the editor has closed, however it closed.
void open(const QString& folder, std::function<void()> then);

} // namespace SetupRun
