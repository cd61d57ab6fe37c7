#pragma once

#include <QByteArray>
#include <QLatin1StringView>
#include <QList>
#include <QString>

#include <variant>
#include <vector>

namespace studymoat::server::sync {

// What one account may keep and send. A change is one field of one record.
inline constexpr int maximumChanges = 5'000;                  // per push
inline constexpr qsizetype maximumBatchBytes = 4 * 1024 * 1024; // per push body
inline constexpr qsizetype maximumValueBytes = 16 * 1024;      // per value, as compact JSON
inline constexpr qint64 maximumAccountRows = 250'000;
inline constexpr qint64 maximumAccountBytes = 64LL * 1024 * 1024; // the values' JSON together
inline constexpr int maximumPullPage = 5'000;
// A pull's page also ends before its values pass this (a larger value comes alone).
inline constexpr qint64 maximumPageBytes = 4 * 1024 * 1024;
// A change stamped further ahead of this server's clock is refused (the app re-stamps it).
inline constexpr qint64 clockAheadSeconds = 24 * 60 * 60;
inline constexpr qint64 tombstoneLifetimeSeconds = 90LL * 24 * 60 * 60;
inline constexpr qint64 batchMemorySeconds = 7LL * 24 * 60 * 60;
// The field that marks a record deleted.
inline constexpr QLatin1StringView deletedField{"_deleted"};

// How a stored field takes a newer change of itself.
enum class Merge {
    lastWriter,  // the greater hybrid logical clock wins (cards, plan, settings)
    maximum,     // the greater number wins: one device's running total (counters)
    firstWriter, // the first one stays (marks: append-only entries)
};

struct Change
{
    QString kind;
    QString id;
    QString field;
    QByteArray value; // compact JSON
    QString hlc;
    Merge merge = Merge::lastWriter;
    double number = 0; // a counter's value
};

struct Rejection
{
    int index = 0;
    QLatin1StringView error;
};

struct Push
{
    QString device;
    QString batch;
    std::vector<Change> changes; // the acceptable ones, in the request's order
    QList<Rejection> rejected;
};

// A push refused as a whole: nothing of it is applied.
struct Refusal
{
    int status = 400;
    QLatin1StringView error;
    QString message;
};

// The push in `body`, each change checked on its own against the rules of its kind; `nowMs` is this
// server's clock in milliseconds since the epoch.
std::variant<Push, Refusal> parsePush(const QByteArray &body, qint64 nowMs);

// The hybrid logical clock text that sorts before every clock of `ms` and later.
QString clockBefore(qint64 ms);

// `text` as a JSON string, quoted and escaped.
QByteArray jsonString(const QString &text);

} // namespace studymoat::server::sync
