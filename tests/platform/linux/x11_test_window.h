#pragma once

#include <xcb/xcb.h>

#include <QByteArray>

#include <cstdlib>

namespace studymoat::testing {

// A window of the test process's own X connection, with the given properties.
class TestWindow
{
public:
    explicit TestWindow(const QByteArray &display)
        : m_connection(xcb_connect(display.constData(), nullptr))
    {
        if (xcb_connection_has_error(m_connection))
            return;
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_root = screen->root;
        m_window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, m_root, 20, 20, 120, 80, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    }
    ~TestWindow() { xcb_disconnect(m_connection); }
    bool isValid() const { return m_window != 0; }
    quint32 id() const { return m_window; }

    void setString(xcb_atom_t property, const QByteArray &value)
    {
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, property, XCB_ATOM_STRING, 8, uint32_t(value.size()),
                            value.constData());
    }
    void setCardinal(const char *name, quint32 value)
    {
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, atom(name), XCB_ATOM_CARDINAL, 32, 1, &value);
    }
    void map()
    {
        xcb_map_window(m_connection, m_window);
        sync();
    }
    // Writes the root's active window directly, as a window manager would.
    void setActiveWindowOnRoot(quint32 window)
    {
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_root, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 32, 1, &window);
        sync();
    }

private:
    xcb_atom_t atom(const char *name)
    {
        xcb_intern_atom_reply_t *reply =
            xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, uint16_t(qstrlen(name)), name), nullptr);
        const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return result;
    }
    void sync() { free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr)); }

    xcb_connection_t *m_connection;
    xcb_window_t m_root = 0;
    xcb_window_t m_window = 0;
};

} // namespace studymoat::testing
