#include "extension_bridge_inspector.h"
#include "extension_restart_check.h"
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
    // Where the package installs the extension (the build tells).
    const auto restartCheck = std::make_shared<ExtensionRestartCheck>(ExtensionRestartCheck::Installed{
        QStringLiteral(STUDYMOAT_INSTALLED_CHROMIUM_EXTENSION), QStringLiteral(STUDYMOAT_INSTALLED_FIREFOX_EXTENSION)});
    options.needsRestart = [restartCheck](const RunningApplication &browser) { return restartCheck->needsRestart(browser); };
    auto inspector = std::make_unique<ExtensionBridgeInspector>(std::move(options));
    // Without the socket no browser connects: each one shows as not connected.
    if (!inspector->listen())
        qWarning().noquote() << "Browser tabs cannot be reached:" << inspector->errorString();
    return inspector;
}

} // namespace studymoat
