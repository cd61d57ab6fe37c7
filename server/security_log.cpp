#include "security_log.h"

#include "credentials.h"

#include <QDateTime>
#include <QJsonDocument>

#include <cstdio>

namespace studymoat::server {

SecurityLog::SecurityLog(const QString &path, QByteArray key)
    : m_path(path)
    , m_hmac(key)
    , m_file(path)
{
}

bool SecurityLog::open(QString *error)
{
    const bool opened = m_path.isEmpty()
        ? m_file.open(stderr, QIODevice::WriteOnly | QIODevice::Unbuffered)
        : m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered, QFile::ReadOwner | QFile::WriteOwner);
    if (!opened)
        *error = QStringLiteral("Cannot open the security log %1.").arg(m_path);
    return opened;
}

QString SecurityLog::pseudonym(const QString &value) const
{
    return QString::fromLatin1(m_hmac("pseudonym:" + value.toUtf8()).left(12).toHex());
}

QString SecurityLog::cachedPseudonym(const QString &value) const
{
    if (const auto found = m_recent.constFind(value); found != m_recent.constEnd())
        return *found;
    // Bounded: a stranger with many addresses only makes it start over.
    constexpr qsizetype kept = 4096;
    if (m_recent.size() >= kept)
        m_recent.clear();
    return *m_recent.insert(value, pseudonym(value));
}

void SecurityLog::write(const QString &event, const QJsonObject &fields, qint64 at)
{
    QJsonObject line = fields;
    line.insert(QLatin1StringView("time"), QDateTime::fromSecsSinceEpoch(at, Qt::UTC).toString(Qt::ISODate));
    line.insert(QLatin1StringView("event"), event);
    // One write per line, so lines of several processes appending to one file do not interleave.
    m_file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
}

} // namespace studymoat::server
