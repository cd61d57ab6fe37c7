#include "activity_history.h"

#include "duration_format.h"

#include <QLocale>

namespace studymoat {

const QString ActivityHistoryModel::fileName = QStringLiteral("activity-history.log");

ActivityHistoryModel::ActivityHistoryModel(const QString &folder, const Clock &clock, FlushScheduler &flushes,
                                           QString collapsedText, QObject *parent)
    : QAbstractListModel(parent)
    , m_file(folder, fileName, maxLines)
    , m_clock(clock)
    , m_flushes(flushes)
    , m_flushTarget(flushes.addTarget([this] { flush(); }))
    , m_collapsedText(std::move(collapsedText))
    , m_timeFormat(mediumTimeFormat(QLocale()))
{
    connect(this, &QAbstractItemModel::rowsInserted, this, &ActivityHistoryModel::countChanged);
    connect(this, &QAbstractItemModel::modelReset, this, &ActivityHistoryModel::countChanged);
    m_nextEnd = m_file.sizeOnDisk();
    loadOlder();
}

ActivityHistoryModel::~ActivityHistoryModel()
{
    // Nothing is announced from here: whoever listens may already be half gone.
    m_file.flush(m_clock.now());
}

bool ActivityHistoryModel::collapses(const HistoryEntry &entry) const
{
    return entry.session && entry.text == m_collapsedText;
}

qsizetype ActivityHistoryModel::groupRow(const QList<Row> &rows, const QUuid &session)
{
    for (qsizetype row = 0; row < rows.size(); ++row) {
        if (rows.at(row).collapses && rows.at(row).newest.session == session)
            return row;
    }
    return -1;
}

void ActivityHistoryModel::announceRows(qsizetype first, qsizetype last, const QList<int> &roles)
{
    last = std::min<qsizetype>(last, m_rows.size() - 1);
    if (first <= last)
        emit dataChanged(index(int(first)), index(int(last)), roles);
}

void ActivityHistoryModel::setLanguage(AppLanguage language)
{
    if (language == m_language)
        return;
    m_language = language;
    announceRows(0, m_rows.size() - 1, {DayTextRole});
}

void ActivityHistoryModel::record(const HistoryEntry &entry)
{
    m_file.append(entry);
    write(HistoryFile::Durability::deferred);

    const qsizetype group = collapses(entry) ? groupRow(m_rows, *entry.session) : -1;
    if (group < 0) {
        beginInsertRows({}, 0, 0);
        m_rows.prepend({entry, 1, collapses(entry)});
        endInsertRows();
        announceRows(1, 1, {StartsDayRole});
        return;
    }
    if (group > 0) {
        beginMoveRows({}, int(group), int(group), {}, 0);
        m_rows.move(group, 0);
        endMoveRows();
    }
    Row &row = m_rows.first();
    row.newest = entry;
    ++row.repeats;
    // The moved row and the ones it passed may now start a different day.
    announceRows(0, group + 1);
}

HistoryFile::FlushResult ActivityHistoryModel::write(HistoryFile::Durability durability)
{
    const HistoryFile::FlushResult result = m_file.flush(m_clock.now(), durability);
    // What is not on disk yet, or not synced, goes out with the next shared flush; a disk that
    // refuses now may take the lines then, and the queue keeps them meanwhile.
    if (m_file.pendingCount() > 0 || m_file.needsSync())
        m_flushes.defer(m_flushTarget, m_clock.monotonicMilliseconds());
    if (!result.ok())
        emit writeFailed(result.error);
    return result;
}

HistoryFile::FlushResult ActivityHistoryModel::flush()
{
    const HistoryFile::FlushResult result = write(HistoryFile::Durability::durable);
    if (result.trimmed) {
        // The rows' places in the file are gone with the old file: read it afresh.
        beginResetModel();
        m_rows.clear();
        m_nextEnd = m_file.sizeOnDisk();
        endResetModel();
        loadOlder();
    }
    return result;
}

void ActivityHistoryModel::setNextEnd(qint64 end)
{
    const bool could = canLoadOlder();
    m_nextEnd = end;
    if (canLoadOlder() != could)
        emit canLoadOlderChanged();
}

void ActivityHistoryModel::loadOlder()
{
    QList<Row> older;
    while (older.size() < pageRows && m_nextEnd > 0) {
        const HistoryFile::Page page = m_file.readBefore(m_nextEnd, pageRows - older.size());
        if (!page.error.isEmpty())
            break; // what could not be read stays out of the list; the file is left as it is
        for (const HistoryEntry &entry : page.entries) {
            if (collapses(entry)) {
                if (const qsizetype row = groupRow(older, *entry.session); row >= 0) {
                    ++older[row].repeats;
                    continue;
                }
                if (const qsizetype row = groupRow(m_rows, *entry.session); row >= 0) {
                    ++m_rows[row].repeats;
                    announceRows(row, row, {RepeatCountRole, LineRole});
                    continue;
                }
            }
            older.append({entry, 1, collapses(entry)});
        }
        if (page.nextEnd >= m_nextEnd) {
            setNextEnd(0);
            break;
        }
        setNextEnd(page.nextEnd);
    }
    if (older.isEmpty())
        return;
    const int first = int(m_rows.size());
    beginInsertRows({}, first, first + int(older.size()) - 1);
    m_rows.append(older);
    endInsertRows();
}

int ActivityHistoryModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant ActivityHistoryModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = m_rows.at(index.row());
    const QDateTime local = row.newest.at.toLocalTime();
    const auto timeText = [&] { return QLocale().toString(local.time(), m_timeFormat); };
    const auto repeatedText = [&] {
        return row.repeats > 1 ? row.newest.text + QStringLiteral(" ×") + QString::number(row.repeats) : row.newest.text;
    };
    switch (role) {
    case TextRole: return repeatedText();
    case RepeatCountRole: return row.repeats;
    case AtRole: return row.newest.at;
    case TimeTextRole: return timeText();
    case DayTextRole: return localeOf(m_language).toString(local.date(), L10n::t(u"activity_day_format", m_language));
    case StartsDayRole:
        return index.row() == 0 || m_rows.at(index.row() - 1).newest.at.toLocalTime().date() != local.date();
    case Qt::DisplayRole:
    case LineRole: return timeText() + u' ' + repeatedText();
    }
    return {};
}

QHash<int, QByteArray> ActivityHistoryModel::roleNames() const
{
    return {{TextRole, "text"}, {RepeatCountRole, "repeatCount"}, {AtRole, "at"}, {TimeTextRole, "timeText"},
            {DayTextRole, "dayText"}, {StartsDayRole, "startsDay"}, {LineRole, "line"}};
}

} // namespace studymoat
