#pragma once

#include <QVariantMap>

#include <memory>

class QQmlApplicationEngine;
class QQmlComponent;
class QQuickWindow;

namespace studymoat {

// The interface's script engine with its two parts compiled: the view (all that the window shows)
// and the window around it. Compiling them opens Qt Quick's plugins, so it is done before the
// graphics driver is loaded beside the rest of the start: while one thread opens a library, the
// dynamic loader keeps every other thread from opening one. The view is made before the window,
// because making the first Qt Quick window waits for the driver.
class InterfaceComponents
{
public:
    InterfaceComponents();
    ~InterfaceComponents();
    InterfaceComponents(const InterfaceComponents &) = delete;
    InterfaceComponents &operator=(const InterfaceComponents &) = delete;

    QQmlApplicationEngine &engine() const { return *m_engine; }
    // Makes the view, then the window, which places the view in itself, each with its properties
    // set as it is made; the caller owns the window, and the view goes with it. Null, with Qt's warnings, when either part
    // cannot be made. Made once: the compiled parts are given up then, and what was made keeps
    // what it needs of them.
    QQuickWindow *createWindow(const QVariantMap &viewProperties, QVariantMap windowProperties = {});

private:
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    std::unique_ptr<QQmlComponent> m_view;
    std::unique_ptr<QQmlComponent> m_window;
};

} // namespace studymoat
