#pragma once

#include <QThread>

#include <memory>

namespace studymoat {

// Loads the OpenGL driver on a thread of its own while the main thread builds the interface.
//
// On X11 Qt loads the driver on the main thread when the first Qt Quick window is made: it creates
// a context to learn whether the driver can render on another thread. Loading a driver takes tens of
// milliseconds (Mesa's software renderer also sets up LLVM), all of it before the window can be
// drawn. A context made and dropped here first loads the driver and sets up its screen, which the
// process keeps; Qt's own check then finds them ready. Elsewhere (Wayland, another graphics API) the
// driver is loaded on the render thread, and nothing is done.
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

private:
    std::unique_ptr<QThread> m_thread;
};

} // namespace studymoat
