#include "graphics_warm_up.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>

namespace studymoat {

// Which drawing a run chose and why: QT_LOGGING_RULES="studymoat.graphics.info=true" shows it.
Q_LOGGING_CATEGORY(graphicsLog, "studymoat.graphics", QtWarningMsg)

bool isSoftwareRasterizer(QStringView renderer)
{
    // Mesa's rasterisers ("llvmpipe (LLVM 15.0.6, 256 bits)", "softpipe", the older swrast's
    // "Software Rasterizer"), and the software renderers of the other systems' OpenGL.
    static constexpr QStringView names[] = {u"llvmpipe", u"softpipe", u"swrast", u"software rasterizer",
                                            u"software renderer", u"gdi generic", u"basic render driver"};
    for (const QStringView name : names) {
        if (renderer.contains(name, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

Drawing drawingForRenderer(QStringView renderer)
{
    return renderer.trimmed().isEmpty() || isSoftwareRasterizer(renderer) ? Drawing::Software : Drawing::OpenGl;
}

namespace {

std::optional<Drawing> drawingNamed(QStringView name)
{
    if (name.compare(u"software", Qt::CaseInsensitive) == 0)
        return Drawing::Software;
    if (name.compare(u"opengl", Qt::CaseInsensitive) == 0)
        return Drawing::OpenGl;
    return std::nullopt;
}

QString readRenderer(QOffscreenSurface *surface)
{
    QOpenGLContext context;
    context.setFormat(QSurfaceFormat::defaultFormat());
    if (!context.create())
        return {};
    // On X11 the surface is a pixel buffer, made on this thread like the context.
    std::unique_ptr<QOffscreenSurface> own;
    if (!surface) {
        own = std::make_unique<QOffscreenSurface>();
        own->setFormat(context.format());
        own->create();
        surface = own.get();
    }
    if (!surface->isValid() || !context.makeCurrent(surface))
        return {};
    const auto *name = reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER));
    QString renderer = name ? QString::fromUtf8(name) : QString();
    context.doneCurrent();
    return renderer;
}

} // namespace

std::optional<Drawing> drawingAskedFor(const QStringList &arguments, const QString &environmentValue, QString *error)
{
    std::optional<QStringView> value;
    for (const QString &argument : arguments) {
        if (argument.startsWith(rendererOptionPrefix))
            value = QStringView(argument).mid(rendererOptionPrefix.size());
    }
    if (!value && !environmentValue.isEmpty())
        value = environmentValue;
    if (!value)
        return std::nullopt;
    const std::optional<Drawing> drawing = drawingNamed(*value);
    if (!drawing && error)
        *error = QStringLiteral("unknown renderer \"%1\" (software or opengl)").arg(*value);
    return drawing;
}

QStringList withoutRendererOption(QStringList arguments)
{
    arguments.removeIf([](const QString &argument) { return argument.startsWith(rendererOptionPrefix); });
    return arguments;
}

bool drawsWithOpenGl()
{
    for (const QString &backend : {QQuickWindow::sceneGraphBackend(), qEnvironmentVariable("QT_QUICK_BACKEND"),
                                   qEnvironmentVariable("QMLSCENE_DEVICE")}) {
        if (!backend.isEmpty() && backend != u"rhi" && backend != u"opengl")
            return false;
    }
    if (qEnvironmentVariableIsSet("QSG_RHI_BACKEND") && qEnvironmentVariable("QSG_RHI_BACKEND") != u"opengl")
        return false;
    return QQuickWindow::graphicsApi() == QSGRendererInterface::OpenGL;
}

void useDrawing(Drawing drawing)
{
    // The software renderer is a scene graph backend of its own, which OpenGL leaves.
    if (drawing == Drawing::OpenGl)
        QQuickWindow::setSceneGraphBackend(QString());
    QQuickWindow::setGraphicsApi(drawing == Drawing::Software ? QSGRendererInterface::Software
                                                              : QSGRendererInterface::OpenGL);
}

GraphicsWarmUp::GraphicsWarmUp()
{
    if (!drawsWithOpenGl())
        return;
    // On X11 the surface off the screen is a pixel buffer that the thread makes itself; another
    // platform may back it with a window, which is made here, on the main thread.
    std::shared_ptr<QOffscreenSurface> surface;
    if (QGuiApplication::platformName() != u"xcb") {
        surface = std::make_shared<QOffscreenSurface>();
        surface->create();
    }
    m_thread.reset(QThread::create([this, surface] {
        // Qt's render thread makes its contexts the same way, on the display the main thread uses.
        m_renderer = readRenderer(surface.get());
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

QString GraphicsWarmUp::renderer()
{
    wait();
    return m_renderer;
}

Drawing chooseDrawing(std::optional<Drawing> asked, GraphicsWarmUp &warmUp)
{
    const auto name = [](Drawing drawing) { return drawing == Drawing::Software ? "software" : "OpenGL"; };
    if (asked) {
        useDrawing(*asked);
        qCInfo(graphicsLog, "drawing with %s, as asked", name(*asked));
        return *asked;
    }
    if (!warmUp.started()) {
        const Drawing drawing = drawsWithOpenGl() ? Drawing::OpenGl : Drawing::Software;
        qCInfo(graphicsLog, "drawing with %s, as Qt's settings say", name(drawing));
        return drawing;
    }
    const QString renderer = warmUp.renderer();
    const Drawing drawing = drawingForRenderer(renderer);
    useDrawing(drawing);
    qCInfo(graphicsLog, "drawing with %s: the OpenGL renderer is \"%s\"", name(drawing), qPrintable(renderer));
    return drawing;
}

} // namespace studymoat
