#pragma once

#include "record_file.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace studymoat {

// One line of the activity history: when it happened, the study session it belongs to, what it says.
struct HistoryEntry
{
    QDateTime at; // UTC, whole seconds
    std::optional<QUuid> session;
    QString text;

    bool operator==(const HistoryEntry &) const = default;
};

// The activity history on disk: one line per entry, appended, the newest last.
//
// Appends are queued and reach the file in flush(), all queued lines in one write. A deferred
// flush leaves the data sync to a later durable one (see FlushScheduler), so lines written often
// survive the program's crash at once and a power cut once synced. A line counts only once its
// newline is on disk: a crash in the middle of a write leaves a fragment that reading skips and
// the next flush cuts off. Once the file has grown a tenth past `maxLines`, a durable flush
// replaces it whole, atomically, by its last `maxLines` lines.
class HistoryFile
{
public:
    HistoryFile(QString folder, QString fileName, qsizetype maxLines);

    QString path() const;
    const QString &fileName() const { return m_fileName; }
    qsizetype maxLines() const { return m_maxLines; }

    void append(const HistoryEntry &entry);
    qsizetype pendingCount() const { return m_pending.size(); }

    struct FlushResult
    {
        QString error;        // empty on success; the queued lines are kept for the next try otherwise
        bool trimmed = false; // the file was replaced by its newest lines: earlier offsets are void
        bool ok() const { return error.isEmpty(); }
    };
    using Durability = RecordFile::Durability;
    FlushResult flush(const QDateTime &now, Durability durability = Durability::durable);
    // Lines were written by a deferred flush and wait for a durable one.
    bool needsSync() const { return m_needsSync; }

    // Bytes on disk (0 when the file is missing); reading from here on gives every flushed line.
    qint64 sizeOnDisk() const;

    // Up to `count` entries, newest first, from the lines that end before the byte offset `end`.
    // `nextEnd` continues with the older ones; 0 means the start of the file was reached.
    struct Page
    {
        QList<HistoryEntry> entries;
        qint64 nextEnd = 0;
        QString error;
    };
    Page readBefore(qint64 end, qsizetype count) const;

    // One line without its newline; tabs, line breaks and backslashes in the text are escaped.
    static QByteArray encode(const HistoryEntry &entry);
    static std::optional<HistoryEntry> decode(QByteArrayView line);

private:
    QString trimToNewest(const QDateTime &now);

    QString m_folder;
    QString m_fileName;
    qsizetype m_maxLines;
    QList<QByteArray> m_pending; // encoded, newline included
    std::optional<qsizetype> m_lineCount; // lines on disk, counted at the first flush
    bool m_tailChecked = false; // the file is known to end with a newline (or to be empty)
    bool m_needsSync = false;
};

} // namespace studymoat
