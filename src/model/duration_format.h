#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace studymoat {

// The program's one clock format: "04:05" under an hour, "1:02:05" from 3600 seconds on;
// negative durations show as "00:00".
QString formatDuration(qint64 seconds);

// The locale's long time format without its time-zone field (14:05:09, 2:05:09 PM): the events'
// times.
QString mediumTimeFormat(const QLocale &locale);

// The day key of an instant: its local calendar date written "yyyy-MM-dd".
QString dayKey(const QDateTime &instant);

} // namespace studymoat
