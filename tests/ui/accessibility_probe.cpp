// Shows the main view on a real X display with the platform's accessibility bridge on, for the
// accessibility-tree test to read over AT-SPI. "--russian" starts it in Russian. The controller is a
// real one over temporary folders; only processes, idle time, browser tabs and time are faked.
// The window is very tall so that no section needs scrolling: the bridge leaves out what lies
// outside the window.

#include "guard_controller.h"
#include "ui_texts.h"
#include "offline_app.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickView>
#include <QUrl>

#include <csignal>
#include <sys/prctl.h>

Q_IMPORT_QML_PLUGIN(Studymoat_UIPlugin)

using namespace studymoat;

int main(int argc, char *argv[])
{
    // The probe ends with the test that started it, even when that test is killed.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("studymoat-accessibility-probe"));

    testing::OfflineApp offline([](const QUrl &) {});
    qml::UiTexts::follow(offline.controller->settings());
    if (QGuiApplication::arguments().contains(QStringLiteral("--russian")))
        offline.controller->settings()->setLanguage(AppLanguage::russian);

    QQuickView view;
    view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    view.setInitialProperties({{QStringLiteral("controller"), QVariant::fromValue(offline.controller.get())},
                               {QStringLiteral("account"), QVariant::fromValue(offline.account.get())}});
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Studymoat/UI/ContentView.qml")));
    if (view.status() != QQuickView::Ready)
        return 2;
    view.resize(1366, 4000);
    view.setTitle(QStringLiteral("Studymoat"));
    view.show();
    return QGuiApplication::exec();
}
