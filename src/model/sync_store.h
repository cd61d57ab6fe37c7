#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringView>

#include <optional>

namespace studymoat::sync {

// One field of one synced record, as it travels to and from the server.
struct Change
{
    QString kind;  // "card", "plan", "settings", "counter" or "mark"
    QString id;    // the record's stable id
    QString field; // "_deleted" marks a deletion; for a counter, the device that owns the share
    QJsonValue value;
    QString hlc;

    friend bool operator==(const Change &, const Change &) = default;
};

inline constexpr QLatin1StringView deletedField("_deleted");

// A hybrid logical clock's stamp: "<wall ms, 13 digits>-<counter, 6 digits>-<device id>". Stamps of
// the same form compare as plain text in the order they were made.
struct Stamp
{
    qint64 wall = 0;
    qint64 counter = 0;
    QString device;

    static std::optional<Stamp> parse(QStringView text);
    QString text() const;
};

bool isValidDeviceId(QStringView id);
bool isValidRecordId(QStringView id);  // 1..128 of [A-Za-z0-9._:-]
bool isValidFieldName(QStringView id); // 1..64 of the same
// Kind, id, field and stamp all well formed, and a counter's value a whole number 0..2^53.
bool isWellFormed(const Change &change);

// The wall clock (already corrected by the server's offset) with a counter and this device's id:
// every stamp it makes is later than every stamp it made or saw before.
class HybridClock
{
public:
    explicit HybridClock(QString device = {}) : m_device(std::move(device)) {}

    QString stamp(qint64 wallMilliseconds);
    // Moves past a stamp seen elsewhere. Stamps more than a day ahead of `wallMilliseconds` are not
    // followed: the server refuses those, and following them would put this clock ahead as well.
    void observe(QStringView stamp, qint64 wallMilliseconds);
    // After the server said this clock ran ahead: the next stamps follow the corrected wall clock.
    void rewind(qint64 wallMilliseconds);
    const QString &device() const { return m_device; }
    void setDevice(QString device) { m_device = std::move(device); }

private:
    QString m_device;
    qint64 m_wall = 0;
    qint64 m_counter = 0;
};

// The value a field holds and the stamp of its last write.
struct Entry
{
    QJsonValue value;
    QString hlc;
};
using Fields = QHash<QString, Entry>;

// Every synced field known here, by record, merged by the kind's rule: last writer wins for cards,
// plan tasks and settings; counters keep the largest share each device reported; marks keep the
// first value they were given.
class RecordSet
{
public:
    // True when the stored value or stamp changed.
    bool merge(const Change &change);
    // Whether merge() would change anything.
    bool wouldChange(const Change &change) const;

    // Puts the change in place whatever its stamp (a change stamped again).
    void replace(const Change &change);

    static QString recordKey(QStringView kind, QStringView id);
    const Fields *find(QStringView kind, QStringView id) const;
    const QHash<QString, Fields> &records() const { return m_records; }
    qsizetype fieldCount() const;

    // A card or task whose deletion is newer than each of its other fields.
    static bool isDeleted(const Fields &fields);
    // The sum of a counter's shares over all devices; 0 when there is none.
    qint64 counterTotal(QStringView id) const;
    qint64 counterShare(QStringView id, QStringView device) const;

    // Forgets records deleted before `cutoffWall` (ms), with the counters and marks of their card.
    void dropTombstonesBefore(qint64 cutoffWall);
    void clear()
    {
        m_records.clear();
        m_reviews.clear();
    }
    // The ids of the marks of a card's answers ("review:<card>:<hash>"), kept as they are merged.
    QSet<QString> reviewMarksOf(const QString &card) const { return m_reviews.value(card); }
    // The card a review mark belongs to; empty for any other record.
    static QString reviewCard(QStringView markId);

private:
    void noteRecord(const Change &change);

    QHash<QString, Fields> m_records;
    QHash<QString, QSet<QString>> m_reviews; // by card id
};

// The synced records of one data folder: the state at the last checkpoint in "sync-state.json",
// and every step since in a journal, one line each, written and synced to the disk before the step
// counts. A kill in the middle of a line leaves a fragment that reading drops (and cuts off), so the
// lines before it are kept and none is replayed twice.
class SyncJournal
{
public:
    struct Pending
    {
        qint64 number = 0; // in the order the changes were made here
        Change change;
    };
    struct Batch
    {
        QString id;
        qint64 from = 0; // the numbers of the first and last change it carries
        qint64 to = 0;
    };

    static const QString stateFileName;

    explicit SyncJournal(QString folder);

    const QString &folder() const { return m_folder; }
    // Reads the state and replays the journal; an error text when the state cannot be read (it is
    // then kept aside and the records start empty).
    QString load();
    // Starts over for `account` (and no cursor), keeping this folder's device id.
    QString reset(const QString &account);
    // The account these records are of, kept from now on (and no longer detached).
    QString setAccount(const QString &account);
    // Signed out, keeping the records: what changes here from now on is not the account's until the
    // student chooses so at the next sign-in.
    QString detach();
    bool isDetached() const { return m_detached; }
    // The app's files are to be written from the records again, whole.
    QString requestWriteback();
    // Removes every synced file of the folder but the device id.
    void erase();

    const QString &account() const { return m_account; }
    const QString &device() const { return m_device; }
    const QString &cursor() const { return m_cursor; }
    qint64 serverOffset() const { return m_serverOffset; }
    const RecordSet &records() const { return m_records; }
    const QList<Pending> &unsent() const { return m_unsent; }
    const std::optional<Batch> &batch() const { return m_batch; }
    // Merged records wait to be written into the app's own files.
    bool writebackPending() const { return m_writebackPending; }
    // The records ("kind/id") that changed since the last write-back, when known: nothing means all
    // of them are to be written (a start, or a write-back asked for).
    const std::optional<QSet<QString>> &touchedRecords() const { return m_touched; }
    qsizetype journalLines() const { return m_journalLines; }

    // Local edits: merged into the records and queued to go out.
    QString appendLocal(const QList<Change> &changes);
    // The first unsent changes, at most `limit`, go out as one batch under a new id; a batch begun
    // and not acknowledged goes out again as it was.
    QString beginBatch(qsizetype limit);
    QList<Change> batchChanges() const;
    // The server took the batch: its changes leave the queue.
    QString acknowledge(const QString &batchId);
    // What a pull brought, merged and kept (what changes nothing is left out); when anything
    // changed, the app's files are written from the records next.
    QString appendRemote(const QList<Change> &changes, const QString &cursor);
    QString setCursor(const QString &cursor);
    // A change the server refused as stamped too far ahead, with its new stamp, in place of the old.
    QString restamp(const Change &change);
    QString setServerOffset(qint64 milliseconds);
    QString markWrittenBack();
    // Writes the whole state atomically and starts a new, empty journal.
    QString checkpoint(qint64 nowWall);

    QString journalPath() const;

private:
    QString appendLines(const QByteArray &lines);
    void applyLine(const QByteArray &line);
    QString readDeviceId();

    QString m_folder;
    QString m_account;
    QString m_device;
    QString m_cursor = QStringLiteral("0");
    qint64 m_serverOffset = 0;
    qint64 m_generation = 0;
    qint64 m_nextNumber = 1;
    bool m_writebackPending = false;
    bool m_detached = false;
    std::optional<QSet<QString>> m_touched;
    RecordSet m_records;
    QList<Pending> m_unsent;
    std::optional<Batch> m_batch;
    qsizetype m_journalLines = 0;
};

QJsonValue changeToJson(const Change &change);
std::optional<Change> changeFromJson(const QJsonValue &value);

} // namespace studymoat::sync
