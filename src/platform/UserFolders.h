#pragma once

#include <QString>

// The per-user base folders after the XDG rules: a relative value is ignored,
// and without an absolute HOME there is no place at all (rather than "/").
namespace UserFolders {

struct Place {
    QString path;    // empty when there is no place
    QString problem; // why not, for the user
};

// $XDG_CONFIG_HOME when absolute, else $HOME/.config.
Place configHome();
// $XDG_CACHE_HOME when absolute, else $HOME/.cache.
Place cacheHome();
// $XDG_STATE_HOME when absolute, else $HOME/.local/state.
Place stateHome();

// The folder of account.dat for a program that lives in programFolder:
// beside it, as a copy of its own in a folder of the user's keeps it; for a
// program in one of the system's program folders (/usr/bin, ...) or in a
// folder the user cannot write, configHome()/quillmere, made (mode 0700)
// when missing. The program folder still when there is no config folder.
QString accountFolder(const QString& programFolder);

} // namespace UserFolders
