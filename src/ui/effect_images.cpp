#include "effect_images.h"

#include <QCache>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <memory>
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
    const float alpha = float(qAlpha(color)) / 255.0f;
    const float red = float(qRed(color)), green = float(qGreen(color)), blue = float(qBlue(color));
    // Every product is at least 0, so adding a half and truncating rounds it as lround() would.
    const auto rounded = [](float value) { return int(value + 0.5f); };
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const float a = std::clamp(coverage[size_t(y) * size_t(width) + size_t(x)], 0.0f, 1.0f) * alpha;
            line[x] = qRgba(rounded(red * a), rounded(green * a), rounded(blue * a), rounded(255 * a));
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
        bool empty = true;
        for (int i = 0; i < length; ++i) {
            line[size_t(i)] = start[size_t(i) * step];
            empty = empty && line[size_t(i)] == 0.0f;
        }
        // The margins around a character hold nothing to spread, and stay empty.
        if (empty)
            continue;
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

// Bounds of a backdrop's id.
constexpr int maxBackdropCorner = 256;
constexpr int maxBackdropSide = 1024;
constexpr int maxBackdropBorder = 64;
// Device pixels per logical pixel, in hundredths, and the most device pixels along a side.
constexpr int minBackdropScale = 100;
constexpr int maxBackdropScale = 400;
constexpr int maxBackdropPixels = 4096;

// Where one shadow of a backdrop lies, as SoftShadow places it around a rectangle width x height.
struct ShadowPlace
{
    double reach = 0;
    double corner = 0;
    double margin = 0;
    int falloff = 0;
};

ShadowPlace placeShadow(const BackdropShadow &shadow, int cornerRadius, double width, double height)
{
    ShadowPlace place;
    place.reach = shadow.radius / 2.0;
    place.corner = std::max(0.0, std::min<double>(cornerRadius, std::min(width, height) / 2 + place.reach));
    place.margin = place.reach + place.corner;
    place.falloff = std::min(maxFalloff, int(std::floor(place.reach + 2 * place.corner + 0.5)));
    return place;
}

bool isCast(const BackdropShadow &shadow)
{
    return qAlpha(shadow.color) > 0;
}

QImage backdrop(const QStringList &fields)
{
    // backdrop/WIDTH/HEIGHT/CORNER/FILL/BORDERWIDTH/BORDER/RADIUS/OFFSETY/COLOR/RADIUS/OFFSETY/COLOR/SCALE
    if (fields.size() != 14)
        return {};
    const auto width = number(fields.at(1), maxBackdropSide);
    const auto height = number(fields.at(2), maxBackdropSide);
    const auto corner = number(fields.at(3), maxBackdropCorner);
    const auto fill = parseColor(fields.at(4));
    const auto borderWidth = number(fields.at(5), maxBackdropBorder);
    const auto border = parseColor(fields.at(6));
    if (!width || !height || *width < 1 || *height < 1 || !corner || !fill || !borderWidth || !border)
        return {};
    BackdropShadow shadows[2];
    for (int i = 0; i < 2; ++i) {
        const auto radius = number(fields.at(7 + 3 * i), maxFalloff);
        const auto offset = number(fields.at(8 + 3 * i), maxFalloff);
        const auto color = parseColor(fields.at(9 + 3 * i));
        if (!radius || !offset || !color)
            return {};
        shadows[i] = {*radius, *offset, *color};
    }
    const auto scalePercent = number(fields.at(13), maxBackdropScale);
    if (!scalePercent || *scalePercent < minBackdropScale)
        return {};
    const double scale = *scalePercent / 100.0;

    const BackdropMargins margins = backdropMargins(*corner, shadows[0], shadows[1]);
    // Everything is placed in logical pixels; the image has `scale` device pixels for each.
    const int imageWidth = int(std::lround((*width + 2 * margins.left) * scale));
    const int imageHeight = int(std::lround((*height + margins.top + margins.bottom) * scale));
    if (imageWidth > maxBackdropPixels || imageHeight > maxBackdropPixels)
        return {};
    // Each shadow's colour, premultiplied, and how full it is along each axis at a pixel's centre:
    // by its distance from its nearer edge.
    struct Cast
    {
        float color[4];
        std::vector<float> along, down;
    };
    std::vector<Cast> casts;
    for (const BackdropShadow &shadow : shadows) {
        if (!isCast(shadow))
            continue;
        const ShadowPlace place = placeShadow(shadow, *corner, *width, *height);
        const double left = margins.left - place.margin, right = margins.left + *width + place.margin;
        const double top = margins.top + shadow.offsetY - place.margin;
        const double bottom = margins.top + *height + shadow.offsetY + place.margin;
        const float alpha = float(qAlpha(shadow.color)) / 255.0f;
        Cast cast{{float(qRed(shadow.color)) / 255.0f * alpha, float(qGreen(shadow.color)) / 255.0f * alpha,
                   float(qBlue(shadow.color)) / 255.0f * alpha, alpha},
                  std::vector<float>(size_t(imageWidth)), std::vector<float>(size_t(imageHeight))};
        for (int x = 0; x < imageWidth; ++x) {
            const double at = (x + 0.5) / scale;
            cast.along[size_t(x)] = falloff(std::min(at - left, right - at), place.falloff);
        }
        for (int y = 0; y < imageHeight; ++y) {
            const double at = (y + 0.5) / scale;
            cast.down[size_t(y)] = falloff(std::min(at - top, bottom - at), place.falloff);
        }
        casts.push_back(std::move(cast));
    }
    // Each shadow laid over the ones before it.
    QImage image(imageWidth, imageHeight, QImage::Format_ARGB32_Premultiplied);
    const auto channel = [](float value) { return int(std::clamp(value, 0.0f, 1.0f) * 255.0f + 0.5f); };
    for (int y = 0; y < imageHeight; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < imageWidth; ++x) {
            float pixel[4] = {0, 0, 0, 0};
            for (const Cast &cast : casts) {
                const float both = cast.along[size_t(x)] * cast.down[size_t(y)];
                const float coverage = both * both;
                const float keep = 1.0f - cast.color[3] * coverage;
                for (int k = 0; k < 4; ++k)
                    pixel[k] = cast.color[k] * coverage + pixel[k] * keep;
            }
            line[x] = qRgba(channel(pixel[0]), channel(pixel[1]), channel(pixel[2]), channel(pixel[3]));
        }
    }

    // The rectangle as a Rectangle draws it: its corners no rounder than half its shorter side, the
    // fill inside the border and the border on a ring along the edge.
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.scale(scale, scale);
    const QRectF outer(margins.left, margins.top, *width, *height);
    const double radius = std::min<double>(*corner, std::min(*width, *height) / 2.0);
    const double inset = std::min<double>(*borderWidth, std::min(*width, *height) / 2.0);
    const QRectF inner = outer.adjusted(inset, inset, -inset, -inset);
    const double innerRadius = std::max(0.0, radius - inset);
    if (qAlpha(*fill) > 0 && !inner.isEmpty()) {
        QPainterPath path;
        path.addRoundedRect(inner, innerRadius, innerRadius);
        painter.fillPath(path, QColor::fromRgba(*fill));
    }
    if (qAlpha(*border) > 0 && inset > 0) {
        QPainterPath ring;
        ring.setFillRule(Qt::OddEvenFill);
        ring.addRoundedRect(outer, radius, radius);
        if (!inner.isEmpty())
            ring.addRoundedRect(inner, innerRadius, innerRadius);
        painter.fillPath(ring, QColor::fromRgba(*border));
    }
    return image;
}

} // namespace

BackdropMargins backdropMargins(int cornerRadius, const BackdropShadow &first, const BackdropShadow &second)
{
    // The margins hold every shadow of a rectangle large enough that its corners are whole.
    const double large = 4.0 * maxBackdropSide;
    const BackdropShadow *shadows[] = {&first, &second};
    ShadowPlace places[2];
    double left = 0, top = 0, bottom = 0;
    for (int i = 0; i < 2; ++i) {
        if (!isCast(*shadows[i]))
            continue;
        places[i] = placeShadow(*shadows[i], cornerRadius, large, large);
        left = std::max(left, places[i].margin);
        top = std::max(top, places[i].margin - shadows[i]->offsetY);
        bottom = std::max(bottom, places[i].margin + shadows[i]->offsetY);
    }
    BackdropMargins margins;
    margins.left = int(std::ceil(left));
    margins.top = int(std::ceil(top));
    margins.bottom = int(std::ceil(bottom));
    // Past the rounded corners (and a pixel of their smoothing) the rectangle is the same along its
    // edges; past its falloff, measured from its own edge, so is each shadow.
    int across = margins.left + cornerRadius + 1;
    int fromTop = margins.top + cornerRadius + 1;
    int fromBottom = margins.bottom + cornerRadius + 1;
    for (int i = 0; i < 2; ++i) {
        if (!isCast(*shadows[i]))
            continue;
        const ShadowPlace &place = places[i];
        const int offset = shadows[i]->offsetY;
        across = std::max(across, int(std::ceil(margins.left - place.margin + place.falloff - 0.5)));
        fromTop = std::max(fromTop, int(std::ceil(margins.top + offset - place.margin + place.falloff - 0.5)));
        fromBottom = std::max(fromBottom, int(std::ceil(margins.bottom - offset - place.margin + place.falloff - 0.5)));
    }
    margins.horizontalBorder = across;
    margins.verticalBorder = std::max(fromTop, fromBottom);
    return margins;
}

QString backdropEffect(const BackdropLook &look, int width, int height, int scalePercent)
{
    const auto hex = [](QRgb color) { return QString::number(color, 16).rightJustified(8, u'0'); };
    QString id = QStringLiteral("backdrop/%1/%2/%3/%4/%5/%6")
                     .arg(width)
                     .arg(height)
                     .arg(look.cornerRadius)
                     .arg(hex(look.color))
                     .arg(look.borderWidth)
                     .arg(hex(look.borderColor));
    for (const BackdropShadow &shadow : look.shadows)
        id += QStringLiteral("/%1/%2/%3").arg(shadow.radius).arg(shadow.offsetY).arg(hex(shadow.color));
    return id + u'/' + QString::number(scalePercent);
}

namespace {

// The painted images, shared by every item that shows the same effect: the timer's digits come back
// every minute and each panel's shadow is one of a few. Bounded by their bytes.
QImage keptEffect(const QString &id)
{
    static QCache<QString, QImage> kept(4 * 1024 * 1024);
    if (const QImage *image = kept.object(id))
        return *image;
    const QImage image = paintEffect(id);
    kept.insert(id, new QImage(image), std::max<qsizetype>(1, image.sizeInBytes()));
    return image;
}

// The nodes of one picture: a patch for each part, all drawing the one texture the node owns.
class PictureNode final : public QSGNode
{
public:
    ~PictureNode() override
    {
        // The patches only borrow the texture: they go first.
        removeAllChildNodes();
        qDeleteAll(patches);
    }

    void setTexture(QSGTexture *next)
    {
        for (QSGImageNode *patch : patches)
            patch->setTexture(next);
        texture.reset(next);
    }

    std::unique_ptr<QSGTexture> texture;
    std::vector<QSGImageNode *> patches;
};

} // namespace

QImage paintEffect(const QString &id)
{
    const QStringList fields = id.split(u'/');
    if (fields.first() == u"halo")
        return halo(fields);
    if (fields.first() == u"shadow")
        return shadow(fields);
    if (fields.first() == u"backdrop")
        return backdrop(fields);
    return {};
}

PictureItem::PictureItem(QQuickItem *parent)
    : QQuickItem(parent)
{
    setFlag(ItemHasContents);
}

bool PictureItem::showEffect(const QString &effect)
{
    if (effect == m_effect)
        return false;
    m_effect = effect;
    m_image = effect.isEmpty() ? QImage() : keptEffect(effect);
    m_imageChanged = true;
    update();
    return true;
}

void PictureItem::setImageScale(qreal scale)
{
    if (scale == m_imageScale)
        return;
    m_imageScale = scale;
    update();
}

bool PictureItem::setBorders(int horizontal, int vertical)
{
    horizontal = std::max(0, horizontal);
    vertical = std::max(0, vertical);
    if (horizontal == m_horizontalBorder && vertical == m_verticalBorder)
        return false;
    m_horizontalBorder = horizontal;
    m_verticalBorder = vertical;
    update();
    return true;
}

QRectF PictureItem::pictureRect() const
{
    return QRectF(0, 0, width(), height());
}

EffectPicture::EffectPicture(QQuickItem *parent)
    : PictureItem(parent)
{
}

void EffectPicture::setEffect(const QString &effect)
{
    if (!showEffect(effect))
        return;
    setImplicitSize(imageSize().width(), imageSize().height());
    emit effectChanged();
}

void EffectPicture::setHorizontalBorder(int border)
{
    if (setBorders(border, verticalBorderShown()))
        emit bordersChanged();
}

void EffectPicture::setVerticalBorder(int border)
{
    if (setBorders(horizontalBorderShown(), border))
        emit bordersChanged();
}

Backdrop::Backdrop(QQuickItem *parent)
    : PictureItem(parent)
{
}

void Backdrop::setCornerRadius(int radius)
{
    setField(m_look.cornerRadius, radius, maxBackdropCorner);
}

void Backdrop::setBorderWidth(int width)
{
    setField(m_look.borderWidth, width, maxBackdropBorder);
}

void Backdrop::setField(int &field, int value)
{
    setField(field, value, maxFalloff);
}

void Backdrop::setField(int &field, int value, int max)
{
    value = std::clamp(value, 0, max);
    if (field == value)
        return;
    field = value;
    changed();
}

void Backdrop::setField(QRgb &field, QRgb value)
{
    if (field == value)
        return;
    field = value;
    changed();
}

void Backdrop::changed()
{
    // Several parts often change together (a press changes a shadow and the border): the picture is
    // painted once, before the next frame.
    if (isComponentComplete())
        polish();
    emit lookChanged();
}

void Backdrop::componentComplete()
{
    PictureItem::componentComplete();
    polish();
}

void Backdrop::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    PictureItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size() && isComponentComplete()) {
        polish();
        update();
    }
}

void Backdrop::updatePolish()
{
    m_margins = backdropMargins(m_look.cornerRadius, m_look.shadows[0], m_look.shadows[1]);
    if (width() <= 0 || height() <= 0) {
        if (showEffect({}))
            emit effectChanged();
        return;
    }
    // The image is painted for the smallest rectangle whose middle row and column already look as
    // the middle of any larger one; a smaller item gets an image of its own size.
    const int referenceWidth = 2 * m_margins.horizontalBorder + 1 - 2 * m_margins.left;
    const int referenceHeight = 2 * m_margins.verticalBorder + 1 - m_margins.top - m_margins.bottom;
    const int paintedWidth = std::min(referenceWidth, std::max(1, int(std::ceil(width()))));
    const int paintedHeight = std::min(referenceHeight, std::max(1, int(std::ceil(height()))));
    // Painted at the screen's resolution, so that edges and borders stay as sharp as a rectangle's.
    const int scalePercent = std::clamp(int(std::lround((window() ? window()->effectiveDevicePixelRatio() : 1.0) * 100)),
                                        minBackdropScale, maxBackdropScale);
    const QString id = backdropEffect(m_look, paintedWidth, paintedHeight, scalePercent);
    if (showEffect(id))
        emit effectChanged();
    setImageScale(scalePercent / 100.0);
    const QSize size = imageSize();
    setBorders((size.width() - 1) / 2, (size.height() - 1) / 2);
}

void Backdrop::itemChange(ItemChange change, const ItemChangeData &value)
{
    PictureItem::itemChange(change, value);
    // Another screen may have another resolution.
    if ((change == ItemDevicePixelRatioHasChanged || change == ItemSceneChange) && isComponentComplete())
        polish();
}

QRectF Backdrop::pictureRect() const
{
    return QRectF(-m_margins.left, -m_margins.top, width() + 2 * m_margins.left,
                  height() + m_margins.top + m_margins.bottom);
}

namespace {

// Where the parts of a nine-patch lie along one axis: the two borders keep their size (shrunk
// alike where the item is smaller than both) and the middle takes the rest.
struct Spans
{
    std::vector<std::pair<double, double>> source;
    std::vector<std::pair<double, double>> target;
};

Spans spans(int imageLength, int border, double itemLength, double scale)
{
    border = std::min(border, imageLength / 2);
    if (border <= 0)
        return {{{0, imageLength}}, {{0, itemLength}}};
    const double kept = std::min<double>(border / scale, itemLength / 2);
    Spans s;
    s.source = {{0, border}, {border, imageLength - 2 * border}, {imageLength - border, border}};
    s.target = {{0, kept}, {kept, itemLength - 2 * kept}, {itemLength - kept, kept}};
    return s;
}

} // namespace

QSGNode *PictureItem::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    auto *node = static_cast<PictureNode *>(old);
    const QRectF place = pictureRect();
    if (m_image.isNull() || place.width() <= 0 || place.height() <= 0 || !window()) {
        delete node;
        return nullptr;
    }
    if (!node) {
        node = new PictureNode;
        m_imageChanged = true;
    }
    if (m_imageChanged) {
        node->setTexture(window()->createTextureFromImage(
            m_image, QQuickWindow::CreateTextureOptions(QQuickWindow::TextureHasAlphaChannel)
                         | QQuickWindow::TextureCanUseAtlas));
        m_imageChanged = false;
    }

    const Spans across = spans(m_image.width(), m_horizontalBorder, place.width(), m_imageScale);
    const Spans down = spans(m_image.height(), m_verticalBorder, place.height(), m_imageScale);
    size_t count = 0;
    for (size_t row = 0; row < down.source.size(); ++row) {
        for (size_t column = 0; column < across.source.size(); ++column) {
            const QRectF source(across.source[column].first, down.source[row].first, across.source[column].second,
                                down.source[row].second);
            const QRectF target(place.x() + across.target[column].first, place.y() + down.target[row].first,
                                across.target[column].second, down.target[row].second);
            if (source.isEmpty() || target.isEmpty())
                continue;
            if (count == node->patches.size()) {
                QSGImageNode *patch = window()->createImageNode();
                patch->setOwnsTexture(false);
                patch->setFiltering(QSGTexture::Linear);
                patch->setTexture(node->texture.get());
                node->patches.push_back(patch);
                node->appendChildNode(patch);
            }
            QSGImageNode *patch = node->patches[count++];
            patch->setSourceRect(source);
            patch->setRect(target);
        }
    }
    while (node->patches.size() > count) {
        node->removeChildNode(node->patches.back());
        delete node->patches.back();
        node->patches.pop_back();
    }
    return node;
}

} // namespace studymoat::qml
