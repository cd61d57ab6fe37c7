// The effects' painted images: where a character's halo lies and how it fades, the shadow's
// nine-patch, the backdrop's nine-patch against the backdrop painted whole, and ids that must give
// nothing.

#include "effect_images.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QTest>
#include <QUrl>

#include <cmath>

using studymoat::qml::backdropEffect;
using studymoat::qml::BackdropLook;
using studymoat::qml::BackdropMargins;
using studymoat::qml::BackdropShadow;
using studymoat::qml::backdropMargins;
using studymoat::qml::paintEffect;

namespace {

// A nine-patch laid out at a size of its own, as the scene graph draws it at a whole-pixel scale:
// the borders as they are, the middle row and column repeated.
QImage stretched(const QImage &patch, int horizontalBorder, int verticalBorder, QSize size)
{
    const auto source = [](int at, int length, int patchLength, int border) {
        if (at < border)
            return at;
        if (at >= length - (patchLength - border - 1))
            return at - (length - patchLength);
        return border;
    };
    QImage image(size, patch.format());
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, patch.pixel(source(x, size.width(), patch.width(), horizontalBorder),
                                             source(y, size.height(), patch.height(), verticalBorder)));
    }
    return image;
}

// The largest difference of any channel between two images of one size.
int largestDifference(const QImage &a, const QImage &b)
{
    int most = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            most = std::max({most, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                             std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    }
    return most;
}

// A block's look, a button's and one without shadows.
BackdropLook blockLook()
{
    return {24, 0xdb14141eu, 0, 0x00000000u, {{24, 18, 0x47000000u}, {30, 0, 0x14b36bffu}}};
}
BackdropLook buttonLook()
{
    return {16, 0x12ffffffu, 1, 0xa6ffffffu, {{14, 8, 0x29b36bffu}, {}}};
}
BackdropLook flatLook()
{
    return {10, 0xff204060u, 2, 0xffffffffu, {{}, {}}};
}

QString family()
{
    return QGuiApplication::font().family();
}

QString haloId(int radius, const QString &color, int pixelSize, QChar character)
{
    return QStringLiteral("halo/%1/%2/%3/700/0/%4/%5")
        .arg(radius)
        .arg(color)
        .arg(pixelSize)
        .arg(int(character.unicode()))
        .arg(QString::fromUtf8(QUrl::toPercentEncoding(family())));
}

} // namespace

class TestEffectImages : public QObject
{
    Q_OBJECT

private slots:
    // The halo is strongest on the character's shape, fades outwards, is gone at the image's edge,
    // and is tinted in the colour alone.
    void haloLiesAroundTheCharacter()
    {
        const int radius = 22;
        const QImage image = paintEffect(haloId(radius, QStringLiteral("00ff00"), 68, u'0'));
        QVERIFY(!image.isNull());
        QFont font(family());
        font.setPixelSize(68);
        font.setWeight(QFont::Bold);
        const QFontMetricsF metrics(font);
        QCOMPARE(image.width(), int(std::ceil(metrics.horizontalAdvance(u'0'))) + 2 * radius);
        QCOMPARE(image.height(), int(std::ceil(metrics.height())) + 2 * radius);

        // The character's ink, where the pen at (radius, radius + ascent) draws it.
        const QRectF ink = metrics.tightBoundingRect(QStringLiteral("0")).translated(radius, radius + metrics.ascent());
        const QPoint centre = ink.center().toPoint();
        int most = 0;
        QPoint strongest;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb pixel = image.pixel(x, y);
                QCOMPARE(qRed(pixel), 0);
                QCOMPARE(qBlue(pixel), 0);
                QVERIFY(qGreen(pixel) <= qAlpha(pixel));
                if (qAlpha(pixel) > most) {
                    most = qAlpha(pixel);
                    strongest = QPoint(x, y);
                }
            }
        }
        QVERIFY2(ink.adjusted(-2, -2, 2, 2).contains(strongest), "the halo is strongest away from the character");
        QVERIFY(most > 100);
        // Rightwards from the ink's edge, along its middle: falling, nearly nothing at the margin.
        int previous = 256;
        for (int x = int(std::ceil(ink.right())) + 1; x < image.width(); ++x) {
            const int alpha = qAlpha(image.pixel(x, centre.y()));
            QVERIFY2(alpha <= previous, qPrintable(QStringLiteral("rises again at x = %1").arg(x)));
            previous = alpha;
        }
        QVERIFY(qAlpha(image.pixel(int(std::ceil(ink.right())) + 2, centre.y())) > 40);
        QVERIFY(previous < 8);
        QVERIFY(qAlpha(image.pixel(0, 0)) < 4);
        QVERIFY(qAlpha(image.pixel(image.width() - 1, image.height() - 1)) < 4);

        // Another colour tints the same coverage.
        const QImage red = paintEffect(haloId(radius, QStringLiteral("ff0000"), 68, u'0'));
        QCOMPARE(red.size(), image.size());
        QCOMPARE(qAlpha(red.pixel(centre)), qAlpha(image.pixel(centre)));
        QCOMPARE(qRed(red.pixel(centre)), qGreen(image.pixel(centre)));
        // A translucent colour is painted in: the same shape, fainter by the colour's alpha.
        const QImage faint = paintEffect(haloId(radius, QStringLiteral("4000ff00"), 68, u'0'));
        QCOMPARE(faint.size(), image.size());
        QVERIFY(qAbs(qAlpha(faint.pixel(centre)) - qAlpha(image.pixel(centre)) * 0x40 / 255) <= 1);
        QVERIFY(qAbs(qGreen(faint.pixel(centre)) - qAlpha(faint.pixel(centre))) <= 1);
        // A narrower character has a narrower halo.
        QVERIFY(paintEffect(haloId(radius, QStringLiteral("00ff00"), 68, u':')).width() < image.width());
    }

    void shadowNinePatch_data()
    {
        QTest::addColumn<int>("falloff");
        QTest::addColumn<int>("halfWidth");
        QTest::addColumn<int>("halfHeight");
        QTest::addColumn<bool>("reachesFull");
        QTest::newRow("full both ways") << 20 << 20 << 20 << true;
        QTest::newRow("too narrow to reach full") << 20 << 6 << 20 << false;
        QTest::newRow("no falloff") << 0 << 0 << 0 << true;
    }
    // Corners fade along both axes (the product, squared), edges along one, the middle pixel is as
    // full as the shadow gets, and the patch is symmetric.
    void shadowNinePatch()
    {
        QFETCH(int, falloff);
        QFETCH(int, halfWidth);
        QFETCH(int, halfHeight);
        QFETCH(bool, reachesFull);
        const QImage image = paintEffect(
            QStringLiteral("shadow/%1/%2/%3/ff8000").arg(falloff).arg(halfWidth).arg(halfHeight));
        QCOMPARE(image.size(), QSize(2 * halfWidth + 1, 2 * halfHeight + 1));
        const QRgb middle = image.pixel(halfWidth, halfHeight);
        QCOMPARE(qAlpha(middle) == 255, reachesFull);
        QCOMPARE(qRed(middle), qAlpha(middle));
        QVERIFY(qAbs(qGreen(middle) - qAlpha(middle) / 2) <= 1);
        QCOMPARE(qBlue(middle), 0);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                QCOMPARE(image.pixel(x, y), image.pixel(image.width() - 1 - x, y));
                QCOMPARE(image.pixel(x, y), image.pixel(x, image.height() - 1 - y));
                QVERIFY(qAlpha(image.pixel(x, y)) <= qAlpha(middle));
            }
        }
        if (falloff == 0)
            return;
        QVERIFY(qAlpha(image.pixel(0, 0)) < 2);
        QVERIFY(qAlpha(image.pixel(0, halfHeight)) < 4);
        // Along the middle row it rises from the edge to the middle; at the same distance from the
        // edges a corner is fainter than an edge.
        for (int x = 1; x <= halfWidth; ++x)
            QVERIFY(qAlpha(image.pixel(x, halfHeight)) >= qAlpha(image.pixel(x - 1, halfHeight)));
        const int d = std::min(halfWidth, halfHeight) / 2;
        QVERIFY(qAlpha(image.pixel(d, d)) < qAlpha(image.pixel(d, halfHeight)));
        QVERIFY(qAlpha(image.pixel(d, halfHeight)) > 0);
    }

    void backdropNinePatchIsTheWholeBackdrop_data()
    {
        QTest::addColumn<int>("look");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("scale");
        const char *names[] = {"block", "button", "flat"};
        for (int i = 0; i < 3; ++i) {
            QTest::addRow("%s, large", names[i]) << i << QSize(420, 180) << 100;
            QTest::addRow("%s, wide and low", names[i]) << i << QSize(300, 30) << 100;
            QTest::addRow("%s, narrow and tall", names[i]) << i << QSize(20, 240) << 100;
            QTest::addRow("%s, tiny", names[i]) << i << QSize(3, 2) << 100;
            QTest::addRow("%s, large, twice the pixels", names[i]) << i << QSize(420, 180) << 200;
            QTest::addRow("%s, tiny, twice the pixels", names[i]) << i << QSize(3, 2) << 200;
            QTest::addRow("%s, large, one and a half", names[i]) << i << QSize(420, 180) << 150;
        }
    }
    // An item shows the image painted for the smallest rectangle whose middle row and column are
    // those of any larger one, stretched; it must be the backdrop painted whole at the item's size.
    void backdropNinePatchIsTheWholeBackdrop()
    {
        QFETCH(int, look);
        QFETCH(QSize, size);
        QFETCH(int, scale);
        const BackdropLook looks[] = {blockLook(), buttonLook(), flatLook()};
        const BackdropLook &chosen = looks[look];
        const BackdropMargins margins = backdropMargins(chosen.cornerRadius, chosen.shadows[0], chosen.shadows[1]);
        const int referenceWidth = 2 * margins.horizontalBorder + 1 - 2 * margins.left;
        const int referenceHeight = 2 * margins.verticalBorder + 1 - margins.top - margins.bottom;
        QVERIFY(referenceWidth > 2 * chosen.cornerRadius && referenceHeight > 2 * chosen.cornerRadius);

        const QImage whole = paintEffect(backdropEffect(chosen, size.width(), size.height(), scale));
        const QSize logical(size.width() + 2 * margins.left, size.height() + margins.top + margins.bottom);
        QCOMPARE(whole.size(), QSize(std::lround(logical.width() * scale / 100.0), std::lround(logical.height() * scale / 100.0)));
        const QImage patch = paintEffect(
            backdropEffect(chosen, std::min(size.width(), referenceWidth), std::min(size.height(), referenceHeight), scale));
        QVERIFY(!patch.isNull());
        const int horizontalBorder = (patch.width() - 1) / 2, verticalBorder = (patch.height() - 1) / 2;
        if (scale % 100 == 0) {
            QCOMPARE(largestDifference(stretched(patch, horizontalBorder, verticalBorder, whole.size()), whole), 0);
            return;
        }
        // Between whole device pixels the right and bottom edges fall at another fraction of a pixel
        // in a larger picture: the top-left corner is the same, and the middle column and row are
        // those of the larger picture's middle.
        const QRect corner(0, 0, horizontalBorder, verticalBorder);
        QCOMPARE(largestDifference(patch.copy(corner), whole.copy(corner)), 0);
        const QImage column = patch.copy(horizontalBorder, 0, 1, verticalBorder);
        QVERIFY(largestDifference(column, whole.copy(whole.width() / 2, 0, 1, verticalBorder)) <= 1);
        const QImage row = patch.copy(0, verticalBorder, horizontalBorder, 1);
        QVERIFY(largestDifference(row, whole.copy(0, whole.height() / 2, horizontalBorder, 1)) <= 1);
    }

    // Each shadow is the one SoftShadow casts around the same rectangle, and the fill and the border
    // lie over them, the border on the rectangle's edge.
    void backdropShadowsFillAndBorder()
    {
        const QSize size(200, 100);
        const int corner = 12, radius = 24, offset = 6;
        const QRgb shadowColor = 0xffff8000u;
        BackdropLook look{corner, 0x00000000u, 0, 0x00000000u, {{radius, offset, shadowColor}, {}}};
        const BackdropMargins margins = backdropMargins(corner, look.shadows[0], look.shadows[1]);
        const QImage shadowOnly = paintEffect(backdropEffect(look, size.width(), size.height(), 100));

        // SoftShadow's geometry for the same rectangle.
        const int reach = radius / 2, margin = reach + corner, falloff = reach + 2 * corner;
        QCOMPARE(margins.left, margin);
        QCOMPARE(margins.top, margin - offset);
        QCOMPARE(margins.bottom, margin + offset);
        const QSize cast(size.width() + 2 * margin, size.height() + 2 * margin);
        const QImage patch = paintEffect(QStringLiteral("shadow/%1/%2/%3/ff8000").arg(falloff).arg(falloff).arg(falloff));
        const QImage soft = stretched(patch, falloff, falloff, cast);
        // SoftShadow's image starts `margin - offset` above the rectangle, which is the backdrop's top.
        QCOMPARE(soft.size(), shadowOnly.size());
        QVERIFY(largestDifference(soft, shadowOnly) <= 1);

        // The fill and a border over the shadow.
        look.color = 0xff0000ffu;
        look.borderWidth = 2;
        look.borderColor = 0xff00ff00u;
        const QImage full = paintEffect(backdropEffect(look, size.width(), size.height(), 100));
        const QPoint origin(margins.left, margins.top);
        QCOMPARE(full.pixel(origin + QPoint(100, 50)), qRgba(0, 0, 255, 255));
        QCOMPARE(full.pixel(origin + QPoint(100, 0)), qRgba(0, 255, 0, 255));
        QCOMPARE(full.pixel(origin + QPoint(100, 1)), qRgba(0, 255, 0, 255));
        QCOMPARE(full.pixel(origin + QPoint(100, 2)), qRgba(0, 0, 255, 255));
        QCOMPARE(full.pixel(origin + QPoint(0, 50)), qRgba(0, 255, 0, 255));
        // Outside the rounded corner only the shadow shows; beyond the rectangle it is as before.
        QCOMPARE(full.pixel(origin), shadowOnly.pixel(origin));
        QCOMPARE(full.pixel(origin + QPoint(100, -3)), shadowOnly.pixel(origin + QPoint(100, -3)));
        QCOMPARE(full.pixel(origin + QPoint(100, 103)), shadowOnly.pixel(origin + QPoint(100, 103)));
        QVERIFY(qAlpha(full.pixel(origin + QPoint(100, 103))) > 0);
    }

    void badIdsGiveNothing_data()
    {
        QTest::addColumn<QString>("id");
        const QString font = QStringLiteral("/700/0/49/") + family();
        QTest::newRow("empty") << QString();
        QTest::newRow("unknown kind") << QStringLiteral("glow/1/1/1/ffffff");
        QTest::newRow("shadow, a field short") << QStringLiteral("shadow/20/20/20");
        QTest::newRow("shadow, a field more") << QStringLiteral("shadow/20/20/20/ffffff/1");
        QTest::newRow("shadow, negative") << QStringLiteral("shadow/20/-2/20/ffffff");
        QTest::newRow("shadow, signed") << QStringLiteral("shadow/+20/2/20/ffffff");
        QTest::newRow("shadow, spaced") << QStringLiteral("shadow/20/ 2/20/ffffff");
        QTest::newRow("shadow, fraction") << QStringLiteral("shadow/20/2.5/20/ffffff");
        QTest::newRow("shadow, huge") << QStringLiteral("shadow/20/2/99999999999/ffffff");
        QTest::newRow("shadow, just too wide") << QStringLiteral("shadow/20/257/20/ffffff");
        QTest::newRow("shadow, short colour") << QStringLiteral("shadow/20/20/20/fff");
        QTest::newRow("shadow, seven digits of colour") << QStringLiteral("shadow/20/20/20/8ffffff");
        QTest::newRow("shadow, not hexadecimal") << QStringLiteral("shadow/20/20/20/ggffff");
        QTest::newRow("shadow, named colour") << QStringLiteral("shadow/20/20/20/yellow");
        const QString look = QStringLiteral("/24/ff000000/1/ffffffff/24/18/47000000/30/0/14b36bff/100");
        QTest::newRow("backdrop, a field short") << QStringLiteral("backdrop/100/50/24/ff000000/1/ffffffff/24/18/47000000/30/0/14b36bff");
        QTest::newRow("backdrop, a field more") << QStringLiteral("backdrop/100/50") + look + QStringLiteral("/1");
        QTest::newRow("backdrop, no width") << QStringLiteral("backdrop/0/50") + look;
        QTest::newRow("backdrop, too wide") << QStringLiteral("backdrop/1025/50") + look;
        QTest::newRow("backdrop, negative offset") << QStringLiteral("backdrop/100/50/24/ff000000/1/ffffffff/24/-18/47000000/30/0/14b36bff/100");
        QTest::newRow("backdrop, border too wide") << QStringLiteral("backdrop/100/50/24/ff000000/65/ffffffff/24/18/47000000/30/0/14b36bff/100");
        QTest::newRow("backdrop, corner too round") << QStringLiteral("backdrop/100/50/257/ff000000/1/ffffffff/24/18/47000000/30/0/14b36bff/100");
        QTest::newRow("backdrop, bad colour") << QStringLiteral("backdrop/100/50/24/red/1/ffffffff/24/18/47000000/30/0/14b36bff/100");
        QTest::newRow("backdrop, fewer device pixels than logical ones") << QStringLiteral("backdrop/100/50/24/ff000000/1/ffffffff/24/18/47000000/30/0/14b36bff/99");
        QTest::newRow("backdrop, scale too large") << QStringLiteral("backdrop/100/50/24/ff000000/1/ffffffff/24/18/47000000/30/0/14b36bff/401");
        QTest::newRow("backdrop, too many device pixels") << QStringLiteral("backdrop/1024/1024/24/ff000000/1/ffffffff/24/18/47000000/30/0/14b36bff/400");
        QTest::newRow("halo, fields short") << QStringLiteral("halo/22/00ff00/68/700/0/49");
        QTest::newRow("halo, radius too large") << QStringLiteral("halo/65/00ff00/68") + font;
        QTest::newRow("halo, no size") << QStringLiteral("halo/22/00ff00/0") + font;
        QTest::newRow("halo, size too large") << QStringLiteral("halo/22/00ff00/100000") + font;
        QTest::newRow("halo, no weight") << QStringLiteral("halo/22/00ff00/68/0/0/49/Sans");
        QTest::newRow("halo, italic neither 0 nor 1") << QStringLiteral("halo/22/00ff00/68/700/2/49/Sans");
        QTest::newRow("halo, a surrogate") << QStringLiteral("halo/22/00ff00/68/700/0/55296/Sans");
        QTest::newRow("halo, beyond Unicode") << QStringLiteral("halo/22/00ff00/68/700/0/1114112/Sans");
        QTest::newRow("halo, a control character") << QStringLiteral("halo/22/00ff00/68/700/0/10/Sans");
        QTest::newRow("halo, family too long") << QStringLiteral("halo/22/00ff00/68/700/0/49/") + QString(200, u'x');
    }
    void badIdsGiveNothing()
    {
        QFETCH(QString, id);
        QVERIFY(paintEffect(id).isNull());
    }

    // The largest ids allowed stay small, and a family with slashes is read whole.
    void boundsAndFamilies()
    {
        const QImage shadow = paintEffect(QStringLiteral("shadow/256/256/256/ffffff"));
        QCOMPARE(shadow.size(), QSize(513, 513));
        // The largest backdrop: its side, and margins of the widest shadow moved furthest down.
        const QImage backdrop = paintEffect(
            QStringLiteral("backdrop/1024/1024/256/ffffffff/64/ffffffff/256/256/ffffffff/256/0/ffffffff/100"));
        QCOMPARE(backdrop.size(), QSize(1024 + 2 * 384, 1024 + 384 + 640));
        const QImage halo = paintEffect(QStringLiteral("halo/64/ffffff/256/1000/1/58/") + family());
        QVERIFY(!halo.isNull());
        QVERIFY(halo.width() <= 1200 && halo.height() <= 1200);
        QVERIFY(!paintEffect(QStringLiteral("halo/22/ffffff/68/700/0/49/No%2FSuch/Family")).isNull());
        QVERIFY(!paintEffect(QStringLiteral("halo/0/ffffff/68/400/0/49/") + family()).isNull());
    }
};

QTEST_MAIN(TestEffectImages)
#include "tst_effect_images.moc"
