#pragma once

#include "clock.h"
#include "flush_scheduler.h"
#include "history_file.h"
#include "localization.h"

#include <QAbstractListModel>

namespace studymoat {

// Every event of the app, kept in "activity-history.log" in the storage folder, as a list newest
// first that pages back through the file on request. The repeated lines of one session that
// `collapsedText` names (the once-a-minute award) show as one row with their count, at the place of
// the newest of them.
//
// Each event is written to the file at once, without waiting for the disk, so a crash of the app
// loses none; the data sync comes with the shared flush (at most 30 s later, at a mode change,
// sign-out and quit) and when the model is destroyed.
class ActivityHistoryModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(bool canLoadOlder READ canLoadOlder NOTIFY canLoadOlderChanged)

public:
    enum Role { TextRole = Qt::UserRole + 1, RepeatCountRole, AtRole, TimeTextRole, DayTextRole, StartsDayRole, LineRole };
    static constexpr qsizetype maxLines = 10000;
    static constexpr int pageRows = 50;
    static const QString fileName;

    // `flushes` must outlive the model.
    ActivityHistoryModel(const QString &folder, const Clock &clock, FlushScheduler &flushes, QString collapsedText,
                         QObject *parent = nullptr);
    ~ActivityHistoryModel() override;

    // Shows the event at once and writes it; a failure is announced by writeFailed() and the line
    // kept for the next try.
    void record(const HistoryEntry &entry);
    // Writes what is still queued and syncs the file now; a failure is also announced by writeFailed().
    HistoryFile::FlushResult flush();
    qsizetype pendingCount() const { return m_file.pendingCount(); }
    bool needsSync() const { return m_file.needsSync(); }

    // The day headings are written in the app's language, not the system's.
    void setLanguage(AppLanguage language);

    Q_INVOKABLE void loadOlder();
    bool canLoadOlder() const { return m_nextEnd > 0; }
    int count() const { return int(m_rows.size()); }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();
    void canLoadOlderChanged();
    void writeFailed(const QString &error);

private:
    struct Row
    {
        HistoryEntry newest;
        int repeats = 1;
        bool collapses = false;
    };
    bool collapses(const HistoryEntry &entry) const;
    // The row of the session's collapsed lines in `rows`, or -1.
    static qsizetype groupRow(const QList<Row> &rows, const QUuid &session);
    void setNextEnd(qint64 end);
    void announceRows(qsizetype first, qsizetype last, const QList<int> &roles = {});
    HistoryFile::FlushResult write(HistoryFile::Durability durability);

    HistoryFile m_file;
    const Clock &m_clock;
    FlushScheduler &m_flushes;
    FlushScheduler::Target m_flushTarget;
    QString m_collapsedText;
    QString m_timeFormat;
    AppLanguage m_language = AppLanguage::english;
    QList<Row> m_rows;
    qint64 m_nextEnd = 0; // the older lines end here in the file
};

} // namespace studymoat
