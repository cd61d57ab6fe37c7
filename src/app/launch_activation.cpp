#include "launch_activation.h"

#include <QGuiApplication>
#include <QWindow>

#include <algorithm>

namespace studymoat {

namespace {

constexpr qsizetype longestToken = 1024;

bool onWayland()
{
    return QGuiApplication::platformName().startsWith(QLatin1StringView("wayland"));
}

QByteArray usableVariable(const char *name)
{
    QByteArray value = qgetenv(name);
    return LaunchActivation::isUsable(value) ? value : QByteArray();
}

} // namespace

LaunchActivation LaunchActivation::fromEnvironment()
{
    return {usableVariable(activationTokenVariable), usableVariable(startupIdVariable)};
}

bool LaunchActivation::isUsable(QByteArrayView value)
{
    if (value.isEmpty() || value.size() > longestToken)
        return false;
    return std::all_of(value.begin(), value.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

void requestActivation(QWindow &window, const LaunchActivation &activation)
{
    if (!onWayland()) {
        if (activation.startupId.isEmpty() || QGuiApplication::platformName() != QLatin1StringView("xcb")
            || !activateOnX11(window, activation.startupId))
            window.requestActivate();
        return;
    }
    const QByteArray token = activation.waylandToken();
    if (token.isEmpty()) {
        window.requestActivate();
        return;
    }
    // Qt's Wayland platform takes the token from this variable at the moment of the request (and
    // asks the compositor with a token of its own, from the user's last input, when there is none).
    qputenv(LaunchActivation::activationTokenVariable, token);
    window.requestActivate();
    // Nothing of it is left for the programs this one starts, even where the compositor offers no
    // activation and Qt never looked.
    qunsetenv(LaunchActivation::activationTokenVariable);
}

} // namespace studymoat
