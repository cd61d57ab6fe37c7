#include "system_services.h"

#include "apple_script_browser_inspector.h"
#include "native_services.h"

namespace studymoat {

SystemServices SystemServices::forThisPlatform()
{
    SystemServices services;
    addNativeServices(services);
    // Browsers are reached through the script runner wherever it exists; without it every
    // inspection comes back empty.
    services.browsers = std::make_unique<AppleScriptBrowserInspector>();
    return services;
}

} // namespace studymoat
