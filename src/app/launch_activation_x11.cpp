// Bringing a window forward for a launch on X11, through the X connection Qt opened.
#include "launch_activation.h"

#include <QGuiApplication>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <xcb/xcb.h>

namespace studymoat {

namespace {

xcb_atom_t atomNamed(xcb_connection_t *connection, const char *name)
{
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

xcb_window_t rootOf(xcb_connection_t *connection, xcb_window_t window)
{
    xcb_query_tree_reply_t *tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
    const xcb_window_t root = tree ? tree->root : xcb_window_t(XCB_WINDOW_NONE);
    std::free(tree);
    return root;
}

// The time of the user's action that a startup id carries ("..._TIME1234"); 0 when none.
quint32 startupTime(const QByteArray &startupId)
{
    const qsizetype at = startupId.lastIndexOf("_TIME");
    bool ok = false;
    const quint32 time = at >= 0 ? startupId.mid(at + 5).toUInt(&ok) : 0;
    return ok ? time : 0;
}

void sendClientMessage(xcb_connection_t *connection, xcb_window_t root, xcb_window_t window, xcb_atom_t type, uint8_t format,
                       const void *data, uint32_t eventMask)
{
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = format;
    event.window = window;
    event.type = type;
    std::memcpy(event.data.data8, data, sizeof event.data.data8);
    xcb_send_event(connection, 0, root, eventMask, reinterpret_cast<const char *>(&event));
}

} // namespace

// The window manager is asked to activate the window at the time of the user's action that
// started the launch, which focus-stealing prevention measures against; and the launcher is told
// that the launch is done (its busy cursor ends), as the startup-notification protocol asks of
// the program that shows the window. False when the launch carries no time to activate with.
bool activateOnX11(QWindow &window, const QByteArray &startupId)
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return false;
    const auto id = xcb_window_t(window.winId());
    const xcb_window_t root = rootOf(connection, id);
    if (root == XCB_WINDOW_NONE)
        return false;

    QByteArray quoted = startupId;
    quoted.replace('\\', "\\\\").replace('"', "\\\"");
    const QByteArray message = "remove: ID=\"" + quoted + "\"";
    const xcb_atom_t begin = atomNamed(connection, "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = atomNamed(connection, "_NET_STARTUP_INFO");
    // Sent in pieces of 20 bytes, the first of a kind of its own, the last with the closing nul.
    for (qsizetype offset = 0; offset <= message.size(); offset += 20) {
        char piece[20] = {};
        std::memcpy(piece, message.constData() + offset, size_t(std::min<qsizetype>(20, message.size() - offset)));
        sendClientMessage(connection, root, id, offset == 0 ? begin : more, 8, piece, XCB_EVENT_MASK_PROPERTY_CHANGE);
    }

    const quint32 time = startupTime(startupId);
    if (time != 0) {
        // Source 1: an application's request, on behalf of the user's action at that time.
        const uint32_t data[5] = {1, time, XCB_WINDOW_NONE, 0, 0};
        sendClientMessage(connection, root, id, atomNamed(connection, "_NET_ACTIVE_WINDOW"), 32, data,
                          XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
    }
    xcb_flush(connection);
    return time != 0;
}

} // namespace studymoat
