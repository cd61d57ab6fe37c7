#include "security_log.h"

#include "credentials.h"

#include <QDateTime>
#include <QJsonDocument>

#include <cstdio>

namespace studymoat::server {

SecurityLog::SecurityLog(const QString &path, QByteArray key)
    : m_path(path)
    , m_key(std::move(key))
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
    return QString::fromLatin1(credentials::hmacSha256(m_key, "pseudonym:" + value.toUtf8()).left(12).toHex());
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
