// Signs in twice by e-mail code and asks for a code in between, in a process of its own, with the
// real preferences and storage folders of whatever home it is given, then prints what the user
// would see. The test runs it where the Secret Service cannot be used.
//
// usage: token_store_probe PORT JOB_TIMEOUT_MS

#include "account_flows.h"
#include "backend_client.h"
#include "fake_system.h"
#include "guard_controller.h"
#include "session_token_store.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTest>

#include <cstdio>

using namespace studymoat;
using namespace studymoat::testing;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Studymoat"));
    QCoreApplication::setApplicationName(QStringLiteral("Studymoat"));
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3)
        return 2;

    QSettings preferences;
    preferences.setValue(PreferenceKey::backendBaseURL, QStringLiteral("http://127.0.0.1:%1/api").arg(arguments[1]));
    ManualClock clock;
    FakeApplications applications;
    FakeIdle idle;
    FakeBrowsers browsers;
    GuardServices services;
    services.clock = &clock;
    services.applications = &applications;
    services.idle = &idle;
    services.browsers = &browsers;
    services.preferences = &preferences;
    services.storageFolder = GuardController::defaultStorageFolder();
    services.startTimer = false;
    GuardController controller(services);
    SessionTokenStore tokens(preferences, std::chrono::milliseconds(arguments[2].toInt()));
    BackendClient backend(preferences, tokens);
    AccountFlows flows(controller, backend, tokens, {});

    const auto finishes = [&](const char *pendingKey) {
        const QString pending = L10n::t(QString::fromLatin1(pendingKey), controller.settings()->language());
        return QTest::qWaitFor([&] { return flows.statusText() != pending; }, 60'000);
    };
    flows.setEmailText(QStringLiteral("student@example.com"));
    flows.setCodeText(QStringLiteral("424242"));
    flows.verifyEmailCode();
    const bool first = finishes("verifying_code");
    flows.requestEmailCode();
    const bool second = first && finishes("sending_code");
    flows.verifyEmailCode();
    const bool third = second && finishes("verifying_code");
    // Something of the user's own gets written too, so the home holds the app's real files.
    controller.settings()->saveSettings();
    preferences.sync();
    const bool settled = QTest::qWaitFor([&] { return tokens.pendingOperations() == 0; }, 60'000);

    std::printf("FINISHED %d\n", int(third && settled));
    std::printf("STATUS %s\n", qUtf8Printable(flows.statusText()));
    std::printf("MODE %s\n", qUtf8Printable(AccountFlows::rawValue(flows.accessMode())));
    for (const QString &line : controller.events()->rows())
        std::printf("EVENT %s\n", qUtf8Printable(line.section(u' ', 1)));
    std::printf("DONE\n");
    std::fflush(stdout);

    // Jobs given up after their time-out end once the store answers or goes away.
    return QTest::qWaitFor([&] { return tokens.unfinishedJobs() == 0; }, 60'000) ? 0 : 3;
}
