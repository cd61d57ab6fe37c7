#include "graphics_warm_up.h"

#include <QGuiApplication>
#include <QOpenGLContext>
#include <QQuickWindow>

namespace studymoat {

namespace {

// Whether Qt Quick will draw with OpenGL: not with its software renderer (asked for in the program
// or the environment) or another graphics API.
bool drawsWithOpenGl()
{
    for (const QString &backend : {QQuickWindow::sceneGraphBackend(), qEnvironmentVariable("QT_QUICK_BACKEND"),
                                   qEnvironmentVariable("QMLSCENE_DEVICE")}) {
        if (!backend.isEmpty() && backend != u"rhi" && backend != u"opengl")
            return false;
    }
    return QQuickWindow::graphicsApi() == QSGRendererInterface::OpenGL;
}

} // namespace

GraphicsWarmUp::GraphicsWarmUp()
{
    if (QGuiApplication::platformName() != u"xcb" || !drawsWithOpenGl())
        return;
    m_thread.reset(QThread::create([] {
        // Qt's render thread makes its contexts the same way, on the display the main thread uses.
        QOpenGLContext context;
        context.setFormat(QSurfaceFormat::defaultFormat());
        context.create();
    }));
    m_thread->setObjectName(QStringLiteral("graphics warm-up"));
    m_thread->start();
}

GraphicsWarmUp::~GraphicsWarmUp()
{
    wait();
}

void GraphicsWarmUp::wait()
{
    if (m_thread)
        m_thread->wait();
}

} // namespace studymoat
