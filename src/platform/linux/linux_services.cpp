#include "linux_idle_source.h"
#include "linux_running_applications.h"
#include "native_services.h"

namespace studymoat {

void addNativeServices(SystemServices &services)
{
    // One clock and one X connection serve both the frontmost application and the idle time. Without
    // DISPLAY (a pure Wayland session) there is no X server to ask.
    const auto clock = std::make_shared<SystemClock>();
    const auto x11 = std::make_shared<X11Session>(qgetenv("DISPLAY"), clock);
    services.applications = std::make_unique<LinuxRunningApplications>(x11);
    services.idle = std::make_unique<LinuxIdleSource>(QDBusConnection::sessionBus(), x11, clock);
}

} // namespace studymoat
