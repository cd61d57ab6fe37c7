#include "front_window_chooser.h"

#include "gnome_shell_focus.h"
#include "kwin_front_window.h"
#include "wayland_connection.h"
#include "wlr_front_window.h"

#include <QDBusConnectionInterface>
#include <QSettings>

namespace studymoat {

X11FrontWindowSource::X11FrontWindowSource(std::shared_ptr<X11Session> x11)
    : m_x11(std::move(x11))
{
}

FrontWindowSource::Status X11FrontWindowSource::frontWindow(FrontWindow *window)
{
    X11Session::ActiveWindow active;
    switch (m_x11->activeWindow(&active)) {
    case X11Session::Status::unavailable:
        return Status::unavailable;
    case X11Session::Status::noActiveWindow:
        return Status::noFrontWindow;
    case X11Session::Status::found:
        break;
    }
    *window = FrontWindow();
    window->pid = active.pid;
    window->windowClass = active.className;
    window->instanceName = active.instanceName;
    return Status::found;
}

FrontWindowChain::FrontWindowChain(std::vector<std::unique_ptr<FrontWindowSource>> sources)
    : m_sources(std::move(sources))
{
}

FrontWindowSource::Status FrontWindowChain::frontWindow(FrontWindow *window)
{
    for (const std::unique_ptr<FrontWindowSource> &source : m_sources) {
        const Status status = source->frontWindow(window);
        if (status != Status::unavailable)
            return status;
    }
    return Status::unavailable;
}

QString FrontWindowChain::firstSaid(QString (FrontWindowSource::*text)(AppLanguage) const, AppLanguage language) const
{
    for (const std::unique_ptr<FrontWindowSource> &source : m_sources) {
        QString said = ((*source).*text)(language);
        if (!said.isEmpty())
            return said;
    }
    return {};
}

QString FrontWindowChain::notice(AppLanguage language) const
{
    return firstSaid(&FrontWindowSource::notice, language);
}

QString FrontWindowChain::pausedReason(AppLanguage language) const
{
    return firstSaid(&FrontWindowSource::pausedReason, language);
}

QList<FrontWindowBackend> frontWindowBackends(const SessionOffers &offers)
{
    QList<FrontWindowBackend> backends;
    // The shell extension names X windows as well, so it leads in GNOME's X11 sessions too.
    if (offers.gnome)
        backends.append(FrontWindowBackend::gnomeShell);
    if (offers.wayland) {
        // KWin reaches Wayland and X windows alike through its script.
        if (offers.kwin)
            backends.append(FrontWindowBackend::kwinScript);
        if (offers.wlrToplevels)
            backends.append(FrontWindowBackend::wlrToplevels);
    }
    if (offers.x11)
        backends.append(FrontWindowBackend::x11);
    return backends;
}

ChosenFrontWindowSource chooseFrontWindowSource(const FrontWindowContext &context)
{
    SessionOffers offers;
    offers.wayland = context.wayland && !context.wayland->isBroken();
    offers.wlrToplevels = offers.wayland && context.wayland->offers("zwlr_foreign_toplevel_manager_v1");
    offers.gnome = GnomeShellFocus::isGnomeSession(context.bus);
    offers.kwin = context.bus.isConnected() && context.bus.interface()
        && context.bus.interface()->isServiceRegistered(QStringLiteral("org.kde.KWin")).value();
    offers.x11 = context.x11 != nullptr;

    ChosenFrontWindowSource chosen;
    std::vector<std::unique_ptr<FrontWindowSource>> sources;
    for (const FrontWindowBackend backend : frontWindowBackends(offers)) {
        std::unique_ptr<FrontWindowSource> source;
        switch (backend) {
        case FrontWindowBackend::gnomeShell: {
            // Only a Wayland session needs the extension to name native windows.
            auto gnome = std::make_unique<GnomeShellFocus>(context.bus, offers.wayland);
            GnomeShellFocus::enableOnce(context.bus, *new QSettings(gnome.get()));
            source = std::move(gnome);
            break;
        }
        case FrontWindowBackend::kwinScript:
            source = KWinFrontWindowSource::create(context.bus, context.privateFolder, context.clock);
            break;
        case FrontWindowBackend::wlrToplevels:
            source = WlrFrontWindowSource::create(context.wayland, context.swaySocket.isEmpty()
                                                      ? nullptr
                                                      : std::make_unique<SwayIpc>(QString::fromLocal8Bit(context.swaySocket)));
            break;
        case FrontWindowBackend::x11:
            source = std::make_unique<X11FrontWindowSource>(context.x11);
            break;
        }
        if (source) {
            sources.push_back(std::move(source));
            chosen.backends.append(backend);
        }
    }
    if (sources.size() == 1)
        chosen.source = std::move(sources.front());
    else if (!sources.empty())
        chosen.source = std::make_unique<FrontWindowChain>(std::move(sources));
    return chosen;
}

} // namespace studymoat
