#pragma once

#include <QString>
#include <QStringList>

// Start at login through XDG autostart: a desktop entry in
// $XDG_CONFIG_HOME/autostart/ that runs this program continuous and hidden.
namespace Autostart {

// The entry's path; empty when there is no config folder.
QString entryPath();
bool isEnabled();

// Writes (atomically) or removes the entry. Empty on success, else why not.
QString enable(const QString& program);
QString disable();

// The Exec line's value for these arguments: each quoted as launchers read an
// Exec key, then escaped as a string value.
QString execValue(const QStringList& arguments);
// What the entry holds for this program.
QByteArray entryText(const QString& program);

} // namespace Autostart
