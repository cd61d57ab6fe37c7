#include "extension_bridge_inspector.h"
#include "native_services.h"
#include "web_browser_entries.h"

#include <QDebug>

namespace studymoat {

std::unique_ptr<BrowserInspector> nativeBrowserInspector()
{
    ExtensionBridgeInspector::Options options;
    options.isBrowserApplication = [entries = std::make_shared<WebBrowserEntries>()](const RunningApplication &application) {
        return entries->isWebBrowser(application);
    };
    auto inspector = std::make_unique<ExtensionBridgeInspector>(std::move(options));
    // Without the socket no browser connects: each one shows as not connected.
    if (!inspector->listen())
        qWarning().noquote() << "Browser tabs cannot be reached:" << inspector->errorString();
    return inspector;
}

} // namespace studymoat
