#include "apple_script_browser_inspector.h"
#include "native_services.h"

namespace studymoat {

// Browsers are reached through the script runner; without it every inspection comes back empty.
std::unique_ptr<BrowserInspector> nativeBrowserInspector()
{
    return std::make_unique<AppleScriptBrowserInspector>();
}

} // namespace studymoat
