#pragma once

#include "credentials.h"

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QJsonObject>
#include <QString>

namespace studymoat::server {

// The record of what matters to an operator watching for abuse: sign-ins, failed verifications,
// locks, limit hits and revocations, one JSON object per line. Client addresses and mailboxes appear
// only as keyed hashes (the same value for the same address, so lines can be correlated); codes and
// tokens never appear.
class SecurityLog
{
public:
    // Appends to `path` (created readable by its owner only); standard error when it is empty.
    SecurityLog(const QString &path, QByteArray key);

    bool open(QString *error);
    // A short keyed hash of an address or a mailbox, as the log and the rate limits name it. Those
    // of the addresses and networks seen lately are kept, since most requests come from them.
    QString pseudonym(const QString &value) const;
    QString cachedPseudonym(const QString &value) const;
    // One line: {"time", "event", ...fields}.
    void write(const QString &event, const QJsonObject &fields, qint64 at);

private:
    QString m_path;
    credentials::Hmac m_hmac;
    QFile m_file;
    mutable QHash<QString, QString> m_recent;
};

} // namespace studymoat::server
