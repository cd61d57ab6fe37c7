// The graphics driver loaded off the main thread: on X11 with OpenGL the warm-up's thread loads it
// and reads its renderer, with another graphics API nothing is started; the renderer decides how
// the window is drawn. Runs on the test X display with Mesa's llvmpipe.

#include "graphics_warm_up.h"

#include <QFile>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QTest>

using studymoat::Drawing;
Q_DECLARE_METATYPE(std::optional<studymoat::Drawing>)

namespace {

// Whether an OpenGL driver (a GLX vendor library or a DRI driver) is mapped into this process.
bool driverLoaded()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = maps.readAll();
    return text.contains("libGLX_mesa") || text.contains("_dri.so");
}

} // namespace

class GraphicsWarmUpTest : public QObject
{
    Q_OBJECT

private slots:
    void anotherGraphicsApiStartsNothing()
    {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        studymoat::GraphicsWarmUp warmUp;
        QVERIFY(!warmUp.started());
        QQuickWindow::setSceneGraphBackend(QString());
        QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    }

    // On this display the driver is Mesa's rasteriser on the CPU: the window is drawn in software,
    // unless OpenGL is asked for.
    void openGlOnX11LoadsTheDriverOnAThreadOfItsOwnAndReadsItsRenderer()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QVERIFY(!driverLoaded());
        studymoat::GraphicsWarmUp warmUp;
        QVERIFY(warmUp.started());
        warmUp.wait();
        QVERIFY(driverLoaded());
        QVERIFY2(warmUp.renderer().contains(u"llvmpipe"), qPrintable(warmUp.renderer()));

        QCOMPARE(studymoat::chooseDrawing(std::nullopt, warmUp), Drawing::Software);
        QCOMPARE(QQuickWindow::sceneGraphBackend(), QStringLiteral("software"));
        QVERIFY(!studymoat::drawsWithOpenGl());
        QCOMPARE(studymoat::chooseDrawing(Drawing::OpenGl, warmUp), Drawing::OpenGl);
        QVERIFY(studymoat::drawsWithOpenGl());
    }

    void theRendererDecidesTheDrawing_data()
    {
        QTest::addColumn<QString>("renderer");
        QTest::addColumn<Drawing>("drawing");
        QTest::newRow("llvmpipe") << "llvmpipe (LLVM 15.0.6, 256 bits)" << Drawing::Software;
        QTest::newRow("softpipe") << "softpipe" << Drawing::Software;
        QTest::newRow("swrast") << "Software Rasterizer" << Drawing::Software;
        QTest::newRow("no OpenGL") << "" << Drawing::Software;
        QTest::newRow("Intel") << "Mesa Intel(R) UHD Graphics 620 (KBL GT2)" << Drawing::OpenGl;
        // LLVM compiles this graphics processor's programs; it is no rasteriser on the CPU.
        QTest::newRow("AMD") << "AMD Radeon RX 580 Series (polaris10, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)" << Drawing::OpenGl;
        QTest::newRow("NVIDIA") << "NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2" << Drawing::OpenGl;
        QTest::newRow("virtual machine with the host's GPU") << "virgl (Mesa Intel(R) Xe Graphics)" << Drawing::OpenGl;
    }
    void theRendererDecidesTheDrawing()
    {
        QFETCH(QString, renderer);
        QFETCH(Drawing, drawing);
        QCOMPARE(studymoat::drawingForRenderer(renderer), drawing);
    }

    void theUserCanAskForEither_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("environment");
        QTest::addColumn<std::optional<Drawing>>("asked");
        QTest::addColumn<bool>("error");
        QTest::newRow("nothing") << QStringList{QStringLiteral("studymoat://auth")} << QString() << std::optional<Drawing>() << false;
        QTest::newRow("option") << QStringList{QStringLiteral("--renderer=software")} << QString() << std::optional(Drawing::Software) << false;
        QTest::newRow("environment") << QStringList() << QStringLiteral("OpenGL") << std::optional(Drawing::OpenGl) << false;
        QTest::newRow("the option before the environment")
            << QStringList{QStringLiteral("--renderer=opengl")} << QStringLiteral("software") << std::optional(Drawing::OpenGl) << false;
        QTest::newRow("the last option")
            << QStringList{QStringLiteral("--renderer=opengl"), QStringLiteral("--renderer=software")} << QString()
            << std::optional(Drawing::Software) << false;
        QTest::newRow("unknown value") << QStringList{QStringLiteral("--renderer=vulkan")} << QStringLiteral("opengl")
                                       << std::optional<Drawing>() << true;
        QTest::newRow("empty value") << QStringList{QStringLiteral("--renderer=")} << QString() << std::optional<Drawing>() << true;
    }
    void theUserCanAskForEither()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, environment);
        QFETCH(std::optional<Drawing>, asked);
        QFETCH(bool, error);
        QString message;
        QCOMPARE(studymoat::drawingAskedFor(arguments, environment, &message), asked);
        QCOMPARE(!message.isEmpty(), error);
        // The option is no link to open.
        for (const QString &argument : studymoat::withoutRendererOption(arguments))
            QVERIFY(!argument.startsWith(u"--renderer"));
    }
};

QTEST_MAIN(GraphicsWarmUpTest)
#include "tst_graphics_warm_up.moc"
