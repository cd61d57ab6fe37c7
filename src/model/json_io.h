#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>
#include <type_traits>
#include <vector>

namespace studymoat {

// Parses the bytes of a stored file. Anything but well-formed UTF-8 JSON gives nothing: Qt's parser
// would otherwise accept some malformed byte sequences by replacing them.
std::optional<QJsonDocument> parseStoredJson(const QByteArray &bytes);

// A JSON number that holds a whole value within the signed 64-bit range; fractions, strings, null
// and out-of-range numbers give nothing.
std::optional<qint64> jsonInteger(const QJsonValue &value);

// An array whose every element `decode` accepts, decoded in order; nothing when the value is not an
// array or when a single element fails (a stored list is never read in part).
template <typename Decode>
auto jsonArrayOf(const QJsonValue &value, Decode decode)
    -> std::optional<QList<typename std::invoke_result_t<Decode, const QJsonValue &>::value_type>>
{
    using Element = typename std::invoke_result_t<Decode, const QJsonValue &>::value_type;
    if (!value.isArray())
        return std::nullopt;
    const QJsonArray array = value.toArray();
    QList<Element> result;
    result.reserve(array.size());
    for (const QJsonValue &element : array) {
        std::optional<Element> decoded = decode(element);
        if (!decoded)
            return std::nullopt;
        result.append(std::move(*decoded));
    }
    return result;
}

// An array whose every element is a string; anything else gives nothing.
std::optional<QStringList> jsonStringList(const QJsonValue &value);

// A compact JSON writer that keeps keys in the order they are written (QJsonObject sorts them).
class JsonWriter
{
public:
    JsonWriter &beginObject();
    JsonWriter &endObject();
    JsonWriter &beginArray();
    JsonWriter &endArray();
    JsonWriter &key(QLatin1StringView name);
    JsonWriter &value(qint64 number);
    JsonWriter &value(bool flag);
    JsonWriter &value(QStringView text);
    JsonWriter &value(const QStringList &texts);
    JsonWriter &null();

    void reserve(qsizetype bytes) { m_out.reserve(bytes); }
    QByteArray take() { return std::move(m_out); }

private:
    void separate();
    void writeString(QStringView text);

    QByteArray m_out;
    std::vector<bool> m_first; // one entry per open container: nothing written in it yet
    bool m_afterKey = false;
};

} // namespace studymoat
