#pragma once

#include "system_interfaces.h"

#include <QHash>
#include <QString>

#include <optional>

namespace studymoat {

// Whether a running browser that is not connected needs no more than a restart: the extension is
// installed where the browser loads it from, but this run of the browser has not started it.
// Chromium loads the system's extension folders when it starts, so one that ran before the
// extension was installed goes without it. Firefox takes in a newly installed extension at its
// next start but runs it only from the start after that: a run that registered it in the
// profile's extensions.json (which it wrote after starting) has not started it either.
class ExtensionRestartCheck
{
public:
    // The installed extension folders; an empty one is not checked.
    struct Installed
    {
        QString chromiumExtension;
        QString firefoxExtension; // its folder name is the extension's id
    };

    explicit ExtensionRestartCheck(Installed installed) : m_installed(std::move(installed)) {}

    bool needsRestart(const RunningApplication &browser);

    // Whether the profile's extensions.json, as Firefox writes it, lists the extension as active.
    static bool listsActiveExtension(const QByteArray &extensionsJson, const QString &extensionId);

private:
    // The profile folder a running Firefox has locked.
    QString profileOf(const RunningApplication &browser);

    struct Profile
    {
        quint64 startTime = 0;
        QString folder;
    };
    struct ExtensionsList
    {
        qint64 modifiedNanoseconds = -1;
        bool listsExtension = false;
    };

    Installed m_installed;
    QHash<qint32, Profile> m_profiles;
    QHash<QString, ExtensionsList> m_lists;
};

} // namespace studymoat
