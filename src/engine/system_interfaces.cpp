#include "system_interfaces.h"

#include <QCoreApplication>

namespace studymoat {

const QSet<QString> &BrowserInspector::supportedBrowsers()
{
    static const QSet<QString> names = {
        QStringLiteral("Safari"), QStringLiteral("Google Chrome"), QStringLiteral("Brave Browser"),
        QStringLiteral("Microsoft Edge"), QStringLiteral("Arc"), QStringLiteral("Chromium"), QStringLiteral("Opera"),
    };
    return names;
}

qint32 NoRunningApplications::ownProcessIdentifier() const
{
    return static_cast<qint32>(QCoreApplication::applicationPid());
}

} // namespace studymoat
