#include "native_services.h"

namespace studymoat {

// A system without an implementation of its own: nothing runs and nobody is idle.
void addNativeServices(SystemServices &services)
{
    services.applications = std::make_unique<NoRunningApplications>();
    services.idle = std::make_unique<NoIdleSource>();
}

} // namespace studymoat
