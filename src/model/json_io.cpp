#include "json_io.h"

#include <QJsonArray>
#include <QJsonParseError>

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace studymoat {

namespace {

// RFC 8259 lets a reader ignore a byte-order mark; editors on some systems add one.
constexpr QByteArrayView byteOrderMark("\xEF\xBB\xBF");

} // namespace

QByteArrayView withoutByteOrderMark(const QByteArray &bytes)
{
    return bytes.startsWith(byteOrderMark) ? QByteArrayView(bytes).sliced(byteOrderMark.size()) : QByteArrayView(bytes);
}

std::optional<QByteArray> strictJsonText(const QByteArray &bytes)
{
    const QByteArray text = bytes.startsWith(byteOrderMark) ? bytes.sliced(byteOrderMark.size()) : bytes;
    // The document parser checks everything: grammar, escapes, UTF-8, numbers and the nesting depth
    // (at most 1024). It reads up to SIMDJSON_PADDING bytes past the end, so unless the array has
    // that much room allocated behind its bytes it works on a padded copy.
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    const bool needsCopy = text.capacity() - text.size() < qsizetype(simdjson::SIMDJSON_PADDING);
    if (parser.parse(text.constData(), size_t(text.size()), needsCopy).get(root) != simdjson::SUCCESS)
        return std::nullopt;
    return text;
}

std::optional<QJsonDocument> parseStoredJson(const QByteArray &bytes)
{
    std::optional<QByteArray> text = strictJsonText(bytes);
    if (!text)
        return std::nullopt;
    return parseStrictJson(std::move(*text));
}

std::optional<QJsonDocument> parseStrictJson(QByteArray text)
{
    // Qt's parser drops a raw U+FEFF at the start of a string as if it were a byte-order mark; it
    // keeps an escaped one. In strict JSON these bytes can only stand inside a string.
    if (text.contains(byteOrderMark))
        text.replace(byteOrderMark, QByteArrayView("\\ufeff"));
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || document.isNull())
        return std::nullopt;
    return document;
}

namespace {

// Walks text that is known to be strict JSON, so nothing is checked on the way.
class StrictTextWalker : public JsonCursor
{
public:
    using JsonCursor::JsonCursor;

    // The text of the value that starts here, and past it.
    QByteArrayView value()
    {
        const char *start = m_data;
        int depth = 0;
        while (m_data != m_end) {
            const char c = *m_data;
            if (c == '"') {
                skipString();
                if (depth == 0)
                    break;
                continue;
            }
            if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (depth == 0)
                    break; // the end of the container around a scalar
                if (--depth == 0) {
                    ++m_data;
                    break;
                }
            } else if (depth == 0 && (c == ',' || c == ' ' || c == '\n' || c == '\r' || c == '\t')) {
                break;
            }
            ++m_data;
        }
        return QByteArrayView(start, m_data - start);
    }
private:
    void skipString()
    {
        ++m_data; // the opening quote
        while (m_data != m_end && *m_data != '"')
            m_data += *m_data == '\\' && m_end - m_data >= 2 ? 2 : 1;
        if (m_data != m_end)
            ++m_data;
    }
};

// The text a string literal stands for.
QString jsonStringValue(QByteArrayView literal)
{
    const QByteArrayView inner = literal.sliced(1, literal.size() - 2);
    if (!inner.contains('\\') && !inner.startsWith(byteOrderMark))
        return QString::fromUtf8(inner);
    const std::optional<QJsonDocument> document = parseStrictJson('[' + literal.toByteArray() + ']');
    return document ? document->array().at(0).toString() : QString();
}

} // namespace

std::optional<QList<QByteArrayView>> jsonElementTexts(QByteArrayView strictArray)
{
    StrictTextWalker walker(strictArray);
    walker.skipSpace();
    if (!walker.take('['))
        return std::nullopt;
    QList<QByteArrayView> elements;
    walker.skipSpace();
    if (walker.take(']'))
        return elements;
    do {
        walker.skipSpace();
        elements.append(walker.value());
        walker.skipSpace();
    } while (walker.take(','));
    return elements;
}

std::optional<QList<JsonMemberText>> jsonMemberTexts(QByteArrayView strictObject)
{
    StrictTextWalker walker(strictObject);
    walker.skipSpace();
    if (!walker.take('{'))
        return std::nullopt;
    QList<JsonMemberText> members;
    walker.skipSpace();
    if (walker.take('}'))
        return members;
    do {
        walker.skipSpace();
        QString name = jsonStringValue(walker.value());
        walker.skipSpace();
        walker.take(':');
        walker.skipSpace();
        members.append({std::move(name), walker.value()});
        walker.skipSpace();
    } while (walker.take(','));
    return members;
}

const QList<UnknownMembers::Member> &UnknownMembers::members() const
{
    static const QList<Member> none;
    return d ? d->members : none;
}

void UnknownMembers::append(QString name, QByteArray value)
{
    if (!d)
        d = new Data;
    d->members.append({std::move(name), std::move(value)});
}

std::optional<qint64> jsonInteger(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    // Qt keeps integers that fit 64 bits exactly; everything else arrives as a double.
    const QVariant variant = value.toVariant();
    if (variant.typeId() == QMetaType::LongLong)
        return variant.toLongLong();
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::trunc(number) != number)
        return std::nullopt;
    // 2^63 is exactly representable; anything at or above it does not fit.
    if (number < -9223372036854775808.0 || number >= 9223372036854775808.0)
        return std::nullopt;
    return static_cast<qint64>(number);
}

std::optional<QStringList> jsonStringList(const QJsonValue &value)
{
    return jsonArrayOf(value, [](const QJsonValue &element) {
        return element.isString() ? std::optional<QString>(element.toString()) : std::nullopt;
    });
}

void JsonWriter::separate()
{
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    if (!m_first.empty()) {
        if (m_first.back())
            m_first.back() = false;
        else
            m_out.append(',');
    }
}

JsonWriter &JsonWriter::open(char bracket)
{
    separate();
    m_out.append(bracket);
    m_first.push_back(true);
    return *this;
}

JsonWriter &JsonWriter::close(char bracket)
{
    m_out.append(bracket);
    m_first.pop_back();
    return *this;
}

JsonWriter &JsonWriter::key(QLatin1StringView name)
{
    separate();
    m_out.append('"');
    m_out.append(name.data(), name.size()); // keys are plain ASCII names
    m_out.append("\":", 2);
    m_afterKey = true;
    return *this;
}

JsonWriter &JsonWriter::value(qint64 number)
{
    separate();
    m_out.append(QByteArray::number(number));
    return *this;
}

JsonWriter &JsonWriter::value(bool flag)
{
    separate();
    m_out.append(flag ? "true" : "false");
    return *this;
}

JsonWriter &JsonWriter::value(QStringView text)
{
    separate();
    writeString(text);
    return *this;
}

JsonWriter &JsonWriter::value(const QStringList &texts)
{
    beginArray();
    for (const QString &text : texts)
        value(QStringView(text));
    return endArray();
}

JsonWriter &JsonWriter::null()
{
    separate();
    m_out.append("null");
    return *this;
}

JsonWriter &JsonWriter::members(const UnknownMembers &unknown)
{
    for (const UnknownMembers::Member &member : unknown.members()) {
        separate();
        writeString(member.name);
        m_out.append(':');
        m_out.append(member.value);
    }
    return *this;
}

void JsonWriter::writeString(QStringView text)
{
    static const char hex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    m_out.append('"');
    qsizetype plainStart = 0;
    const qsizetype size = utf8.size();
    const char *data = utf8.constData();
    // The bytes that may need writing otherwise: control characters, quote, backslash, and the
    // first byte of U+FEFF.
    static constexpr std::array<bool, 256> special = [] {
        std::array<bool, 256> table{};
        for (int c = 0; c < 0x20; ++c)
            table[c] = true;
        table['"'] = table['\\'] = table[0xEF] = true;
        return table;
    }();
    for (qsizetype i = 0; i < size; ++i) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        if (!special[c])
            continue;
        if (c == 0xEF) {
            // U+FEFF is written escaped: read raw at the start of a text, many decoders (Qt's
            // among them, and so earlier versions of this program) take it for a byte-order mark
            // and drop it.
            if (QByteArrayView(data + i, std::min<qsizetype>(3, size - i)) != byteOrderMark)
                continue;
            m_out.append(data + plainStart, i - plainStart);
            m_out.append("\\ufeff", 6);
            i += 2;
            plainStart = i + 1;
            continue;
        }
        m_out.append(data + plainStart, i - plainStart);
        plainStart = i + 1;
        switch (c) {
        case '"': m_out.append("\\\"", 2); break;
        case '\\': m_out.append("\\\\", 2); break;
        case '\b': m_out.append("\\b", 2); break;
        case '\f': m_out.append("\\f", 2); break;
        case '\n': m_out.append("\\n", 2); break;
        case '\r': m_out.append("\\r", 2); break;
        case '\t': m_out.append("\\t", 2); break;
        default: {
            const char escape[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
            m_out.append(escape, 6);
        }
        }
    }
    m_out.append(data + plainStart, size - plainStart);
    m_out.append('"');
}

} // namespace studymoat
