#include "guard_controller.h"
#include "system_services.h"

#include <QCoreApplication>
#include <QSettings>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Studymoat"));
    QCoreApplication::setApplicationName(QStringLiteral("Studymoat"));

    using namespace studymoat;
    SystemClock clock;
    QSettings preferences;
    SystemServices system = SystemServices::forThisPlatform();

    GuardServices services;
    services.clock = &clock;
    services.applications = system.applications.get();
    services.idle = system.idle.get();
    services.browsers = system.browsers.get();
    services.preferences = &preferences;
    services.storageFolder = GuardController::defaultStorageFolder();

    GuardController controller(services);
    return app.exec();
}
