#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace studymoat {

// A commitment: blocking that cannot be turned off until its end. Stored as "commitment.json", with a
// keyed MAC over its content so that an edit made while the app was not running shows.
struct CommitmentRecord
{
    enum class Kind { study, lock };

    // The longest commitment one can make.
    static constexpr qint64 longestSeconds = 12 * 3600;

    QUuid id;
    Kind kind = Kind::study;
    QDateTime startedAt; // UTC, whole seconds
    QDateTime endsAt;    // UTC, whole seconds
    // The boot the commitment was made in and its boot clock's reading at the end: within that boot
    // the end is measured on that clock, which a change of the wall clock does not move.
    QString bootId;
    qint64 bootEnd = 0;
    // The early way out: how many cards must be answered right from memory, and those that were.
    qint64 earlyCardsNeeded = 0;
    QList<QUuid> earlyCards;

    // The bytes stored: the record, and its MAC under `key` when there is one.
    QByteArray encode(const QByteArray &key) const;

    friend bool operator==(const CommitmentRecord &, const CommitmentRecord &) = default;
};

struct DecodedCommitment
{
    std::optional<CommitmentRecord> record; // nothing when the bytes are not a record
    bool sealed = false;                    // it carries a MAC that the key confirms
};
// A stored record, checked against `key`; an end beyond the longest commitment is brought back to it
// (and the MAC then does not confirm it).
DecodedCommitment decodeCommitment(const QByteArray &json, const QByteArray &key);

} // namespace studymoat
