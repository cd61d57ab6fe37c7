#pragma once

#include <QByteArray>
#include <QFile>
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
    // A short keyed hash of an address or a mailbox, as the log and the rate limits name it.
    QString pseudonym(const QString &value) const;
    // One line: {"time", "event", ...fields}.
    void write(const QString &event, const QJsonObject &fields, qint64 at);

private:
    QString m_path;
    QByteArray m_key;
    QFile m_file;
};

} // namespace studymoat::server
