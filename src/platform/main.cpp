#include "account_flows.h"
#include "app_delegate.h"
#include "backend_client.h"
#include "guard_controller.h"
#include "session_token_store.h"
#include "single_instance.h"
#include "system_services.h"
#include "termination_signals.h"

#include <QApplication>
#include <QDesktopServices>
#include <QSettings>
#include <QtQml/qqmlextensionplugin.h>

#ifdef STUDYMOAT_BENCH_DRIVER
#include "bench_app_commands.h"

#include <memory>
#endif

Q_IMPORT_QML_PLUGIN(Studymoat_UIPlugin)

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    studymoat::quitOnTerminationSignals();
    QCoreApplication::setOrganizationName(QStringLiteral("Studymoat"));
    QCoreApplication::setApplicationName(QStringLiteral("Studymoat"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Studymoat"));
    QGuiApplication::setDesktopFileName(QStringLiteral("studymoat"));

    using namespace studymoat;

    // The desktop starts a new process for every studymoat:// link: it hands the link to the running
    // instance and ends.
    const QStringList openedURLs = QCoreApplication::arguments().mid(1);
    SingleInstance instance(SingleInstance::defaultName());
    if (instance.forwardToRunning(openedURLs))
        return 0;
    if (!instance.listen())
        qWarning("Studymoat: later launches cannot reach this one: %s", qPrintable(instance.errorString()));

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
    SessionTokenStore tokens(preferences);
    BackendClient backend(preferences, tokens);
    AccountFlows account(controller, backend, tokens, [](const QUrl &url) { QDesktopServices::openUrl(url); });

    AppDelegate delegate(controller, account, [&account](const QString &url) { account.handleAuthCallback(url); });
    QObject::connect(&instance, &SingleInstance::received, &delegate, &AppDelegate::openURLs);
    delegate.applicationDidFinishLaunching();
#ifdef STUDYMOAT_BENCH_DRIVER
    // Only when a benchmark starts this build and asks for it.
    std::unique_ptr<BenchProbe> probe;
    BenchProbe *probeForCommands = nullptr;
    if (qEnvironmentVariableIsSet("STUDYMOAT_BENCH_DRIVER")) {
        probe = std::make_unique<BenchProbe>(benchAppCommands(controller, probeForCommands));
        probeForCommands = probe.get();
        if (!probe->watchTopLevelWindow())
            BenchProbe::say("no-window");
    }
#endif
    if (!openedURLs.isEmpty())
        delegate.openURLs(openedURLs);
    return app.exec();
}
