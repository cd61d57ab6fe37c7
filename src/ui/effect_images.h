#pragma once

// The soft effects of the interface painted once on the CPU as ordinary images: a character's halo
// and a rounded rectangle's shadow. Drawn by Qt Quick's own texture material, they need no program
// and no offscreen pass of their own, and Qt's pixmap cache keeps each one.
//
// Image ids (what follows "image://effects/"), every number a plain decimal:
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
#include <QQuickImageProvider>
#include <QString>

class QQmlEngine;

namespace studymoat::qml {

class EffectImageProvider final : public QQuickImageProvider
{
public:
    EffectImageProvider();

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

    // The image of an id, or a null image for a malformed one.
    static QImage paint(const QString &id);
};

// Makes "image://effects/..." available to the engine's views.
void registerEffectImages(QQmlEngine &engine);

} // namespace studymoat::qml
