#pragma once

#include <QString>
#include <QStringList>
#include <QThread>

#include <memory>
#include <optional>

namespace studymoat {

// How the window is drawn.
//
// With a graphics processor, OpenGL draws every frame whole, which costs the processor next to
// nothing. Where the OpenGL driver is itself a rasteriser on the CPU (Mesa's llvmpipe, softpipe or
// swrast: a virtual machine, a remote desktop, a computer without a working graphics driver), a
// whole frame of a large window costs milliseconds of CPU, and the window changes every second
// while a session counts. Qt Quick's software renderer then draws only what changed, with the
// same look: the interface paints its soft effects as images, which both renderers draw alike.
enum class Drawing { OpenGl, Software };

// Whether an OpenGL renderer string (GL_RENDERER) names a rasteriser that runs on the CPU.
bool isSoftwareRasterizer(QStringView renderer);
// The drawing for that renderer string; an empty one (no OpenGL at all) draws in software.
Drawing drawingForRenderer(QStringView renderer);

// The drawing the user asks for: the option `--renderer=software|opengl` among the arguments (the
// last one counts), else the environment variable STUDYMOAT_RENDERER with the same values; nothing
// when neither is set. A value not understood is reported in `error` and does not count.
std::optional<Drawing> drawingAskedFor(const QStringList &arguments, const QString &environmentValue,
                                       QString *error = nullptr);
// The arguments without the renderer option, which is no link to open.
QStringList withoutRendererOption(QStringList arguments);
inline constexpr QStringView rendererOptionPrefix = u"--renderer=";
inline constexpr const char *rendererEnvironmentVariable = "STUDYMOAT_RENDERER";

// Whether Qt Quick draws with OpenGL as things stand: not with its software renderer or another
// graphics API, asked for in the program or in Qt's own environment variables.
bool drawsWithOpenGl();
// Makes Qt Quick's windows draw that way; only before the first window is made.
void useDrawing(Drawing drawing);

// Loads the OpenGL driver on a thread of its own while the main thread builds the interface, and
// reads which renderer it is.
//
// On X11 Qt loads the driver on the main thread when the first Qt Quick window is made: it creates
// a context to learn whether the driver can render on another thread. Loading a driver takes tens of
// milliseconds (Mesa's software renderer also sets up LLVM), all of it before the window can be
// drawn. A context made and dropped here first loads the driver and sets up its screen, which the
// process keeps; Qt's own check then finds them ready. The context is made current once, on a
// surface of its own off the screen, to read GL_RENDERER: which way to draw is decided from it
// before the first window is made. With another graphics API nothing is started.
class GraphicsWarmUp
{
public:
    GraphicsWarmUp();
    // Waits for the thread: the driver's set-up is not cut off half way.
    ~GraphicsWarmUp();
    GraphicsWarmUp(const GraphicsWarmUp &) = delete;
    GraphicsWarmUp &operator=(const GraphicsWarmUp &) = delete;

    bool started() const { return m_thread != nullptr; }
    void wait();
    // The driver's GL_RENDERER once the thread is done (it waits for it); empty when no OpenGL
    // context could be made or nothing was started.
    QString renderer();

private:
    std::unique_ptr<QThread> m_thread;
    QString m_renderer;
};

// The drawing of this run, made current for Qt Quick: what the user asked for, else, where Qt
// would draw with OpenGL, what the renderer that the warm-up read calls for. A graphics API or
// backend chosen through Qt's own environment variables is left as it is.
Drawing chooseDrawing(std::optional<Drawing> asked, GraphicsWarmUp &warmUp);

} // namespace studymoat
