#include "duration_format.h"

namespace studymoat {

namespace {
QString twoDigits(qint64 value) { return QString::number(value).rightJustified(2, u'0'); }
} // namespace

QString formatDuration(qint64 seconds)
{
    const qint64 s = seconds < 0 ? 0 : seconds;
    const qint64 h = s / 3600;
    const qint64 m = (s - h * 3600) / 60;
    const qint64 sec = s % 60;
    if (seconds >= 3600)
        return QString::number(h) + u':' + twoDigits(m) + u':' + twoDigits(sec);
    return twoDigits(m) + u':' + twoDigits(sec);
}

} // namespace studymoat
