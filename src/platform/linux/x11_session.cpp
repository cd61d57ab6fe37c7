#include "x11_session.h"

#include <xcb/res.h>
#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include <QStringList>

#include <algorithm>
#include <limits>
#include <cstdlib>

#include <unistd.h>

namespace studymoat {

namespace {

constexpr qint64 firstRetryDelay = 1000;
constexpr qint64 longestRetryDelay = 60'000;

// Frees an xcb reply or error when it goes out of scope.
struct FreeDeleter
{
    void operator()(void *pointer) const { std::free(pointer); }
};
template<typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

xcb_atom_t internAtom(xcb_connection_t *connection, const char *name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, uint16_t(qstrlen(name)), name);
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

QString shortHostName(const QString &name)
{
    return name.section(u'.', 0, 0).toLower();
}

} // namespace

X11Session::X11Session(QByteArray displayName, std::shared_ptr<const Clock> clock)
    : m_displayName(std::move(displayName))
    , m_clock(std::move(clock))
    , m_retryDelay(firstRetryDelay)
{
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0)
        m_hostName = shortHostName(QString::fromLocal8Bit(host));
}

X11Session::~X11Session()
{
    if (m_connection)
        xcb_disconnect(m_connection);
}

bool X11Session::ensureConnected()
{
    if (m_connection)
        return true;
    if (m_displayName.isEmpty())
        return false;
    const qint64 now = m_clock->monotonicMilliseconds();
    if (m_attempts > 0 && now < m_nextAttempt)
        return false;

    ++m_attempts;
    int screenNumber = 0;
    xcb_connection_t *connection = xcb_connect(m_displayName.constData(), &screenNumber);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        // Back off so that a display that is gone for good costs nearly nothing.
        m_nextAttempt = now + m_retryDelay;
        m_retryDelay = std::min(m_retryDelay * 2, longestRetryDelay);
        return false;
    }

    const xcb_setup_t *setup = xcb_get_setup(connection);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem == 0) {
        xcb_disconnect(connection);
        m_nextAttempt = now + m_retryDelay;
        m_retryDelay = std::min(m_retryDelay * 2, longestRetryDelay);
        return false;
    }

    m_connection = connection;
    m_root = screens.data->root;
    m_retryDelay = firstRetryDelay;
    m_activeWindowAtom = internAtom(connection, "_NET_ACTIVE_WINDOW");
    m_pidAtom = internAtom(connection, "_NET_WM_PID");

    const xcb_query_extension_reply_t *screenSaver = xcb_get_extension_data(connection, &xcb_screensaver_id);
    m_hasScreenSaver = screenSaver && screenSaver->present;

    m_hasClientIds = false;
    const xcb_query_extension_reply_t *resource = xcb_get_extension_data(connection, &xcb_res_id);
    if (resource && resource->present) {
        const Reply<xcb_res_query_version_reply_t> version(
            xcb_res_query_version_reply(connection, xcb_res_query_version(connection, 1, 2), nullptr));
        m_hasClientIds = version && (version->server_major > 1 || (version->server_major == 1 && version->server_minor >= 2));
    }
    return checkConnection();
}

void X11Session::dropConnection()
{
    if (!m_connection)
        return;
    xcb_disconnect(m_connection);
    m_connection = nullptr;
    // Try again at the next call; if the server stays away, the back-off takes over.
    m_nextAttempt = m_clock->monotonicMilliseconds();
    m_retryDelay = firstRetryDelay;
}

bool X11Session::checkConnection()
{
    if (m_connection && xcb_connection_has_error(m_connection))
        dropConnection();
    return m_connection != nullptr;
}

X11Session::Status X11Session::activeWindow(ActiveWindow *window)
{
    *window = ActiveWindow();
    if (!ensureConnected())
        return Status::unavailable;

    // A window manager writes the property as WINDOW, other tools as CARDINAL: read any type.
    const xcb_get_property_cookie_t activeCookie =
        xcb_get_property(m_connection, 0, m_root, m_activeWindowAtom, XCB_GET_PROPERTY_TYPE_ANY, 0, 1);
    const Reply<xcb_get_property_reply_t> active(xcb_get_property_reply(m_connection, activeCookie, nullptr));
    if (!active)
        return checkConnection() ? Status::noActiveWindow : Status::unavailable;
    if (active->format != 32 || xcb_get_property_value_length(active.get()) < 4)
        return Status::noActiveWindow;
    const quint32 id = *static_cast<const uint32_t *>(xcb_get_property_value(active.get()));
    if (id == XCB_WINDOW_NONE)
        return Status::noActiveWindow;

    // The three properties are asked for at once; a window destroyed meanwhile yields errors only.
    const xcb_get_property_cookie_t pidCookie = xcb_get_property(m_connection, 0, id, m_pidAtom, XCB_ATOM_CARDINAL, 0, 1);
    const xcb_get_property_cookie_t classCookie =
        xcb_get_property(m_connection, 0, id, XCB_ATOM_WM_CLASS, XCB_GET_PROPERTY_TYPE_ANY, 0, 256);
    const xcb_get_property_cookie_t machineCookie =
        xcb_get_property(m_connection, 0, id, XCB_ATOM_WM_CLIENT_MACHINE, XCB_GET_PROPERTY_TYPE_ANY, 0, 64);

    xcb_generic_error_t *error = nullptr;
    const Reply<xcb_get_property_reply_t> pid(xcb_get_property_reply(m_connection, pidCookie, &error));
    std::free(error);
    error = nullptr;
    const Reply<xcb_get_property_reply_t> windowClass(xcb_get_property_reply(m_connection, classCookie, &error));
    std::free(error);
    error = nullptr;
    const Reply<xcb_get_property_reply_t> machine(xcb_get_property_reply(m_connection, machineCookie, &error));
    std::free(error);
    if (!checkConnection())
        return Status::unavailable;

    window->window = id;
    if (windowClass && windowClass->format == 8) {
        const QByteArray bytes(static_cast<const char *>(xcb_get_property_value(windowClass.get())),
                               xcb_get_property_value_length(windowClass.get()));
        const QList<QByteArray> parts = bytes.split('\0');
        if (!parts.isEmpty())
            window->instanceName = QString::fromUtf8(parts.at(0));
        if (parts.size() > 1)
            window->className = QString::fromUtf8(parts.at(1));
    }

    // _NET_WM_PID is a pid on the machine the client runs on: for a window of another machine
    // (forwarded over ssh) it names nothing here.
    bool remote = false;
    if (machine && machine->format == 8 && !m_hostName.isEmpty()) {
        const QString clientHost = shortHostName(QString::fromUtf8(
            static_cast<const char *>(xcb_get_property_value(machine.get())), xcb_get_property_value_length(machine.get())));
        remote = !clientHost.isEmpty() && clientHost != m_hostName && clientHost != u"localhost";
    }
    if (remote)
        return Status::found;

    if (pid && pid->format == 32 && xcb_get_property_value_length(pid.get()) >= 4) {
        const quint32 value = *static_cast<const uint32_t *>(xcb_get_property_value(pid.get()));
        if (value > 0 && value <= quint32(std::numeric_limits<qint32>::max()))
            window->pid = qint32(value);
    }
    if (!window->pid)
        window->pid = clientPid(id);
    return checkConnection() ? Status::found : Status::unavailable;
}

std::optional<qint32> X11Session::clientPid(quint32 window)
{
    if (!m_hasClientIds)
        return std::nullopt;
    xcb_res_client_id_spec_t query;
    query.client = window;
    query.mask = XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID;
    // The window may be gone by now. Its error is taken here: one left to the connection would wait in
    // its event queue, which nothing reads, for as long as the program runs.
    xcb_generic_error_t *error = nullptr;
    const Reply<xcb_res_query_client_ids_reply_t> reply(
        xcb_res_query_client_ids_reply(m_connection, xcb_res_query_client_ids(m_connection, 1, &query), &error));
    std::free(error);
    if (!reply)
        return std::nullopt;
    for (xcb_res_client_id_value_iterator_t it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem > 0;
         xcb_res_client_id_value_next(&it)) {
        // Only the pid was asked for, so every value the server gives is one.
        if (xcb_res_client_id_value_value_length(it.data) >= 1) {
            const quint32 value = *xcb_res_client_id_value_value(it.data);
            if (value > 0 && value <= quint32(std::numeric_limits<qint32>::max()))
                return qint32(value);
        }
    }
    return std::nullopt;
}

std::optional<qint64> X11Session::idleMilliseconds()
{
    if (!ensureConnected() || !m_hasScreenSaver)
        return std::nullopt;
    const Reply<xcb_screensaver_query_info_reply_t> info(
        xcb_screensaver_query_info_reply(m_connection, xcb_screensaver_query_info(m_connection, m_root), nullptr));
    if (!info) {
        checkConnection();
        return std::nullopt;
    }
    return qint64(info->ms_since_user_input);
}

} // namespace studymoat
