// The launcher's side of X11 startup notification: prints the X server's time now ("time N"), then
// each startup-notification message that any program sends on the display, one a line, until it is
// ended. A launcher shows a busy cursor for a launch until the program it started says "remove".
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

xcb_atom_t atomNamed(xcb_connection_t *connection, const char *name)
{
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

} // namespace

int main()
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fputs("startup_notification_watcher: no X display\n", stderr);
        return 2;
    }
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_atom_t begin = atomNamed(connection, "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = atomNamed(connection, "_NET_STARTUP_INFO");
    // The messages go to the root window with PropertyChangeMask; the server's time comes with a
    // property change on a window of our own.
    const uint32_t rootMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(connection, screen->root, XCB_CW_EVENT_MASK, &rootMask);
    const xcb_window_t own = xcb_generate_id(connection);
    const uint32_t ownMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, own, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &ownMask);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, own, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 4, "time");
    xcb_flush(connection);

    std::string message;
    bool timeSaid = false;
    while (xcb_generic_event_t *event = xcb_wait_for_event(connection)) {
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_PROPERTY_NOTIFY && !timeSaid) {
            const auto *change = reinterpret_cast<xcb_property_notify_event_t *>(event);
            if (change->window == own) {
                std::printf("time %u\n", change->time);
                std::fflush(stdout);
                timeSaid = true;
            }
        } else if (type == XCB_CLIENT_MESSAGE) {
            const auto *client = reinterpret_cast<xcb_client_message_event_t *>(event);
            if (client->format == 8 && (client->type == begin || client->type == more)) {
                if (client->type == begin)
                    message.clear();
                const char *bytes = reinterpret_cast<const char *>(client->data.data8);
                const size_t length = strnlen(bytes, 20);
                message.append(bytes, length);
                if (length < 20) { // the closing nul: the message is whole
                    std::printf("%s\n", message.c_str());
                    std::fflush(stdout);
                    message.clear();
                }
            }
        }
        std::free(event);
    }
    xcb_disconnect(connection);
    return 0;
}
