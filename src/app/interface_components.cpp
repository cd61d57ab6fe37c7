/*
 * Compiles the view and the window from the built-in QML files when constructed, then makes one of
 * each in createWindow(). The engine must outlive both components and what they make.
 */
#include "interface_components.h"

#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QScopeGuard>

namespace studymoat {

namespace {

void warnAbout(const QQmlComponent &component)
{
    for (const QQmlError &error : component.errors())
        qWarning("Studymoat: %s", qPrintable(error.toString()));
}

} // namespace

InterfaceComponents::InterfaceComponents() : m_engine(std::make_unique<QQmlApplicationEngine>())
{
    // Where the built-in interface module lives (not a default import path before Qt 6.5).
    m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    // The import path has to be set by now, since creating a component from its URL already loads
    // its imports.
    m_view = std::make_unique<QQmlComponent>(m_engine.get(), QUrl(QStringLiteral("qrc:/qt/qml/Studymoat/UI/ContentView.qml")));
    m_window = std::make_unique<QQmlComponent>(m_engine.get(), QUrl(QStringLiteral("qrc:/qt/qml/Studymoat/UI/Main.qml")));
}

// Declared after their engine, the components go before it.
InterfaceComponents::~InterfaceComponents() = default;

QQuickWindow *InterfaceComponents::createWindow(const QVariantMap &viewProperties, QVariantMap windowProperties)
{
    if (!m_view || !m_window)
        return nullptr;
    // Runs on success and failure alike, so any later call finds no components and returns null.
    // Declared before the objects below, it drops the components after those have been cleaned up.
    const auto giveUp = qScopeGuard([this] {
        m_window.reset();
        m_view.reset();
    });
    std::unique_ptr<QObject> view(m_view->createWithInitialProperties(viewProperties));
    if (!view) {
        warnAbout(*m_view);
        return nullptr;
    }
    windowProperties.insert(QStringLiteral("view"), QVariant::fromValue(view.get()));
    std::unique_ptr<QObject> made(m_window->createWithInitialProperties(windowProperties));
    // A root object that is not a Qt Quick window gives null here and is deleted by its unique_ptr
    // on return.
    auto *window = qobject_cast<QQuickWindow *>(made.get());
    if (!window) {
        warnAbout(*m_window);
        return nullptr;
    }
    // Until here the view belongs to its unique_ptr, so it is freed if the window fails; now the
    // window deletes it.
    view.release()->setParent(window);
    made.release();
    return window;
}

} // namespace studymoat
