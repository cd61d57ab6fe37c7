#pragma once

#include <QDateTime>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QString>
#include <QStringView>
#include <QUuid>
#include <QVariant>

#include <optional>

namespace studymoat {

// Instants in the record files: "yyyy-MM-ddTHH:mm:ssZ" in UTC, sub-seconds cut off. An instant
// outside the years 1...9999 is written as the nearest one inside; an invalid one gives an empty text.
QString storedInstantText(const QDateTime &instant);

// Reads an internet date-time with whole seconds: "yyyy-MM-ddTHH:mm:ss" followed by "Z" or an offset
// "+hh:mm" / "-hh:mm", which is applied so the result is in UTC. Fractional seconds, a missing time or
// offset, lower-case separators and out-of-range fields give nothing. So does a moment whose UTC year
// leaves 1...9999: it could not be written back in the four-digit form, and a bank that reads once
// must read again after it has been saved.
std::optional<QDateTime> parseStoredInstant(QStringView text);
std::optional<QDateTime> parseStoredInstant(QLatin1StringView text);

// The instant as it reads back from its stored text: whole seconds, in UTC.
QDateTime wholeSecondInstant(const QDateTime &instant);

// Identifiers in the record files: the canonical hyphenated 36-character form in upper case.
QString storedUuidText(const QUuid &id);

// Reads the canonical hyphenated 36-character form in either case; braces, missing hyphens and any
// other spelling give nothing.
std::optional<QUuid> parseStoredUuid(QStringView text);
std::optional<QUuid> parseStoredUuid(QLatin1StringView text);

// Values of a stored object. `required...` fails for a missing or wrongly typed value; `optional...`
// gives an empty outer optional when the value is wrong, and an absent inner value when the key is
// missing or null.
std::optional<QString> requiredJsonString(const QJsonValue &value);
std::optional<QDateTime> requiredJsonInstant(const QJsonValue &value);
std::optional<QUuid> requiredJsonUuid(const QJsonValue &value);
std::optional<std::optional<QString>> optionalJsonString(const QJsonValue &value);
std::optional<std::optional<QDateTime>> optionalJsonInstant(const QJsonValue &value);
std::optional<std::optional<QUuid>> optionalJsonUuid(const QJsonValue &value);

// A switch from the preferences store, which a person may have edited: true, "true", "yes", "on"
// and whole numbers other than 0 are on (the words in any letter case, blanks around them ignored);
// anything else, "no", "off" and "false" among it, is off. QVariant alone would take "no" as on.
bool preferenceFlag(const QVariant &value);

} // namespace studymoat
