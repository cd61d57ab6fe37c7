#pragma once

#include "sync_store.h"

#include "guard_config.h"
#include "study_card.h"
#include "study_task.h"

#include <QHash>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace studymoat {

class GuardController;

namespace sync {

// The app's synced records as fields: the cards (texts and instants; their right and wrong counts
// as counters, every answer as a mark), the plan's tasks, XP, focus time, sessions and proofs, the
// per-day study seconds and completed sessions, and the guard settings (numbers and the card order
// as single values, every list member as a field of its own). Totals are what this machine shows:
// the sum of every device's share.
// What the last capture saw, so that the next one looks only at what changed since: the card bank
// and the plan as the lists they were (shared, not copied), the settings, and whether the past days
// were read (only today's and yesterday's change here afterwards).
struct CaptureBase
{
    std::optional<QList<StudyCard>> cards;
    std::optional<QList<StudyTask>> tasks;
    std::optional<GuardConfig> config;
    bool daysRead = false;
};

struct LocalRecords
{
    QHash<QString, QHash<QString, QJsonValue>> fields; // by RecordSet::recordKey: cards, tasks, settings
    QHash<QString, qint64> counters;                   // by counter id
    QHash<QString, QJsonValue> marks;                  // by mark id (field "entry")
    // Every card and task is in `fields`: one the synced records have and these lack was deleted.
    bool complete = true;
    // Otherwise the cards and tasks deleted since the last capture, by record key.
    QStringList removed;
    // What this capture saw, the next one's base once its changes are kept.
    CaptureBase seen;
};

// What this machine holds now, or, given what the last capture saw, what changed since. The
// settings are left out while `withSettings` is false.
LocalRecords collectLocal(GuardController &controller, bool withSettings, const CaptureBase *base = nullptr);
// What the app holds now, as a base for the next capture (after its records were written back).
CaptureBase currentBase(GuardController &controller);

// How the local records are compared with the synced ones.
enum class CaptureMode {
    // Every difference is an edit made here; a record gone here was deleted here.
    edits,
    // Records of this machine joined to an account's for the first time: what the account lacks is
    // added, nothing is deleted, an account's value wins over a different local one, and the
    // machine's counts are added to the account's.
    join,
    // Records that were the account's until a sign-out that kept them, merged back: edits made
    // since count, a record gone here is not deleted from the account.
    rejoin,
};

// The changes that make the synced records hold the local ones, stamped by `clock` at `wall`.
QList<Change> localChanges(const LocalRecords &local, const RecordSet &synced, HybridClock &clock, qint64 wall,
                           CaptureMode mode);

// Writes the synced records into the app's own records where they differ; settings only while
// `withSettings`; only the records of `touched` ("kind/id") when it is given. True when anything
// was written.
bool writeBack(GuardController &controller, const RecordSet &synced, bool withSettings, const QSet<QString> *touched = nullptr);

// Whether this machine has records of its own worth asking about: cards, tasks, XP or study days.
bool hasLocalRecords(GuardController &controller);
// Copies the record files into a new folder beside them and empties the synced records (settings
// stay until the account's arrive). Gives the copy's folder, or an empty text when it could not be made.
QString setLocalRecordsAside(GuardController &controller);
// Empties the synced records without a copy (signing out without keeping them).
void clearLocalRecords(GuardController &controller);

// The id of a list member's field: "m:" and 16 hex digits of its text's SHA-256.
QString memberField(const QString &item);
// The mark id of one answer to a card.
QString reviewMarkId(const QString &cardId, const QJsonValue &entry);

} // namespace sync
} // namespace studymoat
