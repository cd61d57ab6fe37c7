#pragma once

// The one place that decides, at start-up, where the front window is read from.

#include "clock.h"
#include "front_window_source.h"
#include "x11_session.h"

#include <QDBusConnection>
#include <QList>

#include <memory>
#include <vector>

namespace studymoat {

class WaylandConnection;

// The X server's active window (X11 sessions, and X windows under Xwayland).
class X11FrontWindowSource final : public FrontWindowSource
{
public:
    explicit X11FrontWindowSource(std::shared_ptr<X11Session> x11);
    Status frontWindow(FrontWindow *window) override;

private:
    std::shared_ptr<X11Session> m_x11;
};

// Asks its sources in order; the first that can tell answers. A desktop's own reporter comes first
// and knows every window; the X server behind it still answers when that reporter cannot.
class FrontWindowChain final : public FrontWindowSource
{
public:
    explicit FrontWindowChain(std::vector<std::unique_ptr<FrontWindowSource>> sources);
    Status frontWindow(FrontWindow *window) override;
    QString notice(AppLanguage language) const override; // the first source's that has one
    QString pausedReason(AppLanguage language) const override; // likewise

private:
    QString firstSaid(QString (FrontWindowSource::*text)(AppLanguage) const, AppLanguage language) const;

    std::vector<std::unique_ptr<FrontWindowSource>> m_sources;
};

enum class FrontWindowBackend { gnomeShell, kwinScript, wlrToplevels, x11 };

// What the session offers, as seen at start-up.
struct SessionOffers
{
    bool wayland = false;      // our own connection to a Wayland compositor is up
    bool wlrToplevels = false; // the compositor lists toplevels (wlroots compositors)
    bool gnome = false;        // a GNOME session (its shell or our extension of it on the session bus)
    bool kwin = false;         // KWin is on the session bus
    bool x11 = false;          // an X server (or Xwayland) is configured
};

// The backends to try, most telling first. A desktop that needs a reporter of its own (a shell
// extension, a window-manager script) goes before the generic Wayland list, and X11 comes last.
QList<FrontWindowBackend> frontWindowBackends(const SessionOffers &offers);

// Everything a backend may need to start.
struct FrontWindowContext
{
    std::shared_ptr<WaylandConnection> wayland; // may be null
    std::shared_ptr<X11Session> x11;            // may be null
    QDBusConnection bus = QDBusConnection(QString());
    QByteArray swaySocket;   // $SWAYSOCK
    QString privateFolder;   // for files only this user may read (a window-manager script)
    std::shared_ptr<const Clock> clock;
};

struct ChosenFrontWindowSource
{
    std::unique_ptr<FrontWindowSource> source; // null when nothing can tell
    QList<FrontWindowBackend> backends;        // those that started, in the order they are asked
};

// Starts the backends the session offers, in order; one that fails to start is left out.
ChosenFrontWindowSource chooseFrontWindowSource(const FrontWindowContext &context);

} // namespace studymoat
