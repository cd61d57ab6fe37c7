#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QSharedData>
#include <QString>
#include <QStringList>

#include <optional>
#include <type_traits>
#include <vector>

namespace studymoat {

// A reading position in JSON text, with the two steps every reader of such text takes.
class JsonCursor
{
public:
    explicit JsonCursor(QByteArrayView text) : m_data(text.data()), m_end(text.data() + text.size()) {}

    void skipSpace()
    {
        while (m_data != m_end && (*m_data == ' ' || *m_data == '\n' || *m_data == '\r' || *m_data == '\t'))
            ++m_data;
    }
    bool take(char c)
    {
        if (m_data == m_end || *m_data != c)
            return false;
        ++m_data;
        return true;
    }

protected:
    const char *m_data;
    const char *m_end;
};

// The JSON text of a stored file or a server reply, without a leading UTF-8 byte-order mark, when it
// is exactly one RFC 8259 JSON text in valid UTF-8; nothing otherwise. Qt's own parser is lenient: it
// reads "\G" as "G", takes raw control characters in strings and numbers such as ".2" or "2.", and
// replaces lone surrogate escapes, so a file it loads could be saved back altered. A parser that
// checks the whole grammar decides first. Numbers beyond the 64-bit integer and double ranges are
// refused as well: they could not be read back as they were written. The check keeps no state, so
// it may run on another thread beside a reader of the same bytes.
std::optional<QByteArray> strictJsonText(const QByteArray &bytes);
// The bytes after a leading UTF-8 byte-order mark, or all of them.
QByteArrayView withoutByteOrderMark(const QByteArray &bytes);

// Parses the bytes of a stored file: the document of strictJsonText, or nothing.
std::optional<QJsonDocument> parseStoredJson(const QByteArray &bytes);
// The same for text that strictJsonText has already given.
std::optional<QJsonDocument> parseStrictJson(QByteArray text);

// The pieces of text that strictJsonText has given, exactly as they are written (views into it): the
// elements of an array, and the members of an object with their names read and their values as
// written, in the order of the text (a repeated name is there each time). Nothing when the text is
// not an array, or not an object.
std::optional<QList<QByteArrayView>> jsonElementTexts(QByteArrayView strictArray);
struct JsonMemberText
{
    QString name;
    QByteArrayView value;
};
std::optional<QList<JsonMemberText>> jsonMemberTexts(QByteArrayView strictObject);

// The members of a stored object that this version does not know (a newer version's, say), each
// value exactly as it was written, in the order of the file, so that a save writes them back
// unchanged. Empty, it costs one pointer.
class UnknownMembers
{
public:
    struct Member
    {
        QString name;
        QByteArray value; // JSON text
        friend bool operator==(const Member &, const Member &) = default;
    };

    const QList<Member> &members() const;
    void append(QString name, QByteArray value);

    friend bool operator==(const UnknownMembers &a, const UnknownMembers &b) { return a.members() == b.members(); }

private:
    struct Data : QSharedData
    {
        QList<Member> members;
    };
    QSharedDataPointer<Data> d;
};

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
    JsonWriter &beginObject() { return open('{'); }
    JsonWriter &endObject() { return close('}'); }
    JsonWriter &beginArray() { return open('['); }
    JsonWriter &endArray() { return close(']'); }
    JsonWriter &key(QLatin1StringView name);
    JsonWriter &value(qint64 number);
    JsonWriter &value(bool flag);
    JsonWriter &value(QStringView text);
    JsonWriter &value(const QStringList &texts);
    JsonWriter &null();
    // Each member as it was read, after those written so far.
    JsonWriter &members(const UnknownMembers &unknown);

    void reserve(qsizetype bytes) { m_out.reserve(bytes); }
    QByteArray take() { return std::move(m_out); }

private:
    void separate();
    JsonWriter &open(char bracket);
    JsonWriter &close(char bracket);
    void writeString(QStringView text);

    QByteArray m_out;
    std::vector<bool> m_first; // one entry per open container: nothing written in it yet
    bool m_afterKey = false;
};

} // namespace studymoat
