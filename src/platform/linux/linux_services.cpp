#include "front_window_chooser.h"
#include "linux_idle_source.h"
#include "linux_running_applications.h"
#include "native_services.h"
#include "wayland_connection.h"
#include "wayland_idle.h"

#include <QDir>
#include <QStandardPaths>

namespace studymoat {

void addNativeServices(SystemServices &services)
{
    // One clock, one X connection and one Wayland connection of our own serve both the frontmost
    // application and the idle time. Without DISPLAY (a pure Wayland session) there is no X server
    // to ask; without WAYLAND_DISPLAY no compositor.
    const auto clock = std::make_shared<SystemClock>();
    const QByteArray display = qgetenv("DISPLAY");
    const auto x11 = std::make_shared<X11Session>(display, clock);
    const std::shared_ptr<WaylandConnection> wayland = WaylandConnection::open(qgetenv("WAYLAND_DISPLAY"));

    FrontWindowContext context;
    context.wayland = wayland;
    context.x11 = display.isEmpty() ? nullptr : x11;
    context.bus = QDBusConnection::sessionBus();
    context.swaySocket = qgetenv("SWAYSOCK");
    context.privateFolder = QDir(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)).filePath(QStringLiteral("studymoat"));
    context.clock = clock;
    services.applications = std::make_unique<LinuxRunningApplications>(chooseFrontWindowSource(context).source,
                                                                       linuxdesktop::DesktopEntryIndex());
    services.idle = std::make_unique<LinuxIdleSource>(QDBusConnection::sessionBus(), x11, clock,
                                                      wayland ? std::make_shared<WaylandIdleMonitor>(wayland, clock) : nullptr);
}

} // namespace studymoat
