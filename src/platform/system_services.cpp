#include "system_services.h"

namespace studymoat {

SystemServices SystemServices::forThisPlatform()
{
    SystemServices services;
    services.applications = std::make_unique<NoRunningApplications>();
    services.idle = std::make_unique<NoIdleSource>();
    services.browsers = std::make_unique<NoBrowserInspector>();
    return services;
}

} // namespace studymoat
