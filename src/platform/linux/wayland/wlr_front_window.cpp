#include "wlr_front_window.h"

#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace studymoat {

namespace {

bool hasActivatedState(const wl_array *states)
{
    const auto *state = static_cast<const uint32_t *>(states->data);
    for (size_t i = 0; i < states->size / sizeof(uint32_t); ++i) {
        if (state[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED)
            return true;
    }
    return false;
}

} // namespace

std::unique_ptr<WlrFrontWindowSource> WlrFrontWindowSource::create(std::shared_ptr<WaylandConnection> connection,
                                                                   std::unique_ptr<SwayIpc> sway)
{
    if (!connection || connection->isBroken())
        return nullptr;
    auto *manager = static_cast<zwlr_foreign_toplevel_manager_v1 *>(connection->bind(&zwlr_foreign_toplevel_manager_v1_interface, 3));
    if (!manager)
        return nullptr;
    std::unique_ptr<WlrFrontWindowSource> source(new WlrFrontWindowSource(std::move(connection), std::move(sway), manager));
    // The compositor lists every open toplevel right away.
    source->m_connection->roundtrip();
    return source;
}

WlrFrontWindowSource::WlrFrontWindowSource(std::shared_ptr<WaylandConnection> connection, std::unique_ptr<SwayIpc> sway,
                                           zwlr_foreign_toplevel_manager_v1 *manager)
    : m_connection(std::move(connection))
    , m_sway(std::move(sway))
    , m_manager(manager)
{
    static const zwlr_foreign_toplevel_manager_v1_listener listener = {
        [](void *data, zwlr_foreign_toplevel_manager_v1 *, zwlr_foreign_toplevel_handle_v1 *handle) {
            static_cast<WlrFrontWindowSource *>(data)->addToplevel(handle);
        },
        [](void *data, zwlr_foreign_toplevel_manager_v1 *) { static_cast<WlrFrontWindowSource *>(data)->m_finished = true; },
    };
    zwlr_foreign_toplevel_manager_v1_add_listener(m_manager, &listener, this);
}

WlrFrontWindowSource::~WlrFrontWindowSource()
{
    for (auto it = m_toplevels.keyBegin(); it != m_toplevels.keyEnd(); ++it)
        zwlr_foreign_toplevel_handle_v1_destroy(*it);
    if (m_manager && !m_finished)
        zwlr_foreign_toplevel_manager_v1_stop(m_manager);
    // The manager object itself is freed once the compositor confirms with "finished"; the
    // connection may outlive this source, so its proxy is simply dropped here.
    if (m_manager)
        wl_proxy_destroy(reinterpret_cast<wl_proxy *>(m_manager));
    if (!m_connection->isBroken())
        wl_display_flush(m_connection->display());
}

void WlrFrontWindowSource::addToplevel(zwlr_foreign_toplevel_handle_v1 *handle)
{
    static const zwlr_foreign_toplevel_handle_v1_listener listener = {
        [](void *data, zwlr_foreign_toplevel_handle_v1 *handle, const char *title) {
            static_cast<WlrFrontWindowSource *>(data)->m_toplevels[handle].title = QString::fromUtf8(title);
        },
        [](void *data, zwlr_foreign_toplevel_handle_v1 *handle, const char *appId) {
            Toplevel &toplevel = static_cast<WlrFrontWindowSource *>(data)->m_toplevels[handle];
            const QString id = QString::fromUtf8(appId);
            if (toplevel.appId != id) {
                toplevel.appId = id;
                toplevel.pidAsked = false;
                toplevel.pid.reset();
            }
        },
        [](void *, zwlr_foreign_toplevel_handle_v1 *, wl_output *) {},
        [](void *, zwlr_foreign_toplevel_handle_v1 *, wl_output *) {},
        [](void *data, zwlr_foreign_toplevel_handle_v1 *handle, wl_array *states) {
            static_cast<WlrFrontWindowSource *>(data)->m_toplevels[handle].pendingActivated = hasActivatedState(states);
        },
        [](void *data, zwlr_foreign_toplevel_handle_v1 *handle) { static_cast<WlrFrontWindowSource *>(data)->apply(handle); },
        [](void *data, zwlr_foreign_toplevel_handle_v1 *handle) { static_cast<WlrFrontWindowSource *>(data)->close(handle); },
        [](void *, zwlr_foreign_toplevel_handle_v1 *, zwlr_foreign_toplevel_handle_v1 *) {},
    };
    m_toplevels.insert(handle, Toplevel());
    zwlr_foreign_toplevel_handle_v1_add_listener(handle, &listener, this);
}

void WlrFrontWindowSource::apply(zwlr_foreign_toplevel_handle_v1 *handle)
{
    // A batch of changes ends with "done": only then do they hold together.
    Toplevel &toplevel = m_toplevels[handle];
    if (toplevel.pendingActivated && !toplevel.activated) {
        toplevel.activatedAt = ++m_batches;
        // A window's pid never changes; one not found before is asked for again now it has focus.
        if (!toplevel.pid)
            toplevel.pidAsked = false;
    }
    toplevel.activated = toplevel.pendingActivated;
}

void WlrFrontWindowSource::close(zwlr_foreign_toplevel_handle_v1 *handle)
{
    m_toplevels.remove(handle);
    zwlr_foreign_toplevel_handle_v1_destroy(handle);
}

zwlr_foreign_toplevel_handle_v1 *WlrFrontWindowSource::front() const
{
    // Switching focus deactivates one and activates another; should both read active for a moment,
    // the one activated last is in front.
    zwlr_foreign_toplevel_handle_v1 *best = nullptr;
    quint64 bestAt = 0;
    for (auto it = m_toplevels.cbegin(); it != m_toplevels.cend(); ++it) {
        if (it->activated && (!best || it->activatedAt > bestAt)) {
            best = it.key();
            bestAt = it->activatedAt;
        }
    }
    return best;
}

void WlrFrontWindowSource::askPid(Toplevel &toplevel)
{
    toplevel.pidAsked = true;
    if (!m_sway)
        return;
    const std::optional<SwayIpc::Window> focused = m_sway->focusedWindow();
    // sway's focus and the list can disagree for a moment while focus moves: take the pid only from
    // the same window, and ask again on the next reading otherwise.
    if (!focused || (focused->appId != toplevel.appId && focused->windowClass != toplevel.appId)) {
        toplevel.pidAsked = false;
        return;
    }
    toplevel.pid = focused->pid;
}

FrontWindowSource::Status WlrFrontWindowSource::frontWindow(FrontWindow *window)
{
    if (m_finished || !m_connection->dispatch())
        return Status::unavailable;
    zwlr_foreign_toplevel_handle_v1 *handle = front();
    if (!handle)
        return Status::noFrontWindow;
    Toplevel &toplevel = m_toplevels[handle];
    if (!toplevel.pidAsked)
        askPid(toplevel);
    *window = FrontWindow();
    window->pid = toplevel.pid;
    window->appId = toplevel.appId;
    window->title = toplevel.title;
    return Status::found;
}

} // namespace studymoat
