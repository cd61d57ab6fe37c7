#include "web_browser_entries.h"

namespace studymoat {

namespace {
// Installing a browser is rare; looking at the folders once in a while is enough.
constexpr qint64 refreshEveryMs = 5000;
} // namespace

WebBrowserEntries::WebBrowserEntries(linuxdesktop::DesktopEntryIndex index)
    : m_index(std::move(index))
{
}

bool WebBrowserEntries::isWebBrowser(const RunningApplication &application)
{
    if (!application.bundleIdentifier || application.bundleIdentifier->isEmpty())
        return false;
    if (!m_sinceRefresh.isValid() || m_sinceRefresh.hasExpired(refreshEveryMs)) {
        m_sinceRefresh.start();
        if (m_index.refreshIfChanged())
            m_byEntry.clear();
    }
    const QString &id = *application.bundleIdentifier;
    const auto known = m_byEntry.constFind(id);
    if (known != m_byEntry.constEnd())
        return *known;
    const linuxdesktop::DesktopEntry *entry = m_index.entryById(id);
    const bool browser = entry && entry->categories.contains(QStringLiteral("WebBrowser"));
    m_byEntry.insert(id, browser);
    return browser;
}

} // namespace studymoat
