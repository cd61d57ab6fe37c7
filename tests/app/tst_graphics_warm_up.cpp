// The graphics driver loaded off the main thread: on X11 with OpenGL the warm-up's thread loads it,
// with another graphics API nothing is started. Runs on the test X display with Mesa.

#include "graphics_warm_up.h"

#include <QFile>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QTest>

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

    void openGlOnX11LoadsTheDriverOnAThreadOfItsOwn()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QVERIFY(!driverLoaded());
        studymoat::GraphicsWarmUp warmUp;
        QVERIFY(warmUp.started());
        warmUp.wait();
        QVERIFY(driverLoaded());
    }
};

QTEST_MAIN(GraphicsWarmUpTest)
#include "tst_graphics_warm_up.moc"
