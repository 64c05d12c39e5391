#pragma once

// The least an XEmbed system tray is to a program looking for one: a window
// of a connection of its own to the X display that owns the
// _NET_SYSTEM_TRAY_S<screen> selection and says so to the root window (the
// MANAGER message). It embeds nothing. Run the test under tests/app/with-xvfb.sh;
// link PkgConfig::XCB.
#include <QByteArray>
#include <QString>

#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

class XEmbedTrayOwner {
public:
    XEmbedTrayOwner() = default;
    XEmbedTrayOwner(const XEmbedTrayOwner&) = delete;
    XEmbedTrayOwner& operator=(const XEmbedTrayOwner&) = delete;
    // Gone with its connection: the selection has no owner again.
    ~XEmbedTrayOwner() {
        if (m_c)
            xcb_disconnect(m_c);
    }

    // True once the selection is ours, as the X server says.
    bool start() {
        int number = 0;
        m_c = xcb_connect(nullptr, &number);
        if (xcb_connection_has_error(m_c))
            return fail(QStringLiteral("no X display"));
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_c));
        for (int i = 0; i < number && it.rem; ++i)
            xcb_screen_next(&it);
        const xcb_window_t root = it.data->root;
        m_window = xcb_generate_id(m_c);
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, m_window, root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        const xcb_atom_t selection = atom("_NET_SYSTEM_TRAY_S" + QByteArray::number(number));
        xcb_set_selection_owner(m_c, m_window, selection, XCB_CURRENT_TIME);
        xcb_get_selection_owner_reply_t* owner =
            xcb_get_selection_owner_reply(m_c, xcb_get_selection_owner(m_c, selection), nullptr);
        const bool ours = owner && owner->owner == m_window;
        std::free(owner);
        if (!ours)
            return fail(QStringLiteral("the selection was not given to the test"));
        xcb_client_message_event_t manager;
        std::memset(&manager, 0, sizeof manager);
        manager.response_type = XCB_CLIENT_MESSAGE;
        manager.format = 32;
        manager.window = root;
        manager.type = atom("MANAGER");
        manager.data.data32[0] = XCB_CURRENT_TIME;
        manager.data.data32[1] = selection;
        manager.data.data32[2] = m_window;
        xcb_send_event(m_c, 0, root, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&manager));
        xcb_flush(m_c);
        return true;
    }
    QString errorString() const { return m_error; }

private:
    xcb_atom_t atom(const QByteArray& name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            m_c, xcb_intern_atom(m_c, 0, uint16_t(name.size()), name.constData()), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return a;
    }
    bool fail(const QString& why) {
        m_error = why;
        return false;
    }

    xcb_connection_t* m_c = nullptr;
    xcb_window_t m_window = 0;
    QString m_error;
};
