/*
 * Turns the app's cards, tasks, settings and progress into flat sync records, and merged records
 * back into app state. Outbound, collectLocal() reads the controller into a LocalRecords, in full
 * or only what differs from a CaptureBase, and localChanges() compares that with the synced
 * RecordSet and stamps a Change for each difference. Inbound, writeBack() rebuilds rows, day
 * values, totals and settings from the RecordSet and hands over only what differs from the app's
 * current state. Both directions share the key spellings and setting tables at the top, so a
 * change to either must suit both. The last three functions find, clear or set aside the records
 * this machine already holds.
 */
#include "sync_records.h"

#include "guard_controller.h"
#include "json_io.h"
#include "stored_values.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSettings>

#include <functional>

#include <algorithm>

namespace studymoat::sync {

namespace {

// A record key is kind, slash, id. localChanges() and writeBack() also spell these kinds out as
// prefixes such as "card/" and cut them off by fixed lengths, so a renamed kind has to be changed
// there too.
const QString cardKind = QStringLiteral("card");
const QString planKind = QStringLiteral("plan");
const QString settingsKind = QStringLiteral("settings");
const QString counterKind = QStringLiteral("counter");
const QString markKind = QStringLiteral("mark");
const QString valueField = QStringLiteral("value");
const QString entryField = QStringLiteral("entry");

// The four lists of the guard settings, merged as sets, and the single values, merged as a whole.
struct ListSetting
{
    // Serves as the id of the settings record that holds the list.
    QLatin1StringView key;
    QStringList GuardConfig::*member;
};
// Capture, the search for removed members and write-back all loop over this table, so a list added
// here takes part in all three.
constexpr ListSetting listSettings[] = {
    {QLatin1StringView("blockedApps"), &GuardConfig::blockedApps},
    {QLatin1StringView("blockedDomains"), &GuardConfig::blockedDomains},
    {QLatin1StringView("allowedStudyDomains"), &GuardConfig::allowedStudyDomains},
    {QLatin1StringView("allowedStudyApps"), &GuardConfig::allowedStudyApps},
};
// The bounds apply on the way in only: writeBack() clamps to them, while collectLocal() sends the
// local number as it is.
struct NumberSetting
{
    QLatin1StringView key;
    qint64 GuardConfig::*member;
    qint64 lowest;
    qint64 highest;
};
// Bounded as the settings form bounds them: a value from elsewhere is outside input.
constexpr NumberSetting numberSettings[] = {
    {QLatin1StringView("studyMinutes"), &GuardConfig::studyMinutes, 1, 240},
    {QLatin1StringView("breakMinutes"), &GuardConfig::breakMinutes, 1, 240},
    {QLatin1StringView("maxIdleSeconds"), &GuardConfig::maxIdleSeconds, 15, 3600},
    {QLatin1StringView("requiredProofsToUnlock"), &GuardConfig::requiredProofsToUnlock, 0, 20},
};
// The one single value stored as text rather than as a number, so it is handled beside the number
// table and not in it.
const QString cardOrderKey = QStringLiteral("cardOrder");

// The counters behind the progress totals.
struct ProgressCounter
{
    QLatin1StringView id;
    qint64 UserProgress::*member;
};
// writeBack() only ever raises these totals, taking the larger of the local number and the sum
// over devices.
constexpr ProgressCounter progressCounters[] = {
    {QLatin1StringView("xp"), &UserProgress::totalXP},
    {QLatin1StringView("focusSeconds"), &UserProgress::totalFocusSeconds},
    {QLatin1StringView("sessions"), &UserProgress::totalCompletedSessions},
    {QLatin1StringView("cardProofs"), &UserProgress::totalCardProofs},
};
// These prefixes belong to counter ids, as in "seconds:2024-05-01". The preferences use prefixes
// of their own, and writeDay in writeBack() translates between the two.
const QString secondsPrefix = QStringLiteral("seconds:");
const QString sessionsPrefix = QStringLiteral("sessions:");

// An absent value is written as an explicit null instead of being left out, so clearing a topic
// differs from the stored text and goes out as a change.
QJsonValue optionalText(const std::optional<QString> &text) { return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null); }
QJsonValue optionalInstant(const std::optional<QDateTime> &at)
{
    return at ? QJsonValue(storedInstantText(*at)) : QJsonValue(QJsonValue::Null);
}
QJsonValue optionalUuid(const std::optional<QUuid> &id) { return id ? QJsonValue(storedUuidText(*id)) : QJsonValue(QJsonValue::Null); }

// reviewMarkId() hashes this object, so its keys and value formats are part of an answer's
// identity: with another format, an answer already synced would get a second id and appear twice.
// The order of the inserts does not matter, as QJsonObject keeps its keys sorted.
QJsonValue reviewValue(const CardReview &review)
{
    QJsonObject entry;
    entry.insert(QLatin1StringView("at"), storedInstantText(review.at));
    entry.insert(QLatin1StringView("correct"), review.correct);
    entry.insert(QLatin1StringView("session"), optionalUuid(review.session));
    return entry;
}

// Gives "card:<id>:right" or "card:<id>:wrong". writeBack() gets the card id back by cutting at
// the last colon, so `which` must not contain one.
QString cardCounter(const QString &card, QLatin1StringView which)
{
    return QStringLiteral("card:") + card + u':' + which;
}

// The item's text travels in the value because the field name holds only its hash. A removed
// member keeps its entry with `present` false, which is how the removal reaches other devices.
QJsonObject memberValue(const QString &item, bool present)
{
    QJsonObject value;
    value.insert(QLatin1StringView("item"), item);
    value.insert(QLatin1StringView("present"), present);
    return value;
}

// The day keys of the per-day values stored in the preferences.
QStringList storedDays(const QSettings &preferences, QLatin1StringView prefix)
{
    // Returns whatever follows the prefix without checking that it is a date; callers that need a
    // real day test it with isDayKey().
    QStringList days;
    for (const QString &key : preferences.childKeys())
        if (key.startsWith(prefix))
            days.append(key.sliced(prefix.size()));
    return days;
}

bool isDayKey(QStringView day)
{
    // The parse turns down days that do not exist, such as 2024-02-30, and the length check holds
    // the text to ten characters.
    return day.size() == 10 && QDate::fromString(day.toString(), QStringLiteral("yyyy-MM-dd")).isValid();
}

// A null, a value that is not text and text that does not parse all come out as no instant, so
// callers need no separate checks.
std::optional<QDateTime> instantOf(const Fields &fields, const QString &name)
{
    const Entry entry = fields.value(name);
    return entry.value.isString() ? parseStoredInstant(entry.value.toString()) : std::nullopt;
}
std::optional<QUuid> uuidOf(const Fields &fields, const QString &name)
{
    const Entry entry = fields.value(name);
    return entry.value.isString() ? parseStoredUuid(entry.value.toString()) : std::nullopt;
}

// The merged records of `kind` that stand (not deleted), by id.
QList<std::pair<QString, const Fields *>> standing(const RecordSet &synced, const QString &kind)
{
    // The pointers lead into `synced`, so the result may be used only while that set stays
    // unchanged.
    QList<std::pair<QString, const Fields *>> found;
    const QString prefix = kind + u'/';
    for (auto record = synced.records().constBegin(); record != synced.records().constEnd(); ++record)
        if (record.key().startsWith(prefix) && !RecordSet::isDeleted(*record))
            found.append({record.key().sliced(prefix.size()), &*record});
    return found;
}

// The app's own list order for the members it has, then the new ones in text order.
template <typename Row, typename IdOf>
QList<Row> inLocalOrder(QList<Row> merged, const QList<Row> &local, IdOf idOf)
{
    // Rows missing from this lookup get position -1, which marks them as new. With local rows A, B
    // and merged rows B, C, A, the result is C, A, B.
    QHash<QUuid, qsizetype> position;
    for (qsizetype i = 0; i < local.size(); ++i)
        position.insert(idOf(local[i]), i);
    std::stable_sort(merged.begin(), merged.end(), [&](const Row &a, const Row &b) {
        const qsizetype pa = position.value(idOf(a), -1), pb = position.value(idOf(b), -1);
        if ((pa < 0) != (pb < 0))
            return pa < 0; // new ones first, as a new card or task goes to the top
        // Among new rows the latest created comes first; the id text settles equal times, so the
        // order does not depend on how the records were stored.
        if (pa < 0)
            return a.createdAt != b.createdAt ? a.createdAt > b.createdAt : idOf(a).toString() < idOf(b).toString();
        return pa < pb;
    });
    return merged;
}

} // namespace

// Each list item gets a field of its own, named by the first 16 hex digits of its hash, so devices
// that add different items write different fields. localChanges() recognises members by the "m:"
// in front.
QString memberField(const QString &item)
{
    return QStringLiteral("m:") + QString::fromLatin1(QCryptographicHash::hash(item.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}

// The id comes from the content of the answer, so the same answer captured on two computers yields
// one mark. Two answers to a card with equal time, result and session also count as one.
QString reviewMarkId(const QString &cardId, const QJsonValue &entry)
{
    const QByteArray text = QJsonDocument(entry.toObject()).toJson(QJsonDocument::Compact);
    return QStringLiteral("review:") + cardId + u':'
        + QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex().left(16));
}

namespace {

// Spreads one card over three places: its texts and times become fields, its right and wrong
// counts become counters, and each answer becomes a mark, so that counts and answers from several
// devices add up instead of replacing one another.
void addCard(LocalRecords &local, const StudyCard &card)
{
    const QString id = storedUuidText(card.id);
    // This reference leads into the hash, so no other record may be added to `local.fields` while
    // it is in use.
    QHash<QString, QJsonValue> &fields = local.fields[RecordSet::recordKey(cardKind, id)];
    fields.insert(QStringLiteral("topic"), optionalText(card.topic));
    fields.insert(QStringLiteral("prompt"), card.prompt);
    fields.insert(QStringLiteral("answer"), card.expectedAnswer);
    fields.insert(QStringLiteral("createdAt"), storedInstantText(card.createdAt));
    fields.insert(QStringLiteral("lastAskedAt"), optionalInstant(card.lastAskedAt));
    fields.insert(QStringLiteral("lastCorrectAt"), optionalInstant(card.lastCorrectAt));
    // These are the card's whole local totals; localChanges() works out which part of them is this
    // device's own.
    local.counters.insert(cardCounter(id, QLatin1StringView("right")), card.correctCount);
    local.counters.insert(cardCounter(id, QLatin1StringView("wrong")), card.wrongCount);
    for (const CardReview &review : card.reviews) {
        const QJsonValue entry = reviewValue(review);
        local.marks.insert(reviewMarkId(id, entry), entry);
    }
}

void addTask(LocalRecords &local, const StudyTask &task)
{
    QHash<QString, QJsonValue> &fields = local.fields[RecordSet::recordKey(planKind, storedUuidText(task.id))];
    fields.insert(QStringLiteral("title"), task.title);
    fields.insert(QStringLiteral("createdAt"), storedInstantText(task.createdAt));
    fields.insert(QStringLiteral("completedAt"), optionalInstant(task.completedAt));
    fields.insert(QStringLiteral("completedSession"), optionalUuid(task.completedSessionID));
    fields.insert(QStringLiteral("sourceCard"), optionalUuid(task.sourceCardID));
}

// The rows of `now` that are not in `before` as they are, and the ids of `before` gone from `now`.
// Rows changed in place (an answer) keep their position, so most are compared with the row at the
// same place; an id lookup is built only when the positions do not match.
template <typename Row>
void changedRows(const QList<Row> &before, const QList<Row> &now, const std::function<void(const Row &)> &changed,
                 const std::function<void(const QUuid &)> &removed)
{
    // QList shares its data between copies until one is written to, so equal pointers and sizes
    // mean that nothing changed since the base was taken, and no row needs comparing.
    if (before.constData() == now.constData() && before.size() == now.size())
        return;
    // Stays empty as long as rows line up by position, which spares building a hash when cards
    // were only answered.
    std::optional<QHash<QUuid, qsizetype>> positions;
    qsizetype aligned = 0;
    // With A, B before and N, A, B now, no position matches: the lookup finds A and B, which are
    // reported only if their content differs, and N is reported as changed because it has no
    // earlier row.
    for (qsizetype i = 0; i < now.size(); ++i) {
        const Row &row = now.at(i);
        const Row *earlier = nullptr;
        if (i < before.size() && before.at(i).id == row.id) {
            earlier = &before.at(i);
            ++aligned;
        } else {
            if (!positions) {
                positions.emplace();
                for (qsizetype j = 0; j < before.size(); ++j)
                    positions->insert(before.at(j).id, j);
            }
            const auto found = positions->constFind(row.id);
            if (found != positions->constEnd())
                earlier = &before.at(*found);
        }
        if (!earlier || !(*earlier == row))
            changed(row);
    }
    // When every earlier row was met at its own position and the sizes agree, no id can be
    // missing. With A, B before and A, C now, only one row is aligned, so the search below runs
    // and reports B as removed.
    if (aligned == before.size() && before.size() == now.size())
        return;
    QSet<QUuid> present;
    for (const Row &row : now)
        present.insert(row.id);
    for (const Row &row : before)
        if (!present.contains(row.id))
            removed(row.id);
}

} // namespace

// Copying the lists costs little because QList shares its data, and that sharing is what lets
// changedRows() stop early when the next capture finds them untouched.
CaptureBase currentBase(GuardController &controller)
{
    return CaptureBase{controller.cards()->bank().cards(), controller.plan()->studyTasks(), controller.settings()->config(), true};
}

// Without a base, or with one that lacks cards or tasks, every row is collected and `complete` is
// set. Otherwise only rows that differ are collected, and deleted ones are named in `removed`.
// localChanges() relies on that flag to know whether a missing row means a deletion.
LocalRecords collectLocal(GuardController &controller, bool withSettings, const CaptureBase *base)
{
    LocalRecords local;
    // The state this capture is read from, in the form a later call takes as `base`.
    local.seen = currentBase(controller);
    local.complete = !base || !base->cards || !base->tasks;
    const QList<StudyCard> &cards = controller.cards()->bank().cards();
    const QList<StudyTask> &tasks = controller.plan()->studyTasks();
    if (local.complete) {
        for (const StudyCard &card : cards)
            addCard(local, card);
        for (const StudyTask &task : tasks)
            addTask(local, task);
    } else {
        changedRows<StudyCard>(*base->cards, cards, [&](const StudyCard &card) { addCard(local, card); },
                               [&](const QUuid &id) { local.removed.append(RecordSet::recordKey(cardKind, storedUuidText(id))); });
        changedRows<StudyTask>(*base->tasks, tasks, [&](const StudyTask &task) { addTask(local, task); },
                               [&](const QUuid &id) { local.removed.append(RecordSet::recordKey(planKind, storedUuidText(id))); });
    }
    // The totals are collected on every call, base or not; localChanges() drops the ones that have
    // not grown.
    const UserProgress &progress = controller.progress()->userProgress();
    for (const ProgressCounter &counter : progressCounters)
        local.counters.insert(QString(counter.id), progress.*counter.member);

    // Today's counts are the session's (its saves may be deferred); earlier days are stored.
    const QSettings &preferences = controller.preferences();
    const QString today = controller.currentDayKey();
    // Reading every stored day is needed only once per base; after that just yesterday and today
    // are looked at.
    if (!base || !base->daysRead) {
        for (const QString &day : storedDays(preferences, PreferenceKey::studySecondsPrefix))
            if (isDayKey(day))
                local.counters.insert(secondsPrefix + day, storedDayValue(preferences, PreferenceKey::studySecondsPrefix, day));
        for (const QString &day : storedDays(preferences, PreferenceKey::completedSessionsPrefix))
            if (isDayKey(day))
                local.counters.insert(sessionsPrefix + day, storedDayValue(preferences, PreferenceKey::completedSessionsPrefix, day));
    } else {
        // Only a session that went on past midnight adds to the day before.
        const QString yesterday = QDate::fromString(today, QStringLiteral("yyyy-MM-dd")).addDays(-1).toString(QStringLiteral("yyyy-MM-dd"));
        local.counters.insert(secondsPrefix + yesterday, storedDayValue(preferences, PreferenceKey::studySecondsPrefix, yesterday));
        local.counters.insert(sessionsPrefix + yesterday, storedDayValue(preferences, PreferenceKey::completedSessionsPrefix, yesterday));
    }
    // Comes after the stored days because insert() replaces: a stored number for today gives way
    // to the session's current one.
    if (isDayKey(today)) {
        local.counters.insert(secondsPrefix + today, controller.session()->todayStudySeconds());
        local.counters.insert(sessionsPrefix + today, controller.session()->completedSessions());
    }

    const GuardConfig &config = controller.settings()->config();
    // Settings that equal the base's are left out altogether, so a settings record missing from
    // `local` means unchanged, not removed.
    if (withSettings && (!base || !base->config || !(*base->config == config))) {
        for (const NumberSetting &setting : numberSettings)
            local.fields[RecordSet::recordKey(settingsKind, QString(setting.key))].insert(valueField, double(config.*setting.member));
        local.fields[RecordSet::recordKey(settingsKind, cardOrderKey)].insert(valueField, rawValue(config.cardOrder));
        for (const ListSetting &setting : listSettings) {
            // operator[] creates the record even for an empty list. localChanges() needs it there
            // to notice that the last member was removed, since it skips lists that have no
            // record.
            QHash<QString, QJsonValue> &members = local.fields[RecordSet::recordKey(settingsKind, QString(setting.key))];
            for (const QString &item : config.*setting.member)
                members.insert(memberField(item), memberValue(item, true));
        }
    }
    return local;
}

// Works out the changes that bring `synced` up to the local state, without altering `synced`
// itself. In edits mode differing values are sent and missing items count as removed. In join mode
// the account's existing fields stand, nothing is removed, and local counts are added on top.
QList<Change> localChanges(const LocalRecords &local, const RecordSet &synced, HybridClock &clock, qint64 wall,
                           CaptureMode mode)
{
    QList<Change> changes;
    // Every change takes its own stamp from the clock, in the order in which the changes are made.
    const auto add = [&](const QString &kind, const QString &id, const QString &field, const QJsonValue &value) {
        changes.append({kind, id, field, value, clock.stamp(wall)});
    };
    const bool join = mode == CaptureMode::join;
    for (auto record = local.fields.constBegin(); record != local.fields.constEnd(); ++record) {
        const qsizetype slash = record.key().indexOf(u'/');
        const QString kind = record.key().first(slash);
        const QString id = record.key().sliced(slash + 1);
        const Fields *stored = synced.find(kind, id);
        const bool deleted = stored && RecordSet::isDeleted(*stored);
        for (auto field = record->constBegin(); field != record->constEnd(); ++field) {
            const auto known = stored ? stored->constFind(field.key()) : Fields::const_iterator();
            // `stored` is tested first because without a record `known` is a default iterator,
            // which may not be compared with anything.
            const bool has = stored && known != stored->constEnd();
            // With topic "Bio" here and "Biology" in the account, edits mode sends "Bio" while
            // join mode keeps "Biology". Equal values are skipped in both, so an unchanged record
            // produces no change.
            if (has && (known->value == field.value() || join))
                continue;
            // A record deleted elsewhere stays deleted unless it was edited here since.
            if (deleted && has)
                continue;
            add(kind, id, field.key(), field.value());
        }
    }
    // Limited to edits mode because in a join, something the account has and this machine lacks
    // was never removed here.
    if (mode == CaptureMode::edits) {
        // A list member gone here was removed here.
        for (const ListSetting &setting : listSettings) {
            const QString key = RecordSet::recordKey(settingsKind, QString(setting.key));
            const auto here = local.fields.constFind(key);
            const Fields *stored = synced.find(settingsKind, QString(setting.key));
            // Either this list was not captured this time, or nothing is stored that could have
            // been removed from it.
            if (here == local.fields.constEnd() || !stored)
                continue;
            for (auto field = stored->constBegin(); field != stored->constEnd(); ++field) {
                const QJsonObject member = field->value.toObject();
                // Members already marked as not present are passed over, so a removal is sent once
                // and not again at every capture.
                if (field.key().startsWith(u"m:") && member.value(QLatin1StringView("present")).toBool() && !here->contains(field.key()))
                    add(settingsKind, QString(setting.key), field.key(),
                        memberValue(member.value(QLatin1StringView("item")).toString(), false));
            }
        }
        // Deletion adds one field to the record and leaves the others in place. A record already
        // deleted is skipped, so repeated captures add nothing.
        const auto tombstone = [&](const QString &key, const Fields &fields) {
            if (RecordSet::isDeleted(fields))
                return;
            const qsizetype slash = key.indexOf(u'/');
            add(key.first(slash), key.sliced(slash + 1), QString(deletedField), true);
        };
        // Absence proves a deletion only when every row was collected; after a partial capture
        // this loop would delete all the unchanged cards and tasks.
        if (local.complete) {
            for (auto record = synced.records().constBegin(); record != synced.records().constEnd(); ++record)
                if ((record.key().startsWith(u"card/") || record.key().startsWith(u"plan/")) && !local.fields.contains(record.key()))
                    tombstone(record.key(), *record);
        } else {
            // A row deleted before it ever reached the synced records has nothing to mark and is
            // skipped.
            for (const QString &key : local.removed) {
                const qsizetype slash = key.indexOf(u'/');
                if (const Fields *stored = synced.find(key.first(slash), key.sliced(slash + 1)))
                    tombstone(key, *stored);
            }
        }
    }
    for (auto counter = local.counters.constBegin(); counter != local.counters.constEnd(); ++counter) {
        // Each device writes only its own share, in the field named by its id, and the total is
        // the sum of the shares. With a total of 100, a share of 30 and 110 counted here, 10 are
        // new and the share becomes 40.
        const qint64 mine = synced.counterShare(counter.key(), clock.device());
        // The part of the local total that no device has reported yet is this device's work.
        const qint64 extra = join ? counter.value() : counter.value() - synced.counterTotal(counter.key());
        // In a join the whole local count is new to the account: 50 here with no share yet becomes
        // a share of 50, and joining the same records again would add another 50. Zero or negative
        // differences are dropped, so a share never shrinks. The cap is 2 to the power of 53, up
        // to which a double holds every whole number exactly.
        if (extra > 0)
            add(counterKind, counter.key(), clock.device(), double(std::min<qint64>(mine + extra, qint64(1) << 53)));
    }
    // A mark's id comes from its content, so one that is already stored has nothing to update and
    // is sent only if its entry is missing.
    for (auto mark = local.marks.constBegin(); mark != local.marks.constEnd(); ++mark) {
        const Fields *stored = synced.find(markKind, mark.key());
        if (!stored || !stored->contains(entryField))
            add(markKind, mark.key(), entryField, mark.value());
    }
    return changes;
}

namespace {

// The card of the synced records `fields` (id `id`), with its counts summed over devices and the
// answers of every device; nothing when it lacks what a card needs.
std::optional<StudyCard> syncedCard(const QString &id, const Fields &fields, const RecordSet &synced, const StudyCardBank &bank)
{
    const std::optional<QUuid> uuid = parseStoredUuid(id);
    const std::optional<QDateTime> created = instantOf(fields, QStringLiteral("createdAt"));
    const QString prompt = fields.value(QStringLiteral("prompt")).value.toString();
    const QString answer = fields.value(QStringLiteral("answer")).value.toString();
    // The least a card needs is a valid id, a creation time, and a prompt and answer that are not
    // blank. Callers get nothing instead of a half-filled card.
    if (!uuid || !created || prompt.trimmed().isEmpty() || answer.trimmed().isEmpty())
        return std::nullopt;
    StudyCard card;
    // Members this program does not know are not part of the synced fields, so they are carried
    // over from the local card; otherwise replacing the row would lose them.
    if (const StudyCard *existing = bank.find(*uuid))
        card.unknownMembers = existing->unknownMembers;
    card.id = *uuid;
    const QJsonValue topic = fields.value(QStringLiteral("topic")).value;
    card.topic = topic.isString() && !topic.toString().trimmed().isEmpty() ? std::optional<QString>(topic.toString()) : std::nullopt;
    card.prompt = prompt;
    card.expectedAnswer = answer;
    card.createdAt = *created;
    card.lastAskedAt = instantOf(fields, QStringLiteral("lastAskedAt"));
    card.lastCorrectAt = instantOf(fields, QStringLiteral("lastCorrectAt"));
    // The counts come from the counters and not from the answers below, which are capped and can
    // be fewer.
    card.correctCount = synced.counterTotal(cardCounter(id, QLatin1StringView("right")));
    card.wrongCount = synced.counterTotal(cardCounter(id, QLatin1StringView("wrong")));
    QList<CardReview> answers;
    for (const QString &mark : synced.reviewMarksOf(id)) {
        const Fields *entryFields = synced.find(markKind, mark);
        const QJsonObject entry = entryFields ? entryFields->value(entryField).value.toObject() : QJsonObject();
        const std::optional<QDateTime> at = parseStoredInstant(entry.value(QLatin1StringView("at")).toString());
        // An answer without a readable time cannot be put in order and is left out.
        if (!at)
            continue;
        answers.append(CardReview{*at, entry.value(QLatin1StringView("correct")).toBool(),
                                  parseStoredUuid(entry.value(QLatin1StringView("session")).toString())});
    }
    // Marks come from several devices, so they are put in order of time; at the same instant a
    // wrong answer goes before a right one.
    std::sort(answers.begin(), answers.end(), [](const CardReview &a, const CardReview &b) {
        return a.at != b.at ? a.at < b.at : a.correct < b.correct;
    });
    // The oldest answers sit in front after the sort, so the cut keeps the latest: with three more
    // than the limit, the three oldest go.
    if (answers.size() > StudyCard::maxReviews)
        answers.remove(0, answers.size() - StudyCard::maxReviews);
    card.reviews = answers;
    return card;
}

// Needs a valid id, a creation time and a title that is not blank, or gives nothing.
std::optional<StudyTask> syncedTask(const QString &id, const Fields &fields)
{
    const std::optional<QUuid> uuid = parseStoredUuid(id);
    const std::optional<QDateTime> created = instantOf(fields, QStringLiteral("createdAt"));
    const QString title = fields.value(QStringLiteral("title")).value.toString();
    if (!uuid || !created || title.trimmed().isEmpty())
        return std::nullopt;
    StudyTask task;
    task.id = *uuid;
    task.title = title;
    task.createdAt = *created;
    task.completedAt = instantOf(fields, QStringLiteral("completedAt"));
    // The session counts only together with a completion time, so a reopened task does not keep
    // the session that once finished it.
    task.completedSessionID = task.completedAt ? uuidOf(fields, QStringLiteral("completedSession")) : std::nullopt;
    task.sourceCardID = uuidOf(fields, QStringLiteral("sourceCard"));
    return task;
}

// `rows` with the records of `ids` as the synced records have them now: replaced in place, added at
// the top, or removed when deleted or gone.
template <typename Row, typename Build>
QList<Row> withSyncedRows(QList<Row> rows, const QSet<QString> &ids, const QString &kind, const RecordSet &synced, Build build)
{
    // New rows are gathered apart because a QSet has no fixed order; the sort below gives them
    // one.
    QList<Row> added;
    for (const QString &id : ids) {
        const Fields *fields = synced.find(kind, id);
        // A record that is unknown or deleted, or that build() cannot make a row from, leaves this
        // empty, and a local row with that id is then taken out.
        std::optional<Row> row = fields && !RecordSet::isDeleted(*fields) ? build(id, *fields) : std::nullopt;
        const std::optional<QUuid> uuid = parseStoredUuid(id);
        const auto at = uuid ? std::find_if(rows.begin(), rows.end(), [&](const Row &r) { return r.id == *uuid; }) : rows.end();
        if (at != rows.end()) {
            if (row)
                *at = std::move(*row);
            else
                rows.erase(at);
        } else if (row) {
            added.append(std::move(*row));
        }
    }
    std::sort(added.begin(), added.end(), [](const Row &a, const Row &b) {
        return a.createdAt != b.createdAt ? a.createdAt > b.createdAt : a.id.toString() < b.id.toString();
    });
    return added + rows;
}

} // namespace

// With `touched` null everything is rebuilt from `synced`; otherwise only what the given record
// keys affect. Each part is compared with the app's state before it is handed over, and the result
// tells whether anything was written.
bool writeBack(GuardController &controller, const RecordSet &synced, bool withSettings, const QSet<QString> *touched)
{
    bool wrote = false;
    // What changed, by kind, when only that is to be written.
    QSet<QString> cardIds, taskIds, dayCounters;
    bool settingsTouched = !touched, sessionDaysTouched = !touched;
    if (touched) {
        // Translates record keys into the rows they affect. The numbers passed to sliced() are the
        // lengths of the prefixes just tested, 5 for "card/" and 13 for "counter/card:".
        for (const QString &key : *touched) {
            if (key.startsWith(u"card/")) {
                cardIds.insert(key.sliced(5));
            } else if (key.startsWith(u"plan/")) {
                taskIds.insert(key.sliced(5));
            } else if (key.startsWith(u"settings/")) {
                settingsTouched = true;
            } else if (key.startsWith(u"mark/")) {
                // An answer is part of its card, so the whole card is rebuilt when one arrives.
                if (const QString card = RecordSet::reviewCard(QStringView(key).sliced(5)); !card.isEmpty())
                    cardIds.insert(card);
            } else if (key.startsWith(u"counter/card:")) {
                const QStringView id = QStringView(key).sliced(13);
                // From "abc:right" this takes "abc". Without a colon lastIndexOf() gives -1, which
                // max() raises to 0, so first() never gets a negative length.
                cardIds.insert(id.first(std::max<qsizetype>(0, id.lastIndexOf(u':'))).toString());
            } else if (key.startsWith(u"counter/seconds:") || key.startsWith(u"counter/sessions:")) {
                // Keeps the id without "counter/", the form counterTotal() takes. Counters for the
                // progress totals need no case here because those are compared on every call.
                dayCounters.insert(key.sliced(8));
                sessionDaysTouched = sessionDaysTouched || key.startsWith(u"counter/sessions:");
            }
        }
    }

    const StudyCardBank &bank = controller.cards()->bank();
    QList<StudyCard> cards;
    // The full rebuild starts from the synced records alone, so a local card without a standing
    // record drops out; the partial one starts from the bank and alters just the named cards.
    if (!touched) {
        for (const auto &[id, fields] : standing(synced, cardKind))
            if (std::optional<StudyCard> card = syncedCard(id, *fields, synced, bank))
                cards.append(std::move(*card));
        cards = inLocalOrder(cards, bank.cards(), [](const StudyCard &card) { return card.id; });
    } else if (!cardIds.isEmpty()) {
        cards = withSyncedRows(bank.cards(), cardIds, cardKind, synced,
                               [&](const QString &id, const Fields &fields) { return syncedCard(id, fields, synced, bank); });
    }
    // The first test matters: when no card was touched `cards` was never filled, and comparing the
    // empty list would clear the whole bank.
    if ((!touched || !cardIds.isEmpty()) && cards != bank.cards()) {
        controller.cards()->adoptSyncedCards(cards);
        wrote = true;
    }

    const QList<StudyTask> &currentTasks = controller.plan()->studyTasks();
    QList<StudyTask> tasks;
    if (!touched) {
        for (const auto &[id, fields] : standing(synced, planKind))
            if (std::optional<StudyTask> task = syncedTask(id, *fields))
                tasks.append(std::move(*task));
        tasks = inLocalOrder(tasks, currentTasks, [](const StudyTask &task) { return task.id; });
    } else if (!taskIds.isEmpty()) {
        tasks = withSyncedRows(currentTasks, taskIds, planKind, synced, syncedTask);
    }
    // Guarded like the cards above: an untouched plan leaves `tasks` empty, which must not be
    // taken for a plan without tasks.
    if ((!touched || !taskIds.isEmpty()) && tasks != currentTasks) {
        controller.plan()->adoptSyncedTasks(tasks);
        wrote = true;
    }

    // Per-day values, and the streak worked out from the days with a completed session.
    QSettings &preferences = controller.preferences();
    bool daysChanged = false;
    QList<QDate> studyDays;
    // Stores one day's total under its preference key and ignores ids that are not day counters or
    // name no valid day. Unlike the progress totals, the day takes the synced sum as it is, higher
    // or lower.
    const auto writeDay = [&](const QString &id) {
        const bool seconds = id.startsWith(secondsPrefix);
        if (!seconds && !id.startsWith(sessionsPrefix))
            return;
        const QString day = id.sliced(seconds ? secondsPrefix.size() : sessionsPrefix.size());
        if (!isDayKey(day))
            return;
        const QLatin1StringView prefix = seconds ? PreferenceKey::studySecondsPrefix : PreferenceKey::completedSessionsPrefix;
        const qint64 total = synced.counterTotal(id);
        if (storedDayValue(preferences, prefix, day) != total) {
            preferences.setValue(prefix + day, total);
            daysChanged = true;
        }
    };
    if (touched) {
        for (const QString &id : std::as_const(dayCounters))
            writeDay(id);
    }
    // One changed session day can join or extend a streak, so all the synced days are gathered
    // again, not just the touched ones.
    if (sessionDaysTouched) {
        for (auto record = synced.records().constBegin(); record != synced.records().constEnd(); ++record) {
            if (!record.key().startsWith(u"counter/"))
                continue;
            const QString id = record.key().sliced(8);
            if (!touched)
                writeDay(id);
            // Each counter has a single record, so no day is listed twice; the streak count below
            // depends on that, as a repeated day would break the run.
            if (id.startsWith(sessionsPrefix) && isDayKey(QStringView(id).sliced(sessionsPrefix.size())) && synced.counterTotal(id) > 0)
                studyDays.append(QDate::fromString(id.sliced(sessionsPrefix.size()), QStringLiteral("yyyy-MM-dd")));
        }
    }
    // Today's figures are reloaded from the preferences, so this has to follow the writes.
    if (daysChanged) {
        preferences.sync();
        controller.reloadTodayStats();
        wrote = true;
    }

    UserProgress progress = controller.progress()->userProgress();
    // The larger number wins, so local work not yet in the synced records is not taken away.
    for (const ProgressCounter &counter : progressCounters)
        progress.*counter.member = std::max(progress.*counter.member, synced.counterTotal(QString(counter.id)));
    // No days were gathered when no session day was touched or none has a session; the stored
    // streak then stays as it is.
    if (!studyDays.isEmpty()) {
        std::sort(studyDays.begin(), studyDays.end());
        qint64 run = 0, longest = 0;
        for (qsizetype i = 0; i < studyDays.size(); ++i) {
            // Study days 1, 2, 3 and 5 May give runs of 1, 2, 3 and 1, so the longest is 3 and the
            // run left at the end is 1.
            run = i > 0 && studyDays[i - 1].addDays(1) == studyDays[i] ? run + 1 : 1;
            longest = std::max(longest, run);
        }
        // This is the run that ends on the last study day, whether or not that day is today.
        progress.currentStreak = run;
        progress.longestStreak = std::max(progress.longestStreak, longest);
        progress.lastCompletedStudyDay = studyDays.last().toString(QStringLiteral("yyyy-MM-dd"));
    }
    if (progress != controller.progress()->userProgress()) {
        controller.progress()->setUserProgress(progress);
        controller.progress()->save();
        wrote = true;
    }

    if (withSettings && settingsTouched) {
        const GuardConfig &current = controller.settings()->config();
        GuardConfig config = current;
        for (const NumberSetting &setting : numberSettings)
            if (const Fields *fields = synced.find(settingsKind, QString(setting.key)))
                if (const std::optional<qint64> value = jsonInteger(fields->value(valueField).value))
                    config.*setting.member = std::clamp(*value, setting.lowest, setting.highest);
        // An order name that cardOrderFromRawValue() does not know keeps the local choice.
        if (const Fields *fields = synced.find(settingsKind, cardOrderKey))
            if (const std::optional<CardOrder> order = cardOrderFromRawValue(fields->value(valueField).value.toString()))
                config.cardOrder = *order;
        for (const ListSetting &setting : listSettings) {
            const Fields *fields = synced.find(settingsKind, QString(setting.key));
            // A list that was never synced stays as it is here instead of being emptied.
            if (!fields)
                continue;
            // With a, b here, and synced records that keep a, mark b as removed and add d and c,
            // the list becomes a, c, d. remove() succeeds once per item, so an item that stands
            // twice in the local list is kept only once.
            QStringList items;
            QSet<QString> present;
            for (const Entry &entry : *fields) {
                const QJsonObject member = entry.value.toObject();
                if (member.value(QLatin1StringView("present")).toBool())
                    present.insert(member.value(QLatin1StringView("item")).toString());
            }
            // The local order for what stays, then what another device added, in text order.
            for (const QString &item : config.*setting.member)
                if (present.remove(item))
                    items.append(item);
            QStringList added(present.cbegin(), present.cend());
            added.sort();
            items += added;
            config.*setting.member = items;
        }
        if (config != current) {
            controller.settings()->adoptSyncedConfig(config);
            wrote = true;
        }
    }
    return wrote;
}

// Tells whether there is study work here to ask about; settings alone do not count. The checks in
// memory come first, and the stored days are read only when those find nothing.
bool hasLocalRecords(GuardController &controller)
{
    const UserProgress &progress = controller.progress()->userProgress();
    if (!controller.cards()->bank().isEmpty() || !controller.plan()->studyTasks().isEmpty() || progress.totalXP > 0
        || progress.totalFocusSeconds > 0)
        return true;
    // The session's day counts may still be waiting to be saved, and the loop below sees only
    // stored values.
    controller.flushPendingWrites();
    const QSettings &preferences = controller.preferences();
    for (const QString &day : storedDays(preferences, PreferenceKey::studySecondsPrefix))
        if (storedDayValue(preferences, PreferenceKey::studySecondsPrefix, day) > 0)
            return true;
    return false;
}

// Removes cards, tasks, progress and per-day values but leaves the settings in place.
void clearLocalRecords(GuardController &controller)
{
    // Writes still waiting go out first, so that they cannot follow the clearing and bring old
    // values back.
    controller.flushPendingWrites();
    controller.cards()->adoptSyncedCards({});
    controller.plan()->adoptSyncedTasks({});
    controller.progress()->setUserProgress(UserProgress::empty());
    controller.progress()->save();
    QSettings &preferences = controller.preferences();
    for (QLatin1StringView prefix : {PreferenceKey::studySecondsPrefix, PreferenceKey::completedSessionsPrefix})
        for (const QString &day : storedDays(preferences, prefix))
            preferences.remove(prefix + day);
    preferences.sync();
    // Runs last, once the day values are gone, so that today's figures start again without them.
    controller.reloadTodayStats();
}

// Copies the local records into a folder of their own, then clears them. Returns the folder's
// path, or an empty string when a step fails, in which case the live records stay and a partly
// filled folder may remain.
QString setLocalRecordsAside(GuardController &controller)
{
    // The files are copied from disk, so what is still held in memory has to be written first.
    controller.flushPendingWrites();
    const QDir storage(controller.services().storageFolder);
    // The name is exact to the second, in UTC. mkpath() accepts a folder that already exists, but
    // QFile::copy() does not overwrite, so a second call within the same second fails once it
    // meets a file already copied.
    const QString name = QStringLiteral("guest-copy-") + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    if (!storage.mkpath(name))
        return {};
    const QDir copy(storage.filePath(name));
    // A file that does not exist yet is no failure: there is simply nothing of that kind to keep.
    for (const QString &file : {CardsState::fileName, PlanState::fileName, ProgressState::fileName, SettingsState::fileName})
        if (QFile::exists(storage.filePath(file)) && !QFile::copy(storage.filePath(file), copy.filePath(file)))
            return {};
    // The per-day values live in the preferences: they go into the copy as a record of their own.
    QJsonObject days;
    const QSettings &preferences = controller.preferences();
    for (QLatin1StringView prefix : {PreferenceKey::studySecondsPrefix, PreferenceKey::completedSessionsPrefix})
        for (const QString &day : storedDays(preferences, prefix))
            days.insert(prefix + day, double(storedDayValue(preferences, prefix, day)));
    QFile daysFile(copy.filePath(QStringLiteral("study-days.json")));
    if (!daysFile.open(QIODevice::WriteOnly) || daysFile.write(QJsonDocument(days).toJson()) < 0)
        return {};
    daysFile.close();
    // Comes after every copy step, since each early return above relies on the records still being
    // there.
    clearLocalRecords(controller);
    return copy.path();
}

} // namespace studymoat::sync
