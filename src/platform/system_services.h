#pragma once

#include "system_interfaces.h"

#include <memory>

namespace studymoat {

// The operating-system services of this platform, picked in one place.
struct SystemServices
{
    std::unique_ptr<RunningApplications> applications;
    std::unique_ptr<IdleSource> idle;
    std::unique_ptr<BrowserInspector> browsers;

    static SystemServices forThisPlatform();
};

} // namespace studymoat
