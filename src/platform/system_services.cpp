#include "system_services.h"

#include "native_services.h"

namespace studymoat {

SystemServices SystemServices::forThisPlatform()
{
    SystemServices services;
    addNativeServices(services);
    services.browsers = nativeBrowserInspector();
    return services;
}

} // namespace studymoat
