#pragma once

namespace studymoat {

// The desktops Studymoat knows. Built-in lists and a few texts differ between them; the choice is
// made here once, at compile time, so the rest of the code asks instead of testing macros.
enum class DesktopPlatform { macOS, linuxDesktop };

constexpr DesktopPlatform currentDesktopPlatform()
{
#if defined(Q_OS_MACOS) || defined(__APPLE__)
    return DesktopPlatform::macOS;
#else
    return DesktopPlatform::linuxDesktop;
#endif
}

} // namespace studymoat
