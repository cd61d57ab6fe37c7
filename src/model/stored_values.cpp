#include "stored_values.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace studymoat {

namespace {

constexpr qint64 secondsPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's civil calendar
// algorithms); plain arithmetic keeps the file code out of the time-zone machinery.
constexpr qint64 daysFromCivil(qint64 year, unsigned month, unsigned day)
{
    year -= month <= 2;
    const qint64 era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<qint64>(dayOfEra) - 719468;
}

struct CivilDate
{
    qint64 year;
    unsigned month;
    unsigned day;
};

constexpr CivilDate civilFromDays(qint64 days)
{
    days += 719468;
    const qint64 era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned mp = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<qint64>(yearOfEra) + era * 400 + (month <= 2), month, day};
}

constexpr bool isLeapYear(qint64 year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

constexpr unsigned daysInMonth(qint64 year, unsigned month)
{
    constexpr std::array<unsigned, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

// The seconds of 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z.
constexpr qint64 firstStoredSecond = daysFromCivil(1, 1, 1) * secondsPerDay;
constexpr qint64 lastStoredSecond = daysFromCivil(9999, 12, 31) * secondsPerDay + secondsPerDay - 1;

constexpr qint64 floorDiv(qint64 value, qint64 divisor)
{
    const qint64 quotient = value / divisor;
    return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

// Reads `count` ASCII digits at `at`; -1 when any of them is not one.
template <typename Text>
int digits(Text text, qsizetype at, int count)
{
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const char16_t c = text[at + i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

void putDigits(char16_t *out, qint64 value, int count)
{
    for (int i = count - 1; i >= 0; --i) {
        out[i] = static_cast<char16_t>(u'0' + value % 10);
        value /= 10;
    }
}

int hexDigit(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

} // namespace

QString storedInstantText(const QDateTime &instant)
{
    if (!instant.isValid())
        return {};
    // The four-digit year has no room beyond 1...9999; the nearest instant it can hold keeps the file
    // readable.
    const qint64 seconds = std::clamp(floorDiv(instant.toMSecsSinceEpoch(), 1000), firstStoredSecond, lastStoredSecond);
    const qint64 days = floorDiv(seconds, secondsPerDay);
    const qint64 secondOfDay = seconds - days * secondsPerDay;
    const CivilDate date = civilFromDays(days);

    QString text(20, Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    putDigits(out, date.year, 4);
    out[4] = u'-';
    putDigits(out + 5, date.month, 2);
    out[7] = u'-';
    putDigits(out + 8, date.day, 2);
    out[10] = u'T';
    putDigits(out + 11, secondOfDay / 3600, 2);
    out[13] = u':';
    putDigits(out + 14, secondOfDay / 60 % 60, 2);
    out[16] = u':';
    putDigits(out + 17, secondOfDay % 60, 2);
    out[19] = u'Z';
    return text;
}

namespace {

// The readers below serve both the UTF-16 texts of a document and the Latin-1 bytes the direct card
// reader finds in a file.
template <typename Text>
std::optional<QDateTime> parseInstant(Text text)
{
    if (text.size() != 20 && text.size() != 25)
        return std::nullopt;
    if (text[4] != u'-' || text[7] != u'-' || text[10] != u'T' || text[13] != u':' || text[16] != u':')
        return std::nullopt;
    const int year = digits(text, 0, 4);
    const int month = digits(text, 5, 2);
    const int day = digits(text, 8, 2);
    const int hour = digits(text, 11, 2);
    const int minute = digits(text, 14, 2);
    const int second = digits(text, 17, 2);
    if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59
        || second < 0 || second > 59)
        return std::nullopt;
    if (static_cast<unsigned>(day) > daysInMonth(year, static_cast<unsigned>(month)))
        return std::nullopt;

    qint64 offsetSeconds = 0;
    if (text.size() == 20) {
        if (text[19] != u'Z')
            return std::nullopt;
    } else {
        const char16_t sign = text[19].unicode();
        if ((sign != u'+' && sign != u'-') || text[22] != u':')
            return std::nullopt;
        const int offsetHours = digits(text, 20, 2);
        const int offsetMinutes = digits(text, 23, 2);
        if (offsetHours < 0 || offsetHours > 23 || offsetMinutes < 0 || offsetMinutes > 59)
            return std::nullopt;
        offsetSeconds = (offsetHours * 3600 + offsetMinutes * 60) * (sign == u'-' ? -1 : 1);
    }

    const qint64 utcSeconds = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * secondsPerDay
        + hour * 3600 + minute * 60 + second - offsetSeconds;
    if (utcSeconds < firstStoredSecond || utcSeconds > lastStoredSecond)
        return std::nullopt;
    return QDateTime::fromSecsSinceEpoch(utcSeconds, Qt::UTC);
}

template <typename Text>
std::optional<QUuid> parseUuid(Text text)
{
    if (text.size() != 36)
        return std::nullopt;
    // Reads `count` hex digits at `at` into one number; false on anything else.
    const auto hex = [text](qsizetype at, int count, quint64 &out) {
        quint64 value = 0;
        for (int i = 0; i < count; ++i) {
            const int digit = hexDigit(text[at + i].unicode());
            if (digit < 0)
                return false;
            value = value << 4 | unsigned(digit);
        }
        out = value;
        return true;
    };
    for (const qsizetype position : {8, 13, 18, 23}) {
        if (text[position] != u'-')
            return std::nullopt;
    }
    quint64 time = 0, mid = 0, high = 0, sequence = 0, node = 0;
    if (!hex(0, 8, time) || !hex(9, 4, mid) || !hex(14, 4, high) || !hex(19, 4, sequence) || !hex(24, 12, node))
        return std::nullopt;
    return QUuid(uint(time), ushort(mid), ushort(high), uchar(sequence >> 8), uchar(sequence), uchar(node >> 40),
                 uchar(node >> 32), uchar(node >> 24), uchar(node >> 16), uchar(node >> 8), uchar(node));
}

} // namespace

std::optional<QDateTime> parseStoredInstant(QStringView text) { return parseInstant(text); }
std::optional<QDateTime> parseStoredInstant(QLatin1StringView text) { return parseInstant(text); }
std::optional<QUuid> parseStoredUuid(QStringView text) { return parseUuid(text); }
std::optional<QUuid> parseStoredUuid(QLatin1StringView text) { return parseUuid(text); }

QDateTime wholeSecondInstant(const QDateTime &instant)
{
    if (!instant.isValid())
        return instant;
    return QDateTime::fromSecsSinceEpoch(floorDiv(instant.toMSecsSinceEpoch(), 1000), Qt::UTC);
}

QString storedUuidText(const QUuid &id)
{
    static constexpr char16_t hex[] = u"0123456789ABCDEF";
    QString text(36, Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    const auto put = [&out](quint64 value, int digits) {
        for (int i = digits - 1; i >= 0; --i)
            *out++ = hex[(value >> (4 * i)) & 0xF];
    };
    put(id.data1, 8);
    *out++ = u'-';
    put(id.data2, 4);
    *out++ = u'-';
    put(id.data3, 4);
    *out++ = u'-';
    put(quint64(id.data4[0]) << 8 | id.data4[1], 4);
    *out++ = u'-';
    quint64 node = 0;
    for (int i = 2; i < 8; ++i)
        node = node << 8 | id.data4[i];
    put(node, 12);
    return text;
}

std::optional<QString> requiredJsonString(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<QDateTime> requiredJsonInstant(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    return parseStoredInstant(value.toString());
}

std::optional<QUuid> requiredJsonUuid(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    return parseStoredUuid(value.toString());
}

namespace {

// A missing or null value is an absent one; any other must read as the required form.
template <typename T>
std::optional<std::optional<T>> optionalJson(const QJsonValue &value, std::optional<T> (*required)(const QJsonValue &))
{
    if (value.isUndefined() || value.isNull())
        return std::optional<T>();
    if (std::optional<T> present = required(value))
        return present;
    return std::nullopt;
}

} // namespace

std::optional<std::optional<QString>> optionalJsonString(const QJsonValue &value) { return optionalJson(value, requiredJsonString); }
std::optional<std::optional<QDateTime>> optionalJsonInstant(const QJsonValue &value) { return optionalJson(value, requiredJsonInstant); }
std::optional<std::optional<QUuid>> optionalJsonUuid(const QJsonValue &value) { return optionalJson(value, requiredJsonUuid); }

bool preferenceFlag(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return value.toDouble() != 0;
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        const QString text = value.toString().trimmed();
        bool isNumber = false;
        const qint64 number = text.toLongLong(&isNumber);
        if (isNumber)
            return number != 0;
        // A number written with a fraction or an exponent ("1.0", "1e3") is a number too; "nan"
        // and "inf", which the conversion also takes, are words.
        const double real = text.toDouble(&isNumber);
        if (isNumber)
            return std::isfinite(real) && real != 0;
        for (const QLatin1StringView on : {QLatin1StringView("true"), QLatin1StringView("yes"), QLatin1StringView("on")}) {
            if (text.compare(on, Qt::CaseInsensitive) == 0)
                return true;
        }
        return false;
    }
    default:
        return false;
    }
}

} // namespace studymoat
