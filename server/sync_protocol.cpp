/*
 * Turns the body of a sync push into a list of checked changes, or refuses it as a whole.
 * parsePush tests the envelope first: size, JSON shape, device and batch ids, number of changes.
 * It then passes the elements one by one to checked, which fills a Change or names the first rule
 * that fails. A failing element is listed under its index and does not hold back the others. The
 * functions keep no state between calls, and the current time comes in as a parameter.
 */
#include "sync_protocol.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include <cmath>

namespace studymoat::server::sync {

namespace {

using namespace Qt::StringLiterals;

constexpr double largestCounter = 9007199254740992.0; // 2^53: every integer up to it is exact in JSON

bool isIn(QChar c, bool punctuation)
{
    // Compared by ASCII range, so letters and digits of other alphabets are refused.
    const char16_t u = c.unicode();
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-')
        return true;
    return punctuation && (u == '.' || u == ':');
}

// `text` of `minimum` to `maximum` characters, letters, digits and '-' (and '.' and ':' with
// `punctuation`).
bool isWord(QStringView text, qsizetype minimum, qsizetype maximum, bool punctuation)
{
    if (text.size() < minimum || text.size() > maximum)
        return false;
    for (const QChar c : text)
        if (!isIn(c, punctuation))
            return false;
    return true;
}

// An id or a field name: 1 to 128 (64) of [A-Za-z0-9._:-]. '_' is not among them; "_deleted" is
// the one name that starts with it.
bool isName(QStringView text, qsizetype maximum)
{
    return isWord(text, 1, maximum, true);
}

bool isDevice(QStringView text)
{
    return isWord(text, 8, 64, false);
}

bool isDigits(QStringView text)
{
    // An empty text passes; clockWall therefore hands in slices of fixed length.
    for (const QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

// "<wall ms, 13 digits>-<counter, 6 digits>-<device id>": its wall time, or -1.
qint64 clockWall(QStringView hlc)
{
    // The length test must come first, since the indexing and slicing after it need at least 29
    // characters. The dashes stand at 13 and 20, and the device id runs from 21 to the end.
    if (hlc.size() < 13 + 1 + 6 + 1 + 8 || hlc[13] != u'-' || hlc[20] != u'-' || !isDigits(hlc.first(13))
        || !isDigits(hlc.sliced(14, 6)) || !isDevice(hlc.sliced(21)))
        return -1;
    return hlc.first(13).toLongLong();
}

QByteArray compact(const QJsonValue &value)
{
    // QJsonDocument takes an object or an array at its top level, so other values need the detour
    // below.
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    // A scalar on its own, as the element of a one-element array.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // Cuts off the two brackets: [true] becomes true.
    return wrapped.mid(1, wrapped.size() - 2);
}

bool isListMember(QStringView field)
{
    // "m:" and 16 hexadecimal digits, 18 characters in all. Both letter cases pass and the name is
    // kept as sent.
    if (field.size() != 2 + 16 || !field.startsWith(u"m:"))
        return false;
    for (const QChar c : field.sliced(2))
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return false;
    return true;
}

// The error of one change, or nothing when it is acceptable; fills `change`.
std::optional<QLatin1StringView> checked(const QJsonValue &given, qint64 nowMs, Change *change)
{
    // An element that is not an object reads as an empty one, so it ends as "unknown_kind".
    const QJsonObject object = given.toObject();
    change->kind = object.value("kind"_L1).toString();
    if (change->kind == u"card" || change->kind == u"plan" || change->kind == u"settings")
        change->merge = Merge::lastWriter;
    else if (change->kind == u"counter")
        change->merge = Merge::maximum;
    else if (change->kind == u"mark")
        change->merge = Merge::firstWriter;
    else
        return "unknown_kind"_L1;

    const QJsonValue id = object.value("id"_L1);
    change->id = id.toString();
    if (!id.isString() || !isName(change->id, 128))
        return "bad_id"_L1;

    const QJsonValue fieldValue = object.value("field"_L1);
    change->field = fieldValue.toString();
    const QString &field = change->field;
    // Judged by the name alone. The field rules below let "_deleted" through for cards and plans;
    // settings, counters and marks refuse it.
    const bool deletion = field == deletedField;
    bool fieldFits = fieldValue.isString();
    if (change->kind == u"settings")
        fieldFits = fieldFits && (field == u"value" || isListMember(field));
    else if (change->kind == u"counter")
        fieldFits = fieldFits && isDevice(field);
    else if (change->kind == u"mark")
        fieldFits = fieldFits && isName(field, 64);
    else
        fieldFits = fieldFits && (deletion || isName(field, 64));
    if (!fieldFits)
        return "bad_field"_L1;

    const QJsonValue value = object.value("value"_L1);
    // Undefined means the key is absent. A JSON null is a value and passes for an ordinary card
    // field.
    if (value.isUndefined())
        return "bad_value"_L1;
    bool typeFits = true;
    if (deletion)
        typeFits = value.isBool() && value.toBool();
    else if (change->merge == Merge::maximum) {
        // A value that is not a number becomes -1 and fails the range test. 3.0 passes, 3.5 fails
        // on the floor comparison.
        const double number = value.toDouble(-1);
        typeFits = value.isDouble() && number >= 0 && number <= largestCounter && std::floor(number) == number;
        change->number = number;
    } else if (change->merge == Merge::firstWriter)
        typeFits = value.isObject();
    else if (change->kind == u"settings" && field != u"value") {
        const QJsonObject member = value.toObject();
        typeFits = value.isObject() && member.value("item"_L1).isString() && member.value("present"_L1).isBool();
    }
    if (!typeFits)
        return "bad_value"_L1;
    change->value = compact(value);
    // Measured after rewriting as compact JSON, so white space in the request does not count.
    if (change->value.size() > maximumValueBytes)
        return "bad_value"_L1;

    const QJsonValue hlc = object.value("hlc"_L1);
    change->hlc = hlc.toString();
    const qint64 wall = hlc.isString() ? clockWall(change->hlc) : -1;
    if (wall < 0)
        return "bad_hlc"_L1;
    // Exactly 86,400,000 ms ahead still passes. Clocks in the past have no limit here.
    if (wall > nowMs + clockAheadSeconds * 1000)
        return "clock_ahead"_L1;
    return std::nullopt;
}

} // namespace

std::variant<Push, Refusal> parsePush(const QByteArray &body, qint64 nowMs)
{
    // Tested before parsing, so an oversized body costs no JSON work.
    if (body.size() > maximumBatchBytes)
        return Refusal{413, "batch_too_large"_L1, u"A push may carry at most 4 MiB."_s};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    const QJsonObject object = document.object();
    const QJsonValue changes = object.value("changes"_L1);
    Push push;
    push.device = object.value("device"_L1).toString();
    push.batch = object.value("batch"_L1).toString();
    // Text that does not parse leaves a null document. The reads above then gave empty values, and
    // it is refused here.
    if (!document.isObject() || !changes.isArray())
        return Refusal{400, "bad_request"_L1, u"Expected a JSON object with \"device\", \"batch\" and \"changes\"."_s};
    if (!isDevice(push.device))
        return Refusal{400, "bad_request"_L1, u"The device id must be 8 to 64 letters, digits or '-'."_s};
    if (!isWord(push.batch, 16, 64, false))
        return Refusal{400, "bad_request"_L1, u"The batch id must be 16 to 64 letters, digits or '-'."_s};
    const QJsonArray list = changes.toArray();
    if (list.size() > maximumChanges)
        return Refusal{413, "batch_too_large"_L1, u"A push may carry at most 5000 changes."_s};
    push.changes.reserve(list.size());
    for (qsizetype i = 0; i < list.size(); ++i) {
        Change change;
        // The index is the position in the request's list, so the sender can match each error to
        // its change. A rejected change is dropped half filled.
        if (const std::optional<QLatin1StringView> problem = checked(list[i], nowMs, &change))
            push.rejected.append({int(i), *problem});
        else
            push.changes.push_back(std::move(change));
    }
    return push;
}

QString clockBefore(qint64 ms)
{
    // Just the 13-digit wall time, a prefix of the full clock text, and a prefix sorts before
    // anything longer. Zero padding keeps text order equal to number order: 5 becomes
    // 0000000000005. Negative times count as 0, as a minus sign would break that order.
    return QStringLiteral("%1").arg(std::max<qint64>(0, ms), 13, 10, QLatin1Char('0'));
}

QByteArray jsonString(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    QByteArray quoted;
    quoted.reserve(utf8.size() + 2);
    quoted += '"';
    for (const char c : utf8) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (uchar(c) < 0x20) {
            quoted += "\\u00";
            quoted += "0123456789abcdef"[uchar(c) >> 4];
            quoted += "0123456789abcdef"[uchar(c) & 15];
        } else {
            quoted += c;
        }
    }
    quoted += '"';
    return quoted;
}

} // namespace studymoat::server::sync
