#include "effect_images.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QQmlEngine>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace studymoat::qml {

namespace {

// Bounds of what an id may ask for, so that no id allocates without limit.
constexpr int maxHaloRadius = 64;
constexpr int maxPixelSize = 256;
constexpr int maxFamilyLength = 128;
constexpr int maxFalloff = 256;

// A plain decimal from 0 to max: digits only, no sign, no spaces.
std::optional<int> number(const QString &text, int max)
{
    if (text.isEmpty() || text.size() > 6)
        return std::nullopt;
    int value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    if (value > max)
        return std::nullopt;
    return value;
}

// Hexadecimal digits as Qt writes a colour after its '#': RRGGBB, or AARRGGBB with an alpha.
std::optional<QRgb> parseColor(const QString &text)
{
    if (text.size() != 6 && text.size() != 8)
        return std::nullopt;
    for (const QChar c : text) {
        if (!c.isDigit() && !(c >= u'a' && c <= u'f') && !(c >= u'A' && c <= u'F'))
            return std::nullopt;
    }
    bool ok = false;
    const uint value = text.toUInt(&ok, 16);
    if (!ok)
        return std::nullopt;
    return text.size() == 6 ? (value | 0xff000000u) : value;
}

// One colour over a coverage from 0 to 1, premultiplied.
QImage tinted(const std::vector<float> &coverage, int width, int height, QRgb color)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const float a = std::clamp(coverage[size_t(y) * size_t(width) + size_t(x)], 0.0f, 1.0f) * float(qAlpha(color)) / 255.0f;
            line[x] = qRgba(int(std::lround(qRed(color) * a)), int(std::lround(qGreen(color) * a)),
                            int(std::lround(qBlue(color) * a)), int(std::lround(255 * a)));
        }
    }
    return image;
}

// A Gaussian blur of the coverage along one axis, its taps reaching `reach` pixels either side and
// normalised over them; beyond the image the coverage is zero.
void blurAlong(std::vector<float> &values, int width, int height, bool across, int reach, double deviation)
{
    std::vector<float> weights(static_cast<size_t>(2 * reach + 1));
    double sum = 0;
    for (int i = -reach; i <= reach; ++i) {
        weights[size_t(i + reach)] = float(std::exp(-double(i * i) / (2 * deviation * deviation)));
        sum += weights[size_t(i + reach)];
    }
    for (float &weight : weights)
        weight = float(weight / sum);

    const int lines = across ? height : width;
    const int length = across ? width : height;
    const size_t step = across ? 1 : size_t(width);
    std::vector<float> line(static_cast<size_t>(length));
    for (int l = 0; l < lines; ++l) {
        float *start = values.data() + (across ? size_t(l) * size_t(width) : size_t(l));
        for (int i = 0; i < length; ++i)
            line[size_t(i)] = start[size_t(i) * step];
        for (int i = 0; i < length; ++i) {
            float total = 0;
            const int from = std::max(-reach, -i);
            const int to = std::min(reach, length - 1 - i);
            for (int k = from; k <= to; ++k)
                total += weights[size_t(k + reach)] * line[size_t(i + k)];
            start[size_t(i) * step] = total;
        }
    }
}

QImage halo(const QStringList &fields)
{
    // halo/RADIUS/RRGGBB/PIXELSIZE/WEIGHT/ITALIC/CODEPOINT/FAMILY (the family may hold slashes)
    if (fields.size() < 8)
        return {};
    const auto radius = number(fields.at(1), maxHaloRadius);
    const auto color = parseColor(fields.at(2));
    const auto pixelSize = number(fields.at(3), maxPixelSize);
    const auto weight = number(fields.at(4), 1000);
    const auto italic = number(fields.at(5), 1);
    const auto codepoint = number(fields.at(6), 0x10ffff);
    const QString family = QUrl::fromPercentEncoding(fields.mid(7).join(u'/').toUtf8());
    if (!radius || !color || !pixelSize || *pixelSize < 1 || !weight || *weight < 1 || !italic || !codepoint
        || family.size() > maxFamilyLength)
        return {};
    const char32_t character = char32_t(*codepoint);
    if (QChar::isSurrogate(character) || !QChar::isPrint(character))
        return {};
    const QString text = QString::fromUcs4(&character, 1);

    QFont font(family);
    font.setPixelSize(*pixelSize);
    font.setWeight(QFont::Weight(*weight));
    font.setItalic(*italic == 1);
    const QFontMetricsF metrics(font);
    // Glyphs may reach a little past their advance; the halo's margin holds that.
    const int width = int(std::ceil(metrics.horizontalAdvance(text))) + 2 * *radius;
    const int height = int(std::ceil(metrics.height())) + 2 * *radius;
    if (width < 1 || height < 1 || width > 4 * maxPixelSize + 2 * maxHaloRadius || height > 4 * maxPixelSize + 2 * maxHaloRadius)
        return {};

    QImage shape(width, height, QImage::Format_ARGB32_Premultiplied);
    shape.fill(Qt::transparent);
    {
        QPainter painter(&shape);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QPointF(*radius, *radius + metrics.ascent()), text);
    }
    std::vector<float> coverage(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(shape.constScanLine(y));
        for (int x = 0; x < width; ++x)
            coverage[size_t(y) * size_t(width) + size_t(x)] = float(qAlpha(line[x])) / 255.0f;
    }
    // Taps over the whole radius, spanning about three and a third standard deviations.
    const double deviation = (*radius + 1) / 3.3333;
    if (*radius > 0) {
        blurAlong(coverage, width, height, true, *radius, deviation);
        blurAlong(coverage, width, height, false, *radius, deviation);
    }
    return tinted(coverage, width, height, *color);
}

// How full the shadow is at `distance` pixels from the item's edge, along one axis.
float falloff(double distance, int reach)
{
    if (reach <= 0)
        return 1.0f;
    const double t = std::clamp(distance / reach, 0.0, 1.0);
    return float(t * t * (3 - 2 * t));
}

QImage shadow(const QStringList &fields)
{
    // shadow/FALLOFF/HALFWIDTH/HALFHEIGHT/RRGGBB
    if (fields.size() != 5)
        return {};
    const auto reach = number(fields.at(1), maxFalloff);
    const auto halfWidth = number(fields.at(2), maxFalloff);
    const auto halfHeight = number(fields.at(3), maxFalloff);
    const auto color = parseColor(fields.at(4));
    if (!reach || !halfWidth || !halfHeight || !color)
        return {};
    const int width = 2 * *halfWidth + 1;
    const int height = 2 * *halfHeight + 1;
    std::vector<float> along(static_cast<size_t>(width));
    for (int x = 0; x < width; ++x)
        along[size_t(x)] = falloff(std::min(x, width - 1 - x) + 0.5, *reach);
    std::vector<float> coverage(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y) {
        const float down = falloff(std::min(y, height - 1 - y) + 0.5, *reach);
        for (int x = 0; x < width; ++x) {
            const float both = along[size_t(x)] * down;
            coverage[size_t(y) * size_t(width) + size_t(x)] = both * both;
        }
    }
    return tinted(coverage, width, height, *color);
}

} // namespace

EffectImageProvider::EffectImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{
}

QImage EffectImageProvider::paint(const QString &id)
{
    const QStringList fields = id.split(u'/');
    if (fields.first() == u"halo")
        return halo(fields);
    if (fields.first() == u"shadow")
        return shadow(fields);
    return {};
}

QImage EffectImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    // The effects are drawn at the size they were painted: a requested size does not apply.
    Q_UNUSED(requestedSize);
    const QImage image = paint(id);
    if (size)
        *size = image.size();
    return image;
}

void registerEffectImages(QQmlEngine &engine)
{
    engine.addImageProvider(QStringLiteral("effects"), new EffectImageProvider);
}

} // namespace studymoat::qml
