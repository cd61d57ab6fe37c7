#pragma once

#include "desktop_entries.h"
#include "system_interfaces.h"

#include <QElapsedTimer>
#include <QHash>

namespace studymoat {

// Tells browsers by their desktop entry: an application whose entry lists the WebBrowser category.
class WebBrowserEntries
{
public:
    explicit WebBrowserEntries(linuxdesktop::DesktopEntryIndex index = linuxdesktop::DesktopEntryIndex());

    bool isWebBrowser(const RunningApplication &application);

private:
    linuxdesktop::DesktopEntryIndex m_index;
    QElapsedTimer m_sinceRefresh;
    QHash<QString, bool> m_byEntry;
};

} // namespace studymoat
