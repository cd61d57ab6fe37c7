#pragma once

#include <QString>

namespace studymoat {

// The program's one clock format: "04:05" under an hour, "1:02:05" from 3600 seconds on;
// negative durations show as "00:00".
QString formatDuration(qint64 seconds);

} // namespace studymoat
