#include "json_io.h"

#include <QJsonArray>
#include <QJsonParseError>

#include <simdjson.h>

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
    const std::optional<QByteArray> text = strictJsonText(bytes);
    if (!text)
        return std::nullopt;
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(*text, &error);
    if (error.error != QJsonParseError::NoError || document.isNull())
        return std::nullopt;
    return document;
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

void JsonWriter::writeString(QStringView text)
{
    static const char hex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    m_out.append('"');
    qsizetype plainStart = 0;
    const qsizetype size = utf8.size();
    const char *data = utf8.constData();
    for (qsizetype i = 0; i < size; ++i) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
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
