// The window drawn by Qt Quick's software renderer looks as it does with OpenGL: every screen (the
// sign-in screen, the seven workspaces, a counting session) in both languages, drawn by each on an
// X server of this test's own and read back from the screen, must agree within the anti-aliasing.
//
// How the pictures are compared. The two renderers draw text differently: OpenGL from distance
// fields with coloured (subpixel) edges, the software renderer from hinted outlines in grey, so the
// pixels at every glyph's edge differ by up to 230 of 255 levels, and 1 to 4 % of a screen's pixels
// by more than 16. Such differences are sharp and small: a glyph's ink moves by less than a pixel,
// but stays nearly the same. A missing or misplaced part, an effect left out (a soft shadow, the
// digits' halo) or a region left undrawn after a change is wide and soft instead. So both pictures
// are averaged over 25 x 25 pixels first (a box around each pixel) and compared in luminance: a
// screen matches when no averaged pixel differs by more than 24 levels and at most 0.1 % of them by
// more than 6. Measured here: the renderers differ by at most 8.6 levels, and by more than 6 on at
// most 0.007 % of a screen; with the soft shadows and the halo left out of the software pictures,
// every screen differed by more than 6 on 0.3 to 1.4 % of its pixels; with the window's layer
// drawn by a program the software renderer lacks, the window was blank.

#include "own_x_server.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int averagedOver = 12; // pixels either side: 25 x 25
constexpr double largestDifference = 24;
constexpr double noticeableDifference = 6;
constexpr double largestNoticeableShare = 0.001;

// Luminance of a picture, each pixel averaged over the box around it (cut off at the edges).
std::vector<float> averagedLuminance(const QImage &picture)
{
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    const int width = image.width(), height = image.height();
    std::vector<float> values(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < width; ++x)
            values[size_t(y) * size_t(width) + size_t(x)] = 0.299f * float(qRed(line[x])) + 0.587f * float(qGreen(line[x]))
                                                           + 0.114f * float(qBlue(line[x]));
    }
    // Along the lines, then down the columns, each with a running sum.
    const auto average = [&](int lines, int length, size_t lineStep, size_t step) {
        std::vector<float> line(static_cast<size_t>(length));
        for (int l = 0; l < lines; ++l) {
            float *start = values.data() + size_t(l) * lineStep;
            for (int i = 0; i < length; ++i)
                line[size_t(i)] = start[size_t(i) * step];
            double sum = 0;
            int low = 0, high = -1;
            for (int i = 0; i < length; ++i) {
                for (; high < std::min(length - 1, i + averagedOver); ++high)
                    sum += line[size_t(high + 1)];
                for (; low < std::max(0, i - averagedOver); ++low)
                    sum -= line[size_t(low)];
                start[size_t(i) * step] = float(sum / double(high - low + 1));
            }
        }
    };
    average(height, width, size_t(width), 1);
    average(width, height, 1, size_t(width));
    return values;
}

struct Difference
{
    double largest = 0;
    double noticeableShare = 0;
};

Difference difference(const QImage &a, const QImage &b)
{
    const std::vector<float> first = averagedLuminance(a), second = averagedLuminance(b);
    Difference result;
    size_t noticeable = 0;
    for (size_t i = 0; i < first.size(); ++i) {
        const double d = std::abs(double(first[i]) - double(second[i]));
        result.largest = std::max(result.largest, d);
        noticeable += d > noticeableDifference ? 1 : 0;
    }
    result.noticeableShare = first.empty() ? 0 : double(noticeable) / double(first.size());
    return result;
}

} // namespace

class SoftwareLookTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        // A screen larger than the window.
        const QString display = m_server.start();
        QVERIFY2(!display.isEmpty(), "Xvfb does not start");

        for (const char *backend : {"", "software"}) {
            QProcess runner;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("DISPLAY"), display);
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            environment.insert(QStringLiteral("LIBGL_ALWAYS_SOFTWARE"), QStringLiteral("1"));
            environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QString::fromLatin1(backend));
            environment.insert(QStringLiteral("STUDYMOAT_UI_SCREENSHOTS"), m_folder.path());
            // As for the other tests on X: the keyboard library's unterminated buffers, Mesa's
            // driver unloaded before the leak check.
            environment.insert(QStringLiteral("ASAN_OPTIONS"),
                               environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":strict_string_checks=0:detect_leaks=0"));
            runner.setProcessEnvironment(environment);
            runner.setProcessChannelMode(QProcess::ForwardedChannels);
            runner.start(QStringLiteral(UI_TEST_RUNNER), {QStringLiteral("-input"), QStringLiteral(SCREENS_TEST)});
            if (!runner.waitForFinished(240000)) {
                runner.kill();
                runner.waitForFinished();
                QFAIL(qPrintable(QStringLiteral("the run with the backend \"%1\" did not end").arg(QString::fromLatin1(backend))));
            }
            QCOMPARE(runner.exitStatus(), QProcess::NormalExit);
            QCOMPARE(runner.exitCode(), 0);
        }
        // Each run saves into a folder named after the graphics API that drew it.
        QVERIFY(QDir(m_folder.filePath(QStringLiteral("opengl"))).exists());
        QVERIFY(QDir(m_folder.filePath(QStringLiteral("software"))).exists());
    }

    void softwareDrawsTheLookOfOpenGl_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *language : {"en", "ru"}) {
            for (const char *screen : {"signin", "focus", "progress", "coach", "cards", "plan", "rules", "activity", "focus-counting"}) {
                const QString name = QString::fromLatin1(language) + u'-' + QString::fromLatin1(screen);
                QTest::newRow(qPrintable(name)) << name;
            }
        }
    }
    void softwareDrawsTheLookOfOpenGl()
    {
        QFETCH(QString, name);
        const QImage openGl(m_folder.filePath(QStringLiteral("opengl/") + name + QStringLiteral(".png")));
        const QImage software(m_folder.filePath(QStringLiteral("software/") + name + QStringLiteral(".png")));
        QVERIFY2(!openGl.isNull() && !software.isNull(), "a screen was not saved");
        QCOMPARE(software.size(), openGl.size());
        const Difference d = difference(openGl, software);
        qInfo("%s: averaged luminance differs by %.1f levels at most, by more than %.0f on %.3f %% of the pixels",
              qPrintable(name), d.largest, noticeableDifference, 100 * d.noticeableShare);
        QVERIFY2(d.largest <= largestDifference && d.noticeableShare <= largestNoticeableShare,
                 qPrintable(QStringLiteral("%1: %2 levels, %3 % noticeable").arg(name).arg(d.largest, 0, 'f', 1)
                                .arg(100 * d.noticeableShare, 0, 'f', 3)));
    }

private:
    QTemporaryDir m_folder;
    studymoat::testing::OwnXServer m_server;
};

QTEST_GUILESS_MAIN(SoftwareLookTest)
#include "tst_software_look.moc"
