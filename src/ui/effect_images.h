#pragma once

// The soft effects of the interface painted once on the CPU as ordinary images: a character's halo,
// a rounded rectangle's shadow, and a block's whole backdrop. Drawn by Qt Quick's own texture
// material, they need no program and no offscreen pass of their own.
//
// Effect ids, every number a plain decimal:
//   halo/RADIUS/COLOR/PIXELSIZE/WEIGHT/ITALIC/CODEPOINT/FAMILY
//       the character's halo in that font, tinted, RADIUS pixels beyond its advance and line box;
//       the character's pen position is (RADIUS, RADIUS), its baseline RADIUS + ascent below the top.
//   shadow/FALLOFF/HALFWIDTH/HALFHEIGHT/COLOR
//       a nine-patch (2 * HALFWIDTH + 1) x (2 * HALFHEIGHT + 1): the falloff over FALLOFF pixels from
//       each edge, squared, along both axes; its borders are HALFWIDTH and HALFHEIGHT, the middle
//       pixel stretches.
//   backdrop/WIDTH/HEIGHT/CORNER/FILL/BORDERWIDTH/BORDER/RADIUS/OFFSETY/COLOR/RADIUS/OFFSETY/COLOR/SCALE
//       a rounded rectangle WIDTH x HEIGHT with two shadows under it, the first drawn first, each as a
//       shadow() of the same corner radius spreading RADIUS pixels and moved OFFSETY down; FILL
//       inside the border, BORDER on a ring BORDERWIDTH wide along its edge. The image holds the
//       shadows whole, its margins as backdropMargins() gives them; all of it is measured in logical
//       pixels and painted with SCALE / 100 device pixels to each (100 to 400), at most 4096 a side.
// COLOR is written as Qt writes a colour, without the '#': RRGGBB, or AARRGGBB with an alpha. The
// translucency is painted into the image, so the items stay at full opacity and are drawn by the
// same opaque-texture program as the window's other images. A malformed id gives an empty image.

#include <QColor>
#include <QImage>
#include <QQuickItem>
#include <QString>
#include <QtQml/qqml.h>

namespace studymoat::qml {

// The image of an effect id, or a null image for a malformed one.
QImage paintEffect(const QString &id);

// A shadow as a backdrop casts it: spreading `radius` pixels beyond the rectangle, `offsetY` down.
struct BackdropShadow
{
    int radius = 0;
    int offsetY = 0;
    QRgb color = 0;
};

// How far a backdrop's picture reaches beyond its rectangle, and its nine-patch borders: the rows
// and columns from the picture's edge after which nothing changes along the edges any more.
struct BackdropMargins
{
    int left = 0;
    int top = 0;
    int bottom = 0;
    int horizontalBorder = 0;
    int verticalBorder = 0;
};
BackdropMargins backdropMargins(int cornerRadius, const BackdropShadow &first, const BackdropShadow &second);

// How a backdrop looks: its corners, its fill, its border and the two shadows under it.
struct BackdropLook
{
    int cornerRadius = 0;
    QRgb color = 0;
    int borderWidth = 0;
    QRgb borderColor = 0;
    BackdropShadow shadows[2];
};
// The id of the backdrop of that look painted for a rectangle width x height, with scalePercent
// device pixels to every hundred logical ones.
QString backdropEffect(const BackdropLook &look, int width, int height, int scalePercent);

// An effect's image, drawn over a rectangle of the item; with borders it is a nine-patch whose
// corners keep their size while the edges and the middle stretch. The painted images are kept for
// all items, so items showing the same effect paint it once. Each item's texture belongs to its
// scene graph node and goes with it.
class PictureItem : public QQuickItem
{
    Q_OBJECT
    QML_ANONYMOUS

public:
    explicit PictureItem(QQuickItem *parent = nullptr);

protected:
    // Shows the effect's image; true if it is another one.
    bool showEffect(const QString &effect);
    // The nine-patch's left and right borders, and its top and bottom ones, in the image's pixels;
    // true if they changed.
    bool setBorders(int horizontal, int vertical);
    const QString &shownEffect() const { return m_effect; }
    int horizontalBorderShown() const { return m_horizontalBorder; }
    int verticalBorderShown() const { return m_verticalBorder; }
    QSize imageSize() const { return m_image.size(); }
    // Image pixels to each of the item's pixels: the borders are measured in the image's.
    void setImageScale(qreal scale);
    // Where the picture is drawn, in the item's coordinates: the whole item unless told otherwise.
    virtual QRectF pictureRect() const;

    QSGNode *updatePaintNode(QSGNode *node, UpdatePaintNodeData *data) override;

private:
    QString m_effect;
    QImage m_image;
    bool m_imageChanged = false;
    int m_horizontalBorder = 0;
    int m_verticalBorder = 0;
    qreal m_imageScale = 1;
};

// Any effect by its id, drawn at the item's size.
class EffectPicture : public PictureItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString effect READ effect WRITE setEffect NOTIFY effectChanged)
    Q_PROPERTY(int horizontalBorder READ horizontalBorder WRITE setHorizontalBorder NOTIFY bordersChanged)
    Q_PROPERTY(int verticalBorder READ verticalBorder WRITE setVerticalBorder NOTIFY bordersChanged)

public:
    explicit EffectPicture(QQuickItem *parent = nullptr);

    QString effect() const { return shownEffect(); }
    void setEffect(const QString &effect);
    int horizontalBorder() const { return horizontalBorderShown(); }
    void setHorizontalBorder(int border);
    int verticalBorder() const { return verticalBorderShown(); }
    void setVerticalBorder(int border);

signals:
    void effectChanged();
    void bordersChanged();
};

// The backdrop of a block or a button in one picture: its rounded fill and border with up to two
// soft shadows under it, as SoftShadow casts them, all reaching beyond the item. One nine-patch
// painted for a small rectangle serves every item of any larger size with the same look, so the
// blocks of a window share one image and a frame draws each as one picture.
class Backdrop : public PictureItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int cornerRadius READ cornerRadius WRITE setCornerRadius NOTIFY lookChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY lookChanged)
    Q_PROPERTY(int borderWidth READ borderWidth WRITE setBorderWidth NOTIFY lookChanged)
    Q_PROPERTY(QColor borderColor READ borderColor WRITE setBorderColor NOTIFY lookChanged)
    Q_PROPERTY(QColor shadowColor READ shadowColor WRITE setShadowColor NOTIFY lookChanged)
    Q_PROPERTY(int shadowRadius READ shadowRadius WRITE setShadowRadius NOTIFY lookChanged)
    Q_PROPERTY(int shadowOffsetY READ shadowOffsetY WRITE setShadowOffsetY NOTIFY lookChanged)
    // A second shadow, drawn over the first.
    Q_PROPERTY(QColor secondShadowColor READ secondShadowColor WRITE setSecondShadowColor NOTIFY lookChanged)
    Q_PROPERTY(int secondShadowRadius READ secondShadowRadius WRITE setSecondShadowRadius NOTIFY lookChanged)
    Q_PROPERTY(int secondShadowOffsetY READ secondShadowOffsetY WRITE setSecondShadowOffsetY NOTIFY lookChanged)
    // The effect id of the picture shown, for tests.
    Q_PROPERTY(QString effect READ effect NOTIFY effectChanged)

public:
    explicit Backdrop(QQuickItem *parent = nullptr);

    int cornerRadius() const { return m_look.cornerRadius; }
    void setCornerRadius(int radius);
    QColor color() const { return QColor::fromRgba(m_look.color); }
    void setColor(const QColor &color) { setField(m_look.color, color.rgba()); }
    int borderWidth() const { return m_look.borderWidth; }
    void setBorderWidth(int width);
    QColor borderColor() const { return QColor::fromRgba(m_look.borderColor); }
    void setBorderColor(const QColor &color) { setField(m_look.borderColor, color.rgba()); }
    QColor shadowColor() const { return QColor::fromRgba(m_look.shadows[0].color); }
    void setShadowColor(const QColor &color) { setField(m_look.shadows[0].color, color.rgba()); }
    int shadowRadius() const { return m_look.shadows[0].radius; }
    void setShadowRadius(int radius) { setField(m_look.shadows[0].radius, radius); }
    int shadowOffsetY() const { return m_look.shadows[0].offsetY; }
    void setShadowOffsetY(int offset) { setField(m_look.shadows[0].offsetY, offset); }
    QColor secondShadowColor() const { return QColor::fromRgba(m_look.shadows[1].color); }
    void setSecondShadowColor(const QColor &color) { setField(m_look.shadows[1].color, color.rgba()); }
    int secondShadowRadius() const { return m_look.shadows[1].radius; }
    void setSecondShadowRadius(int radius) { setField(m_look.shadows[1].radius, radius); }
    int secondShadowOffsetY() const { return m_look.shadows[1].offsetY; }
    void setSecondShadowOffsetY(int offset) { setField(m_look.shadows[1].offsetY, offset); }
    QString effect() const { return shownEffect(); }

signals:
    void lookChanged();
    void effectChanged();

protected:
    QRectF pictureRect() const override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void componentComplete() override;
    void updatePolish() override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    // Each clamped to what an id allows: a shadow's spread and offset by default.
    void setField(int &field, int value, int max);
    void setField(int &field, int value);
    void setField(QRgb &field, QRgb value);
    void changed();

    BackdropLook m_look;
    BackdropMargins m_margins;
};

} // namespace studymoat::qml
