#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QMetaType>

class QWindow;

namespace studymoat {

// What the desktop's launcher gave a launch to bring a window forward with. A compositor that keeps
// programs from stealing the focus activates a window only on behalf of a launch the user made (a
// click in a menu, a link opened in the browser): the launcher asks the compositor for a token and
// hands it to the program it starts. A later launch of Studymoat passes its token on to the running
// instance, whose window it is to bring forward.
struct LaunchActivation
{
    // XDG_ACTIVATION_TOKEN: a Wayland activation token (xdg-activation).
    QByteArray activationToken;
    // DESKTOP_STARTUP_ID: X11 startup notification; launchers on Wayland of GLib 2.74 and older put
    // their activation token here alone.
    QByteArray startupId;

    static constexpr const char *activationTokenVariable = "XDG_ACTIVATION_TOKEN";
    static constexpr const char *startupIdVariable = "DESKTOP_STARTUP_ID";

    // What this process was started with; usable values only.
    static LaunchActivation fromEnvironment();
    // A token is printable ASCII without spaces, and short; anything else is dropped.
    static bool isUsable(QByteArrayView value);
    // The token that a Wayland compositor takes for this launch, if any.
    QByteArray waylandToken() const { return activationToken.isEmpty() ? startupId : activationToken; }
    bool isEmpty() const { return activationToken.isEmpty() && startupId.isEmpty(); }

    friend bool operator==(const LaunchActivation &, const LaunchActivation &) = default;
};

// Asks the desktop to make the window the active one, on behalf of the launch when it brought a
// token. A compositor activates only a window that is on screen (mapped).
void requestActivation(QWindow &window, const LaunchActivation &activation);

// X11: asks the window manager to activate the window at the time of the user's action that the
// startup id carries, and tells the launcher that the launch is done. False when the launch
// carries no time to activate with (or there is no X connection).
bool activateOnX11(QWindow &window, const QByteArray &startupId);

} // namespace studymoat

Q_DECLARE_METATYPE(studymoat::LaunchActivation)
