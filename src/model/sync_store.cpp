/*
 * Stores synced records field by field, together with a journal on disk from which they can be
 * rebuilt. HybridClock gives changes stamps that sort as text, and RecordSet merges changes by
 * rules that depend on their kind. SyncJournal must be loaded first: it reads the state file, then
 * replays the journal lines added since. Local changes get a number and wait as unsent until a
 * batch covering them is acknowledged; remote ones arrive together with a cursor and ask for a
 * write-back. A checkpoint folds all this into the state file and moves on to a journal of the
 * next generation. The journal methods that write return an error text, empty on success.
 */
#include "sync_store.h"

#include "file_sync.h"
#include "json_io.h"
#include "record_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <cmath>

namespace studymoat::sync {

namespace {

// 2^53: up to here a double holds every whole number exactly, and counters are stored as JSON
// numbers made from doubles.
constexpr qint64 largestCounter = qint64(1) << 53;
// The largest number that fits the six counter digits of a stamp; a seventh digit would shift the
// device part, which Stamp::parse expects at a fixed position.
constexpr qint64 largestCounterStep = 999'999;
constexpr qint64 dayMilliseconds = 24LL * 60 * 60 * 1000;
const QString deviceFileName = QStringLiteral("sync-device-id");

// ASCII only, so letters and digits of other scripts fail. The slash is refused in both modes,
// which lets RecordSet::recordKey use it as a separator.
bool isIdCharacter(QChar c, bool allowPunctuation)
{
    const char16_t u = c.unicode();
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-')
        return true;
    return allowPunctuation && (u == '.' || u == '_' || u == ':');
}

// Both length limits are inclusive.
bool isIdText(QStringView text, qsizetype shortest, qsizetype longest, bool allowPunctuation)
{
    if (text.size() < shortest || text.size() > longest)
        return false;
    for (QChar c : text)
        if (!isIdCharacter(c, allowPunctuation))
            return false;
    return true;
}

// Stricter than toLongLong, which would also take a sign or surrounding spaces. An empty text is
// not a number.
bool isDigits(QStringView text)
{
    for (QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    return !text.isEmpty();
}

// Compact JSON escapes line breaks inside strings, so the newline added here is the sole one and
// load can split the journal at newlines.
QByteArray jsonLine(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace

// ---- Stamps ---------------------------------------------------------------------------------------

std::optional<Stamp> Stamp::parse(QStringView text)
{
    // 13 digits, '-', 6 digits, '-', the device.
    if (text.size() < 21 + 8 || text[13] != u'-' || text[20] != u'-')
        return std::nullopt;
    // The parts are cut by position, not by splitting at hyphens, because a device id may contain
    // hyphens itself. "1700000000000-000042-abcdefgh" has the minimum of 29 characters and gives
    // wall 1700000000000, counter 42 and device "abcdefgh".
    const QStringView wall = text.first(13);
    const QStringView counter = text.sliced(14, 6);
    const QStringView device = text.sliced(21);
    if (!isDigits(wall) || !isDigits(counter) || !isValidDeviceId(device))
        return std::nullopt;
    return Stamp{wall.toLongLong(), counter.toLongLong(), device.toString()};
}

QString Stamp::text() const
{
    // The zero padding makes comparing two stamps as text the same as comparing wall time, then
    // counter, then device; RecordSet::merge depends on that. Wall 5 and counter 42 give
    // "0000000000005-000042-" and the device.
    return QStringLiteral("%1-%2-%3").arg(wall, 13, 10, QLatin1Char('0')).arg(counter, 6, 10, QLatin1Char('0')).arg(device);
}

// Whatever passes here is also a valid field name, as needed for counters, whose fields are named
// by device.
bool isValidDeviceId(QStringView id) { return isIdText(id, 8, 64, false); }
bool isValidRecordId(QStringView id) { return isIdText(id, 1, 128, true); }
bool isValidFieldName(QStringView id) { return isIdText(id, 1, 64, true); }

// The gate for changes read from JSON, through changeFromJson. The merge rules rely on it for a
// known kind and a stamp that compares correctly as text.
bool isWellFormed(const Change &change)
{
    static const QStringList kinds{QStringLiteral("card"), QStringLiteral("plan"), QStringLiteral("settings"),
                                   QStringLiteral("counter"), QStringLiteral("mark")};
    if (!kinds.contains(change.kind) || !isValidRecordId(change.id) || !isValidFieldName(change.field)
        || !Stamp::parse(change.hlc))
        return false;
    // A counter has one field per device, so the field must be a device id and the value a whole
    // number from 0 to 2^53.
    if (change.kind == u"counter") {
        const std::optional<qint64> value = jsonInteger(change.value);
        return value && *value >= 0 && *value <= largestCounter && isValidDeviceId(change.field);
    }
    // A null value is allowed; a value missing from the JSON object reads as undefined and is
    // refused.
    return !change.value.isUndefined();
}

// Gives stamps that keep growing even if the wall clock stands still or goes back. With the clock
// at 1000 and counter 5, a call at 990 gives 1000 with counter 6, and a call at 1001 gives 1001
// with counter 0.
QString HybridClock::stamp(qint64 wallMilliseconds)
{
    if (wallMilliseconds > m_wall) {
        m_wall = wallMilliseconds;
        m_counter = 0;
    } else if (++m_counter > largestCounterStep) {
        // A million stamps within one millisecond: borrow the next one.
        ++m_wall;
        m_counter = 0;
    }
    return Stamp{m_wall, m_counter, m_device}.text();
}

// Brings the clock down to the given time if it runs ahead, and does nothing otherwise. Stamps
// made afterwards can sort below earlier ones, so the growing order of stamp() holds only between
// rewinds.
void HybridClock::rewind(qint64 wallMilliseconds)
{
    if (m_wall > wallMilliseconds) {
        m_wall = wallMilliseconds;
        m_counter = 0;
    }
}

// Moves the clock up to a stamp seen elsewhere, so that the next local stamp sorts after it.
// Malformed stamps and those more than a day ahead of the given time are ignored, so a device with
// a badly wrong clock cannot drag this one along.
void HybridClock::observe(QStringView text, qint64 wallMilliseconds)
{
    const std::optional<Stamp> seen = Stamp::parse(text);
    if (!seen || seen->wall > wallMilliseconds + dayMilliseconds)
        return;
    // The device need not be compared: with equal wall and counter, the next stamp is larger in
    // one of the two anyway.
    if (seen->wall > m_wall || (seen->wall == m_wall && seen->counter > m_counter)) {
        m_wall = seen->wall;
        m_counter = seen->counter;
    }
}

// ---- Records --------------------------------------------------------------------------------------

QString RecordSet::recordKey(QStringView kind, QStringView id)
{
    // For example "card/abc". checkpoint splits the key again at the first slash, and
    // dropTombstonesBefore tests its prefix.
    return kind.toString() + u'/' + id.toString();
}

// The pointer leads into the hash, so it must not be kept across a change to the records.
const Fields *RecordSet::find(QStringView kind, QStringView id) const
{
    const auto found = m_records.constFind(recordKey(kind, id));
    return found == m_records.constEnd() ? nullptr : &*found;
}

qsizetype RecordSet::fieldCount() const
{
    qsizetype count = 0;
    for (const Fields &fields : m_records)
        count += fields.size();
    return count;
}

// Returns whether the set changed. Merging the same change a second time has no effect, so changes
// may be replayed or delivered again.
bool RecordSet::merge(const Change &change)
{
    // This creates a missing record, which never stays empty: its field is then missing too and is
    // inserted just below.
    Fields &fields = m_records[recordKey(change.kind, change.id)];
    const auto found = fields.find(change.field);
    if (found == fields.end()) {
        fields.insert(change.field, Entry{change.value, change.hlc});
        noteRecord(change);
        return true;
    }
    Entry &entry = *found;
    // A mark field keeps its first value and stamp; its presence is what counts.
    if (change.kind == u"mark")
        return false;
    if (change.kind == u"counter") {
        const qint64 stored = jsonInteger(entry.value).value_or(0);
        const qint64 offered = jsonInteger(change.value).value_or(0);
        // For counters the larger value wins whatever the stamps say: with 7 stored, a 5 with a
        // later stamp is dropped.
        if (offered <= stored)
            return false;
        entry.value = QJsonValue(double(offered));
        // The larger value may carry the older stamp, so the later of the two is kept and the
        // field's stamp never goes back.
        entry.hlc = std::max(entry.hlc, change.hlc);
        return true;
    }
    // For other kinds the later stamp wins. On equal stamps the stored value stays.
    if (change.hlc <= entry.hlc)
        return false;
    entry = Entry{change.value, change.hlc};
    return true;
}

// Predicts the result of merge without changing anything. Its cases must stay in step with merge,
// since appendRemote journals only what passes here.
bool RecordSet::wouldChange(const Change &change) const
{
    const Fields *fields = find(change.kind, change.id);
    const auto found = fields ? fields->constFind(change.field) : Fields::const_iterator();
    if (!fields || found == fields->constEnd())
        return true;
    if (change.kind == u"mark")
        return false;
    if (change.kind == u"counter")
        return jsonInteger(change.value).value_or(0) > jsonInteger(found->value).value_or(0);
    return change.hlc > found->hlc;
}

// A deletion is a field of its own with the value true, and a later edit of another field brings
// the record back. With the deletion stamped at wall 100, a field from 120 makes the record live
// again, while one from 90 leaves it deleted.
bool RecordSet::isDeleted(const Fields &fields)
{
    const auto tombstone = fields.constFind(QString(deletedField));
    if (tombstone == fields.constEnd() || tombstone->value != QJsonValue(true))
        return false;
    for (auto field = fields.constBegin(); field != fields.constEnd(); ++field)
        if (field.key() != deletedField && field->hlc > tombstone->hlc)
            return false;
    return true;
}

// Adds up the shares of all devices: shares of 3 and 4 give 7. Capping after each addition keeps
// the sum at 2^53 or below, so it cannot overflow.
qint64 RecordSet::counterTotal(QStringView id) const
{
    const Fields *fields = find(u"counter", id);
    if (!fields)
        return 0;
    qint64 total = 0;
    for (const Entry &entry : *fields)
        total = std::min(largestCounter, total + jsonInteger(entry.value).value_or(0));
    return total;
}

// A share is a running total, not a step. To count one more, a device has to offer this value plus
// one, because merge ignores a counter value that is not larger.
qint64 RecordSet::counterShare(QStringView id, QStringView device) const
{
    const Fields *fields = find(u"counter", id);
    if (!fields)
        return 0;
    const auto found = fields->constFind(device.toString());
    return found == fields->constEnd() ? 0 : jsonInteger(found->value).value_or(0);
}

// Overwrites the field without the rules of merge, even with an older stamp, which is what a
// restamped change needs.
void RecordSet::replace(const Change &change)
{
    m_records[recordKey(change.kind, change.id)].insert(change.field, Entry{change.value, change.hlc});
    noteRecord(change);
}

QString RecordSet::reviewCard(QStringView markId)
{
    if (!markId.startsWith(u"review:"))
        return {};
    const qsizetype end = markId.lastIndexOf(u':');
    // The card id lies between the prefix of 7 characters and the last colon. In "review:abc:123"
    // that colon is at 10, so 3 characters from 7 give "abc". "review:abc" has its last colon at 6
    // and gives an empty text.
    return end > 7 ? markId.sliced(7, end - 7).toString() : QString();
}

// Keeps an index from a card to its review marks, so that dropping the card finds them without
// searching all records.
void RecordSet::noteRecord(const Change &change)
{
    if (change.kind == u"mark")
        if (const QString card = reviewCard(change.id); !card.isEmpty())
            m_reviews[card].insert(change.id);
}

// Forgets cards and plan entries whose deletion is older than the cutoff, along with the counters
// and review marks of those cards. A deletion exactly at the cutoff stays.
void RecordSet::dropTombstonesBefore(qint64 cutoffWall)
{
    // Collected first and handled after removeIf, because the hash must not lose other entries
    // while it is being walked.
    QStringList cards;
    m_records.removeIf([&](QHash<QString, Fields>::iterator record) {
        const QString &key = record.key();
        if (!key.startsWith(u"card/") && !key.startsWith(u"plan/"))
            return false;
        if (!isDeleted(*record))
            return false;
        // isDeleted has just confirmed that the deletion field exists. If its stamp cannot be
        // parsed, the record is kept.
        const std::optional<Stamp> stamp = Stamp::parse(record->value(QString(deletedField)).hlc);
        if (!stamp || stamp->wall >= cutoffWall)
            return false;
        if (key.startsWith(u"card/"))
            cards.append(key.sliced(5));
        return true;
    });
    for (const QString &card : std::as_const(cards)) {
        m_records.remove(recordKey(u"counter", QStringLiteral("card:%1:right").arg(card)));
        m_records.remove(recordKey(u"counter", QStringLiteral("card:%1:wrong").arg(card)));
        // take also removes the card's entry from the index, so it does not point to marks that
        // are gone.
        for (const QString &mark : m_reviews.take(card))
            m_records.remove(recordKey(u"mark", mark));
    }
}

QJsonValue changeToJson(const Change &change)
{
    QJsonObject object;
    object.insert(QLatin1StringView("kind"), change.kind);
    object.insert(QLatin1StringView("id"), change.id);
    object.insert(QLatin1StringView("field"), change.field);
    object.insert(QLatin1StringView("value"), change.value);
    object.insert(QLatin1StringView("hlc"), change.hlc);
    return object;
}

std::optional<Change> changeFromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    // Keys that are missing or not text become empty strings, which isWellFormed refuses for all
    // four text parts.
    Change change{object.value(QLatin1StringView("kind")).toString(), object.value(QLatin1StringView("id")).toString(),
                  object.value(QLatin1StringView("field")).toString(), object.value(QLatin1StringView("value")),
                  object.value(QLatin1StringView("hlc")).toString()};
    if (!isWellFormed(change))
        return std::nullopt;
    return change;
}

// ---- Journal --------------------------------------------------------------------------------------

const QString SyncJournal::stateFileName = QStringLiteral("sync-state.json");

SyncJournal::SyncJournal(QString folder) : m_folder(std::move(folder)) {}

// Depends on m_generation, so raising that number switches all later appends to another file.
QString SyncJournal::journalPath() const
{
    return QDir(m_folder).filePath(QStringLiteral("sync-journal-%1.log").arg(m_generation));
}

// A stored id that is missing or malformed is replaced by a new one. If the new id cannot be
// saved, load stops with the error, since the next start would otherwise pick yet another id.
QString SyncJournal::readDeviceId()
{
    QFile file(QDir(m_folder).filePath(deviceFileName));
    if (file.open(QIODevice::ReadOnly)) {
        const QString stored = QString::fromLatin1(file.readAll().trimmed());
        if (isValidDeviceId(stored)) {
            m_device = stored;
            return {};
        }
    }
    // Chosen once for this data folder; two folders on one machine are two devices.
    m_device = QUuid::createUuid().toString(QUuid::WithoutBraces);
    RecordFile record(m_folder, deviceFileName);
    return record.write(m_device.toLatin1() + '\n', QDateTime::currentDateTimeUtc()).error;
}

// Can be called again, as it first clears what an earlier load left. An unreadable state file does
// not stop it: the journal is still opened, and the message is returned at the end.
QString SyncJournal::load()
{
    if (const QString error = createFolder(m_folder); !error.isEmpty())
        return error;
    if (const QString error = readDeviceId(); !error.isEmpty())
        return error;
    m_records.clear();
    m_unsent.clear();
    m_batch.reset();
    m_account.clear();
    m_cursor = QStringLiteral("0");
    m_generation = 0;
    m_nextNumber = 1;
    m_writebackPending = false;
    m_detached = false;
    m_touched.reset();
    m_journalLines = 0;

    RecordFile stateFile(m_folder, stateFileName);
    QString failure;
    if (const std::optional<QByteArray> bytes = stateFile.read()) {
        const std::optional<QJsonDocument> document = parseStoredJson(*bytes);
        // Anything that is not a JSON object becomes an empty one, whose version reads as 0, so
        // damaged files and other versions take the same branch.
        const QJsonObject state = document && document->isObject() ? document->object() : QJsonObject();
        if (state.value(QLatin1StringView("version")).toInt() != 1) {
            // Kept aside at the next checkpoint; everything is pulled again meanwhile.
            const QString path = QDir(m_folder).filePath(stateFileName);
            QFile::rename(path, path + QStringLiteral(".unreadable-")
                                    + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss")));
            failure = QStringLiteral("The sync state could not be read; it is fetched again.");
        } else {
            m_account = state.value(QLatin1StringView("account")).toString();
            m_cursor = state.value(QLatin1StringView("cursor")).toString(QStringLiteral("0"));
            m_serverOffset = jsonInteger(state.value(QLatin1StringView("offset"))).value_or(0);
            m_generation = jsonInteger(state.value(QLatin1StringView("generation"))).value_or(0);
            m_nextNumber = jsonInteger(state.value(QLatin1StringView("next"))).value_or(1);
            m_writebackPending = state.value(QLatin1StringView("pending")).toBool();
            m_detached = state.value(QLatin1StringView("detached")).toBool();
            // Goes through merge so that the index of review marks is rebuilt too. Entries that
            // are not well formed are skipped.
            for (const QJsonValue &value : state.value(QLatin1StringView("records")).toArray())
                if (const std::optional<Change> change = changeFromJson(value))
                    m_records.merge(*change);
            // These are not merged: a local change enters the records when it is queued, so the
            // saved records already reflect it.
            for (const QJsonValue &value : state.value(QLatin1StringView("unsent")).toArray())
                if (const std::optional<Change> change = changeFromJson(value.toObject().value(QLatin1StringView("change"))))
                    m_unsent.append({jsonInteger(value.toObject().value(QLatin1StringView("n"))).value_or(0), *change});
            const QJsonObject batch = state.value(QLatin1StringView("batch")).toObject();
            if (!batch.isEmpty())
                m_batch = Batch{batch.value(QLatin1StringView("id")).toString(),
                                jsonInteger(batch.value(QLatin1StringView("from"))).value_or(0),
                                jsonInteger(batch.value(QLatin1StringView("to"))).value_or(0)};
        }
    }

    QFile journal(journalPath());
    // ReadWrite creates the journal if there is none and permits the cut further down.
    if (journal.open(QIODevice::ReadWrite)) {
        const QByteArray bytes = journal.readAll();
        qsizetype start = 0;
        while (start < bytes.size()) {
            const qsizetype end = bytes.indexOf('\n', start);
            if (end < 0)
                break;
            const QByteArray line = bytes.mid(start, end - start);
            const std::optional<QJsonDocument> document = parseStrictJson(line);
            // Replay also ends at a whole line that is not a JSON object; that line and everything
            // after it are cut off below.
            if (!document || !document->isObject())
                break;
            applyLine(line);
            ++m_journalLines;
            start = end + 1;
        }
        // What follows the last whole line is what a kill cut short: it goes, so that the next line
        // written starts on a line of its own.
        if (start < bytes.size()) {
            journal.resize(start);
            syncFileData(journal.handle());
        }
    }
    // Journals of earlier generations were left by a kill during a checkpoint.
    const QStringList journals = QDir(m_folder).entryList({QStringLiteral("sync-journal-*.log")}, QDir::Files);
    for (const QString &name : journals)
        if (QDir(m_folder).filePath(name) != journalPath())
            QFile::remove(QDir(m_folder).filePath(name));
    return failure;
}

// Replays one journal line, whose type is told by the key it contains; lines with none of the
// known keys have no effect.
void SyncJournal::applyLine(const QByteArray &line)
{
    const QJsonObject object = QJsonDocument::fromJson(line).object();
    if (object.contains(QLatin1StringView("local"))) {
        const std::optional<Change> change = changeFromJson(object.value(QLatin1StringView("change")));
        const qint64 number = jsonInteger(object.value(QLatin1StringView("local"))).value_or(0);
        if (change && number >= m_nextNumber) {
            // A restamped change may carry a smaller stamp than the stored one, and merge would
            // then refuse it.
            if (object.value(QLatin1StringView("restamp")).toBool())
                m_records.replace(*change);
            else
                m_records.merge(*change);
            m_unsent.append({number, *change});
            m_nextNumber = number + 1;
        }
    } else if (object.contains(QLatin1StringView("batch"))) {
        m_batch = Batch{object.value(QLatin1StringView("batch")).toString(),
                        jsonInteger(object.value(QLatin1StringView("from"))).value_or(0),
                        jsonInteger(object.value(QLatin1StringView("to"))).value_or(0)};
    } else if (object.contains(QLatin1StringView("ack"))) {
        if (m_batch && m_batch->id == object.value(QLatin1StringView("ack")).toString()) {
            const Batch batch = *m_batch;
            // Changes queued after the batch began have higher numbers and stay. With a batch from
            // 3 to 5 and 3, 4, 5 and 6 unsent, 6 is left.
            m_unsent.removeIf([&](const Pending &pending) { return pending.number >= batch.from && pending.number <= batch.to; });
            m_batch.reset();
        }
    } else if (object.contains(QLatin1StringView("remote"))) {
        if (const std::optional<Change> change = changeFromJson(object.value(QLatin1StringView("remote"))))
            m_records.merge(*change);
    } else if (object.contains(QLatin1StringView("cursor"))) {
        m_cursor = object.value(QLatin1StringView("cursor")).toString();
        // A cursor line can raise the flag but not clear it; that takes a "written" line.
        // Otherwise a later fetch without changes would cancel an outstanding write-back.
        m_writebackPending = m_writebackPending || object.value(QLatin1StringView("pending")).toBool();
    } else if (object.contains(QLatin1StringView("written"))) {
        m_writebackPending = false;
    } else if (object.contains(QLatin1StringView("offset"))) {
        m_serverOffset = jsonInteger(object.value(QLatin1StringView("offset"))).value_or(0);
    }
}

// Returns success only after the data has been flushed and synced to the disk, so callers can
// change their memory afterwards and not get ahead of the journal.
QString SyncJournal::appendLines(const QByteArray &lines)
{
    if (lines.isEmpty())
        return {};
    QFile journal(journalPath());
    if (!journal.open(QIODevice::WriteOnly | QIODevice::Append))
        return journal.errorString();
    if (journal.write(lines) != lines.size() || !journal.flush())
        return journal.errorString();
    if (!syncFileData(journal.handle()))
        return QStringLiteral("The sync journal could not be written to the disk.");
    m_journalLines += lines.count('\n');
    return {};
}

// Writes all lines in one go and touches memory only once that has worked; after an error the same
// numbers are used again. With m_nextNumber at 8, three changes get 8, 9 and 10, and it becomes
// 11.
QString SyncJournal::appendLocal(const QList<Change> &changes)
{
    QByteArray lines;
    QList<Pending> added;
    qint64 number = m_nextNumber;
    for (const Change &change : changes) {
        QJsonObject line;
        line.insert(QLatin1StringView("local"), double(number));
        line.insert(QLatin1StringView("change"), changeToJson(change));
        lines += jsonLine(line);
        added.append({number++, change});
    }
    if (const QString error = appendLines(lines); !error.isEmpty())
        return error;
    m_nextNumber = number;
    for (const Pending &pending : std::as_const(added)) {
        m_records.merge(pending.change);
        m_unsent.append(pending);
    }
    return {};
}

// One batch at a time: while one is open, or with nothing unsent, this succeeds without doing
// anything. The limit must be at least 1, because the last number is read at position count - 1.
QString SyncJournal::beginBatch(qsizetype limit)
{
    if (m_batch || m_unsent.isEmpty())
        return {};
    const qsizetype count = std::min(limit, m_unsent.size());
    Batch batch{QUuid::createUuid().toString(QUuid::Id128), m_unsent.first().number, m_unsent.at(count - 1).number};
    QJsonObject line;
    line.insert(QLatin1StringView("batch"), batch.id);
    line.insert(QLatin1StringView("from"), double(batch.from));
    line.insert(QLatin1StringView("to"), double(batch.to));
    // The id and range are on disk before the batch is set, so after a restart the same changes
    // can be offered again under the same id. Unsent 4 to 9 with a limit of 3 gives the range 4 to
    // 6.
    if (const QString error = appendLines(jsonLine(line)); !error.isEmpty())
        return error;
    m_batch = batch;
    return {};
}

// Selects by number range each time, so changes added since the batch began do not slip into it.
QList<Change> SyncJournal::batchChanges() const
{
    QList<Change> changes;
    if (!m_batch)
        return changes;
    for (const Pending &pending : m_unsent)
        if (pending.number >= m_batch->from && pending.number <= m_batch->to)
            changes.append(pending.change);
    return changes;
}

QString SyncJournal::acknowledge(const QString &batchId)
{
    if (!m_batch || m_batch->id != batchId)
        return {};
    QJsonObject line;
    line.insert(QLatin1StringView("ack"), batchId);
    if (const QString error = appendLines(jsonLine(line)); !error.isEmpty())
        return error;
    // Uses the replay code itself, so an acknowledgement has the same effect now as after a
    // restart. The newline is chopped off because load passes lines without it.
    applyLine(jsonLine(line).chopped(1));
    return {};
}

QString SyncJournal::appendRemote(const QList<Change> &arrived, const QString &cursor)
{
    QByteArray lines;
    QList<Change> changes;
    // Tested against the records as they are now, so two changes to one field may both pass; the
    // merges below settle which one stays.
    for (const Change &change : arrived)
        if (m_records.wouldChange(change))
            changes.append(change);
    const bool changedRecords = !changes.isEmpty();
    for (const Change &change : std::as_const(changes)) {
        QJsonObject line;
        line.insert(QLatin1StringView("remote"), changeToJson(change));
        lines += jsonLine(line);
    }
    // The cursor goes last. If a kill cuts the journal before this line, the old cursor still
    // stands, and the changes can be fetched again and merged without harm.
    QJsonObject last;
    last.insert(QLatin1StringView("cursor"), cursor);
    last.insert(QLatin1StringView("pending"), changedRecords);
    lines += jsonLine(last);
    if (const QString error = appendLines(lines); !error.isEmpty())
        return error;
    const bool wasPending = m_writebackPending;
    for (const Change &change : changes)
        m_records.merge(change);
    m_cursor = cursor;
    m_writebackPending = m_writebackPending || changedRecords;
    // m_touched lists the records changed since the last write-back. It starts only when none was
    // pending: if one is pending without a list, as after load or requestWriteback, earlier
    // changes are unknown and a list begun now would be incomplete.
    if (changedRecords && (!wasPending || m_touched)) {
        if (!wasPending)
            m_touched.emplace();
        for (const Change &change : changes)
            m_touched->insert(RecordSet::recordKey(change.kind, change.id));
    }
    return {};
}

QString SyncJournal::setCursor(const QString &cursor)
{
    if (cursor == m_cursor)
        return {};
    // An empty arrival writes just the cursor line and leaves the write-back flag as it is.
    return appendRemote({}, cursor);
}

// Puts a change in place of the stored field and queues it for sending under a new number. The
// "restamp" key makes replay overwrite as well, instead of merging.
QString SyncJournal::restamp(const Change &change)
{
    QJsonObject line;
    line.insert(QLatin1StringView("local"), double(m_nextNumber));
    line.insert(QLatin1StringView("change"), changeToJson(change));
    line.insert(QLatin1StringView("restamp"), true);
    if (const QString error = appendLines(jsonLine(line)); !error.isEmpty())
        return error;
    m_records.replace(change);
    m_unsent.append({m_nextNumber++, change});
    return {};
}

QString SyncJournal::setServerOffset(qint64 milliseconds)
{
    if (milliseconds == m_serverOffset)
        return {};
    QJsonObject line;
    line.insert(QLatin1StringView("offset"), double(milliseconds));
    // Set before the write, so the new offset applies in this run even if the journal line fails.
    m_serverOffset = milliseconds;
    return appendLines(jsonLine(line));
}

QString SyncJournal::markWrittenBack()
{
    if (!m_writebackPending)
        return {};
    QJsonObject line;
    line.insert(QLatin1StringView("written"), true);
    // If this line cannot be written, the flag and the list of touched records stay, and the
    // write-back remains due.
    if (const QString error = appendLines(jsonLine(line)); !error.isEmpty())
        return error;
    m_writebackPending = false;
    m_touched.reset();
    return {};
}

// Writes the whole state to one file and starts an empty journal. On a write error the generation
// does not change, so the current journal stays in use.
QString SyncJournal::checkpoint(qint64 nowWall)
{
    // Tombstones are kept 90 days, as on the server.
    m_records.dropTombstonesBefore(nowWall - 90 * dayMilliseconds);
    QJsonArray records;
    for (auto record = m_records.records().constBegin(); record != m_records.records().constEnd(); ++record) {
        const qsizetype slash = record.key().indexOf(u'/');
        const QString kind = record.key().first(slash);
        const QString id = record.key().sliced(slash + 1);
        // One entry per field, in the same form as a change, so load can read it back with
        // changeFromJson.
        for (auto field = record->constBegin(); field != record->constEnd(); ++field)
            records.append(changeToJson({kind, id, field.key(), field->value, field->hlc}));
    }
    QJsonArray unsent;
    for (const Pending &pending : std::as_const(m_unsent)) {
        QJsonObject entry;
        entry.insert(QLatin1StringView("n"), double(pending.number));
        entry.insert(QLatin1StringView("change"), changeToJson(pending.change));
        unsent.append(entry);
    }
    QJsonObject state;
    state.insert(QLatin1StringView("version"), 1);
    state.insert(QLatin1StringView("account"), m_account);
    state.insert(QLatin1StringView("cursor"), m_cursor);
    state.insert(QLatin1StringView("offset"), double(m_serverOffset));
    // The file already names the next generation while memory still has the old one. Going from 4
    // to 5, a kill before the file is replaced leaves state 4 with journal 4; a kill after it
    // makes load use journal 5 and delete 4, whose lines are already in the state.
    state.insert(QLatin1StringView("generation"), double(m_generation + 1));
    state.insert(QLatin1StringView("next"), double(m_nextNumber));
    state.insert(QLatin1StringView("pending"), m_writebackPending);
    state.insert(QLatin1StringView("detached"), m_detached);
    state.insert(QLatin1StringView("records"), records);
    state.insert(QLatin1StringView("unsent"), unsent);
    // An open batch is saved with its range, so an acknowledgement that comes after a restart
    // still finds it.
    if (m_batch) {
        QJsonObject batch;
        batch.insert(QLatin1StringView("id"), m_batch->id);
        batch.insert(QLatin1StringView("from"), double(m_batch->from));
        batch.insert(QLatin1StringView("to"), double(m_batch->to));
        state.insert(QLatin1StringView("batch"), batch);
    }
    RecordFile file(m_folder, stateFileName);
    const RecordFile::WriteResult written = file.write(QJsonDocument(state).toJson(QJsonDocument::Compact),
                                                       QDateTime::currentDateTimeUtc());
    if (!written.ok())
        return written.error;
    // The state names the next generation: its journal starts empty, and the old one is done with.
    const QString previous = journalPath();
    ++m_generation;
    // This is the new name, as m_generation has been raised; a leftover file there would have its
    // old lines replayed on top of the new state.
    QFile::remove(journalPath());
    QFile::remove(previous);
    m_journalLines = 0;
    return {};
}

// Saved by a checkpoint because no journal line carries the account or the detached flag.
QString SyncJournal::setAccount(const QString &account)
{
    m_account = account;
    m_detached = false;
    return checkpoint(QDateTime::currentMSecsSinceEpoch());
}

// Sets the flag only; the account, cursor, records and unsent changes are kept.
QString SyncJournal::detach()
{
    m_detached = true;
    return checkpoint(QDateTime::currentMSecsSinceEpoch());
}

QString SyncJournal::requestWriteback()
{
    // Repeats the current cursor in a cursor line, so replay changes nothing but the flag.
    QJsonObject line;
    line.insert(QLatin1StringView("cursor"), m_cursor);
    line.insert(QLatin1StringView("pending"), true);
    if (const QString error = appendLines(jsonLine(line)); !error.isEmpty())
        return error;
    m_writebackPending = true;
    // No list while a write-back is pending means that the touched records are not known one by
    // one.
    m_touched.reset();
    return {};
}

// Starts afresh for an account. The account is set after load, which clears it, and the device id
// survives because erase leaves its file alone.
QString SyncJournal::reset(const QString &account)
{
    erase();
    if (const QString error = load(); !error.isEmpty())
        return error;
    m_account = account;
    return checkpoint(QDateTime::currentMSecsSinceEpoch());
}

// Deletes the state file and the journals of all generations and empties the memory. The
// generation and the numbering are set back by load, which reset calls next.
void SyncJournal::erase()
{
    QDir folder(m_folder);
    QFile::remove(folder.filePath(stateFileName));
    for (const QString &name : folder.entryList({QStringLiteral("sync-journal-*.log")}, QDir::Files))
        QFile::remove(folder.filePath(name));
    m_records.clear();
    m_unsent.clear();
    m_batch.reset();
    m_account.clear();
    m_cursor = QStringLiteral("0");
    m_writebackPending = false;
    m_detached = false;
}

} // namespace studymoat::sync
