#pragma once

#include "card_order.h"
#include "desktop_platform.h"
#include "json_io.h"

#include <QByteArray>
#include <QStringList>

#include <optional>

namespace studymoat {

// The user's guard settings, stored as "config.json".
struct GuardConfig
{
    qint64 studyMinutes = 25;
    qint64 breakMinutes = 45;
    qint64 maxIdleSeconds = 180;
    qint64 requiredProofsToUnlock = 0;
    QStringList blockedApps;
    QStringList blockedDomains;
    QStringList allowedStudyDomains;
    QStringList allowedStudyApps;
    qint64 blocklistPresetVersion = 2;
    CardOrder cardOrder = CardOrder::spacedRepetition;
    // Keys of the file that this version does not know, written back after its own.
    UnknownMembers unknownMembers;

    // The built-in record of the platform this build runs on, built once.
    static const GuardConfig &defaults();
    // The applications that count as study out of the box on one platform: the names that
    // platform's code reports for common study programs.
    static const QStringList &builtInStudyApps(DesktopPlatform platform);
    // A stored list of allowed study apps that is exactly another platform's built-in list was
    // never chosen by the user (it was the only built-in list once): this record with the list of
    // `platform` in its place, or nothing when the stored list is the user's own.
    std::optional<GuardConfig> adoptingBuiltInStudyApps(DesktopPlatform platform) const;

    // Missing or null keys take the built-in values (the preset version takes 0); a key of the wrong
    // type, a fraction or anything that is not a JSON object makes the whole file unreadable.
    // A negative maxIdleSeconds or requiredProofsToUnlock reads as 0; a card order this version does
    // not know reads as the built-in one. Keys it does not know are kept as they are written.
    static std::optional<GuardConfig> decode(const QByteArray &json);
    // This record with the built-in block lists appended to its own (first occurrences kept) and
    // the preset version raised to the built-in one.
    GuardConfig mergingDefaultBlocklists() const;

    // Compact JSON with all ten keys in field order, then the unknown ones as they were read.
    QByteArray encode() const;

    friend bool operator==(const GuardConfig &, const GuardConfig &) = default;
};

// "spacedRepetition" / "fewestCorrectFirst": a card order as stored.
QString rawValue(CardOrder order);
std::optional<CardOrder> cardOrderFromRawValue(QStringView raw);

} // namespace studymoat
