#pragma once

// The soft effects of the interface painted once on the CPU as ordinary images: a character's halo
// and a rounded rectangle's shadow. Drawn by Qt Quick's own texture material, they need no program
// and no offscreen pass of their own.
//
// Effect ids, every number a plain decimal:
//   halo/RADIUS/COLOR/PIXELSIZE/WEIGHT/ITALIC/CODEPOINT/FAMILY
//       the character's halo in that font, tinted, RADIUS pixels beyond its advance and line box;
//       the character's pen position is (RADIUS, RADIUS), its baseline RADIUS + ascent below the top.
//   shadow/FALLOFF/HALFWIDTH/HALFHEIGHT/COLOR
//       a nine-patch (2 * HALFWIDTH + 1) x (2 * HALFHEIGHT + 1): the falloff over FALLOFF pixels from
//       each edge, squared, along both axes; its borders are HALFWIDTH and HALFHEIGHT, the middle
//       pixel stretches.
// COLOR is written as Qt writes a colour, without the '#': RRGGBB, or AARRGGBB with an alpha. The
// translucency is painted into the image, so the items stay at full opacity and are drawn by the
// same opaque-texture program as the window's other images. A malformed id gives an empty image.

#include <QImage>
#include <QQuickItem>
#include <QString>
#include <QtQml/qqml.h>

namespace studymoat::qml {

// The image of an effect id, or a null image for a malformed one.
QImage paintEffect(const QString &id);

// An effect's image, drawn at the item's size; with borders it is a nine-patch whose corners keep
// their size while the edges and the middle stretch. The painted images are kept for all items,
// so items showing the same effect paint it once. Each item's texture belongs to its scene graph
// node and goes with it.
class EffectPicture : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString effect READ effect WRITE setEffect NOTIFY effectChanged)
    // The nine-patch's left and right borders, and its top and bottom ones, in the image's pixels.
    Q_PROPERTY(int horizontalBorder READ horizontalBorder WRITE setHorizontalBorder NOTIFY bordersChanged)
    Q_PROPERTY(int verticalBorder READ verticalBorder WRITE setVerticalBorder NOTIFY bordersChanged)

public:
    explicit EffectPicture(QQuickItem *parent = nullptr);

    QString effect() const { return m_effect; }
    void setEffect(const QString &effect);
    int horizontalBorder() const { return m_horizontalBorder; }
    void setHorizontalBorder(int border);
    int verticalBorder() const { return m_verticalBorder; }
    void setVerticalBorder(int border);

signals:
    void effectChanged();
    void bordersChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *node, UpdatePaintNodeData *data) override;

private:
    void setBorder(int &field, int border);

    QString m_effect;
    QImage m_image;
    bool m_imageChanged = false;
    int m_horizontalBorder = 0;
    int m_verticalBorder = 0;
};

} // namespace studymoat::qml
