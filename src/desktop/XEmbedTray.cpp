/*
 * Asks for the tray's owner in a pool thread and brings the answer back through a future watcher.
 */
#include "XEmbedTray.h"

#include <QByteArray>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <cstdlib>
#include <xcb/xcb.h>

namespace {

bool trayOwned() {
    int screen = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen);
    bool owned = false;
    // xcb_connect returns an object even when it fails, so the disconnect below is due on both
    // paths.
    if (!xcb_connection_has_error(c)) {
        const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(screen);
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.constData()), nullptr);
        if (atom) {
            xcb_get_selection_owner_reply_t* owner =
                xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
            owned = owner && owner->owner != XCB_WINDOW_NONE;
            std::free(owner);
            std::free(atom);
        }
    }
    xcb_disconnect(c);
    return owned;
}

} // namespace

void askXEmbedTray(QObject* context, std::function<void(bool present)> answer) {
    auto* watcher = new QFutureWatcher<bool>(context);
    QObject::connect(watcher, &QFutureWatcher<bool>::finished, context,
                     [watcher, answer = std::move(answer)] {
                         // Deletion waits for the event loop, so result() still has its watcher.
                         watcher->deleteLater();
                         answer(watcher->result());
                     });
    // Set after the connect, so that a quick finish is not missed.
    watcher->setFuture(QtConcurrent::run(trayOwned));
}
