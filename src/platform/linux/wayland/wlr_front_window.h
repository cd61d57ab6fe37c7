#pragma once

#include "front_window_source.h"
#include "sway_ipc.h"
#include "wayland_connection.h"

#include <QHash>

#include <memory>
#include <optional>

struct zwlr_foreign_toplevel_manager_v1;
struct zwlr_foreign_toplevel_handle_v1;

namespace studymoat {

// The front window on wlroots compositors: the activated entry of the compositor's toplevel list
// (zwlr_foreign_toplevel_manager_v1), Xwayland windows included (their app id is the X window class).
// The list carries no pid; on sway the IPC socket tells it for the focused window.
class WlrFrontWindowSource final : public FrontWindowSource
{
public:
    // nullptr when the compositor offers no toplevel list. sway may be null.
    static std::unique_ptr<WlrFrontWindowSource> create(std::shared_ptr<WaylandConnection> connection,
                                                        std::unique_ptr<SwayIpc> sway);
    ~WlrFrontWindowSource() override;

    Status frontWindow(FrontWindow *window) override;

private:
    struct Toplevel
    {
        QString appId;
        QString title;
        bool activated = false;
        bool pendingActivated = false;
        quint64 activatedAt = 0; // when it last became active, in applied batches
        std::optional<qint32> pid;
        bool pidAsked = false;
    };

    WlrFrontWindowSource(std::shared_ptr<WaylandConnection> connection, std::unique_ptr<SwayIpc> sway,
                         zwlr_foreign_toplevel_manager_v1 *manager);
    void addToplevel(zwlr_foreign_toplevel_handle_v1 *handle);
    void apply(zwlr_foreign_toplevel_handle_v1 *handle);
    void close(zwlr_foreign_toplevel_handle_v1 *handle);
    zwlr_foreign_toplevel_handle_v1 *front() const;
    void askPid(Toplevel &toplevel);

    std::shared_ptr<WaylandConnection> m_connection;
    std::unique_ptr<SwayIpc> m_sway;
    zwlr_foreign_toplevel_manager_v1 *m_manager = nullptr;
    QHash<zwlr_foreign_toplevel_handle_v1 *, Toplevel> m_toplevels;
    quint64 m_batches = 0;
    bool m_finished = false;
};

} // namespace studymoat
