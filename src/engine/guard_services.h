#pragma once

#include "clock.h"
#include "record_file.h"
#include "study_card.h"
#include "system_interfaces.h"

#include <QLatin1StringView>
#include <QList>
#include <QString>

#include <future>
#include <optional>

class QSettings;

namespace studymoat {

// The study cards as read from their file: nothing when there is no file or it does not decode, and
// whether a file is there that cannot be used (its first replacement keeps it aside).
struct StoredStudyCards
{
    std::optional<QList<StudyCard>> cards;
    bool unreadable = false;
};

// What the controller needs from the world outside it. The pointers are not owned and must outlive
// the controller; the shell passes the real services, tests pass fakes of what the operating
// system owns and a test clock.
struct GuardServices
{
    Clock *clock = nullptr;
    RunningApplications *applications = nullptr;
    IdleSource *idle = nullptr;
    BrowserInspector *browsers = nullptr;
    QSettings *preferences = nullptr;
    QString storageFolder;
    bool startTimer = true; // tests drive tick() themselves
    // The study cards of storageFolder, read ahead (GuardController::readStudyCardsAhead); the
    // controller reads them itself when this is not given.
    std::shared_future<StoredStudyCards> studyCardsReadAhead;
};

// Minute values from the settings become seconds only through this: an edited file may hold any
// number, so it is bounded as the settings editor bounds it at the top (0 stays 0) and the seconds
// arithmetic cannot overflow.
inline constexpr qint64 longestStoredMinutes = 240;
qint64 boundedMinutesToSeconds(qint64 minutes);

// The keys of the per-user preferences store; nothing else is stored there.
namespace PreferenceKey {
inline constexpr QLatin1StringView language("language");
inline constexpr QLatin1StringView proModeEnabled("proModeEnabled");
inline constexpr QLatin1StringView accessMode("accessMode");
inline constexpr QLatin1StringView signedInEmail("signedInEmail");
inline constexpr QLatin1StringView serverSessionToken("serverSessionToken"); // legacy; never written
inline constexpr QLatin1StringView backendBaseURL("backendBaseURL");
inline constexpr QLatin1StringView studySecondsPrefix("studySeconds-");
inline constexpr QLatin1StringView completedSessionsPrefix("completedSessions-");
// Seconds of a day during a commitment that the guard was not running.
inline constexpr QLatin1StringView unguardedSecondsPrefix("unguardedSeconds-");
// The last sign of life of the guard during a commitment.
inline constexpr QLatin1StringView commitmentSeenAt("commitmentSeenAt");
} // namespace PreferenceKey

// The integer under `prefix` + `dayKey` in the preferences, 0 when there is none.
qint64 storedDayValue(const QSettings &preferences, QLatin1StringView prefix, const QString &dayKey);

// A stored record, or nothing when its file is missing or does not decode; a file that exists and
// does not decode is marked so that its first replacement keeps it aside.
template <typename Decode>
auto loadRecord(RecordFile &file, Decode decode) -> decltype(decode(QByteArray()))
{
    const std::optional<QByteArray> bytes = file.read();
    if (!bytes)
        return std::nullopt;
    auto stored = decode(*bytes);
    if (!stored)
        file.markUnreadable();
    return stored;
}

} // namespace studymoat
