// The floor of the window benchmark: bare_window WIDTH HEIGHT
#include "bench_probe.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 3)
        return 2;
    QQmlApplicationEngine engine;
    engine.setInitialProperties({{QStringLiteral("width"), arguments.at(1).toInt()}, {QStringLiteral("height"), arguments.at(2).toInt()}});
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/StudymoatBench/BareWindow.qml")));
    studymoat::BenchProbe probe;
    if (!probe.watchTopLevelWindow())
        studymoat::BenchProbe::say("no-window");
    return app.exec();
}
