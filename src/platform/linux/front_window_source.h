#pragma once

// Where the front window comes from. Each desktop tells it its own way (the X server's active window,
// the compositor's toplevel list, a script inside the window manager); each of those is one source.

#include "localization.h"

#include <QString>

#include <optional>

namespace studymoat {

// The window in front, as much of it as the desktop tells.
struct FrontWindow
{
    std::optional<qint32> pid; // a process of this machine, when the desktop gives one
    QString appId;             // the desktop-entry id or app id the desktop reports (may be empty)
    QString windowClass;       // X11 WM_CLASS class, or a desktop's resource class
    QString instanceName;      // X11 WM_CLASS instance
    QString title;

    friend bool operator==(const FrontWindow &, const FrontWindow &) = default;
};

class FrontWindowSource
{
public:
    enum class Status {
        unavailable,   // this source cannot tell now (not connected, the desktop does not offer it)
        noFrontWindow, // it can tell, and no window is in front
        found,
    };

    virtual ~FrontWindowSource() = default;
    virtual Status frontWindow(FrontWindow *window) = 0;
    // What keeps this source from telling the front window (a desktop extension that is not active),
    // for Settings; empty when nothing does.
    virtual QString notice(AppLanguage language) const
    {
        Q_UNUSED(language);
        return {};
    }
    // The same cause as the reason study is paused while nothing is known to be in front, for Focus.
    virtual QString pausedReason(AppLanguage language) const
    {
        Q_UNUSED(language);
        return {};
    }
};

} // namespace studymoat
