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

QString mediumTimeFormat(const QLocale &locale)
{
    // Qt has no medium style: take the long one and drop its time-zone field ("t"), with the blank
    // that separates it, leaving quoted literal text alone.
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString result;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == u'\'') {
            quoted = !quoted;
            result.append(c);
            continue;
        }
        if (!quoted && c == u't') {
            while (i + 1 < format.size() && format.at(i + 1) == u't')
                ++i;
            if (!result.isEmpty() && result.back().isSpace())
                result.chop(1);
            else if (i + 1 < format.size() && format.at(i + 1).isSpace())
                ++i;
            continue;
        }
        result.append(c);
    }
    return result.trimmed();
}

QString dayKey(const QDateTime &instant)
{
    return instant.toLocalTime().date().toString(Qt::ISODate);
}

} // namespace studymoat
