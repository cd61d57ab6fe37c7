// The app's sync in a process of its own, so that a test can kill it in the middle of a push:
// a controller over the given data folder and preferences, signed in to the account the arguments
// name (the session token is in the Secret Service), syncing once. Prints "synced" and ends with 0
// when that sync worked; 1 otherwise.
//
//   sync_probe <data folder> <preferences file> <backend base URL> <account>

#include "account_flows.h"
#include "backend_client.h"
#include "fake_system.h"
#include "guard_controller.h"
#include "session_token_store.h"
#include "sync_flow.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTimer>

#include <cstdio>

using namespace studymoat;
using namespace studymoat::testing;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 5) {
        std::fputs("usage: sync_probe <data folder> <preferences file> <backend base URL> <account>\n", stderr);
        return 2;
    }
    QSettings preferences(arguments[2], QSettings::IniFormat);
    preferences.setValue(PreferenceKey::backendBaseURL, arguments[3]);
    SystemClock clock;
    FakeApplications applications;
    FakeIdle idle;
    FakeBrowsers browsers;
    GuardServices services;
    services.clock = &clock;
    services.applications = &applications;
    services.idle = &idle;
    services.browsers = &browsers;
    services.preferences = &preferences;
    services.storageFolder = arguments[1];
    services.startTimer = false;
    GuardController controller(services);
    SessionTokenStore tokens(preferences);
    BackendClient backend(preferences, tokens);
    SyncFlow sync(controller, backend);
    int status = 1;
    QObject::connect(&sync, &SyncFlow::finished, &app, [&](bool succeeded) {
        status = succeeded ? 0 : 1;
        std::printf("%s %lld\n", succeeded ? "synced" : "failed", static_cast<long long>(sync.unsentCount()));
        std::fflush(stdout);
        app.quit();
    });
    QTimer::singleShot(0, &app, [&] {
        sync.resume(arguments[4]);
        if (sync.joinChoicePending()) {
            std::puts("asked");
            app.quit();
        }
    });
    QTimer::singleShot(60'000, &app, &QCoreApplication::quit);
    app.exec();
    return status;
}
