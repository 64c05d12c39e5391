#pragma once

#include <QObject>
#include <functional>

// Whether an XEmbed system tray is on the X display now: a client owns the
// _NET_SYSTEM_TRAY_S<screen> selection of the display's default screen. Asked
// on a connection of its own in a worker thread, so the window's thread never
// waits on the X server; answer runs in context's thread, and not at all once
// context is gone. False where the display cannot be reached.
void askXEmbedTray(QObject* context, std::function<void(bool present)> answer);
