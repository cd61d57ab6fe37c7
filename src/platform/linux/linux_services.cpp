#include "gnome_shell_focus.h"
#include "linux_idle_source.h"
#include "linux_running_applications.h"
#include "native_services.h"

#include <QSettings>

namespace studymoat {

namespace {

bool isWaylandSession()
{
    return qgetenv("XDG_SESSION_TYPE") == "wayland" || !qgetenv("WAYLAND_DISPLAY").isEmpty();
}

} // namespace

void addNativeServices(SystemServices &services)
{
    // One clock and one X connection serve both the frontmost application and the idle time. Without
    // DISPLAY (a pure Wayland session) there is no X server to ask.
    const auto clock = std::make_shared<SystemClock>();
    const auto x11 = std::make_shared<X11Session>(qgetenv("DISPLAY"), clock);
    const QDBusConnection bus = QDBusConnection::sessionBus();

    // The window in front: the desktop's own source first, then the X server, which still names X11
    // windows while the desktop's source is missing. A desktop that tells through a compositor
    // protocol or a script gets its source picked here the same way.
    std::shared_ptr<FrontWindowSource> front = x11;
    std::shared_ptr<GnomeShellFocus> gnome;
    if (GnomeShellFocus::isGnomeSession(bus)) {
        gnome = std::make_shared<GnomeShellFocus>(bus);
        GnomeShellFocus::enableOnce(bus, *new QSettings(gnome.get()));
        front = std::make_shared<FrontWindowChain>(std::vector<std::shared_ptr<FrontWindowSource>>{gnome, x11});
    }
    auto applications = std::make_unique<LinuxRunningApplications>(front);
    // Under X11 the X server names every window; under Wayland only the extension can.
    if (gnome && isWaylandSession()) {
        applications->setFrontmostNotice([gnome = std::weak_ptr<GnomeShellFocus>(gnome)](AppLanguage language) {
            const std::shared_ptr<GnomeShellFocus> source = gnome.lock();
            return source && !source->isActive() ? GnomeShellFocus::inactiveNotice(language) : QString();
        });
    }
    services.applications = std::move(applications);
    services.idle = std::make_unique<LinuxIdleSource>(bus, x11, clock);
}

} // namespace studymoat
