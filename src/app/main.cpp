#include "account_flows.h"
#include "commitment_seal.h"
#include "app_delegate.h"
#include "application_font.h"
#include "backend_client.h"
#include "graphics_warm_up.h"
#include "guard_controller.h"
#include "icon_font.h"
#include "interface_components.h"
#include "session_token_store.h"
#include "single_instance.h"
#include "start_at_login.h"
#include "system_services.h"
#include "termination_signals.h"
#include "ui_texts.h"
#include "user_service.h"

#include <QApplication>
#include <QDesktopServices>
#include <QSettings>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#ifdef STUDYMOAT_BENCH_DRIVER
#include "bench_app_commands.h"
#endif

Q_IMPORT_QML_PLUGIN(Studymoat_UIPlugin)

namespace {

constexpr const char *usage =
    "Usage: studymoat [OPTION] [studymoat://LINK...]\n"
    "A study-focus guard: timed study sessions that keep games, messengers and entertainment\n"
    "sites out of reach until a break is earned.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "  -v, --version  show the version and exit\n"
    "  --background   start in the tray (minimised where there is none), as at login\n"
    "  --service      run as the user service studymoat.service, which the service manager\n"
    "                 starts again when it ends without a quit the user chose\n"
    "  --renderer=software|opengl\n"
    "                 draw the window with Qt Quick's software renderer, which draws only what\n"
    "                 changed, or with OpenGL; by default software where the OpenGL driver is a\n"
    "                 rasteriser on the CPU (llvmpipe, softpipe) or there is none, else OpenGL.\n"
    "                 The environment variable STUDYMOAT_RENDERER takes the same values\n"
    "\n"
    "A studymoat:// link (the browser sign-in answers with one) is handed to the running\n"
    "Studymoat, which is brought forward. Only one Studymoat runs per user.\n";

// Answers --help and --version before anything needs a display; -1 when the program should go on
// (other options are Qt's own, such as -platform).
int answerInformationOptions(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        const char *argument = argv[i];
        if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
            std::fputs(usage, stdout);
            return 0;
        }
        if (std::strcmp(argument, "--version") == 0 || std::strcmp(argument, "-v") == 0) {
            std::printf("studymoat %s\n", STUDYMOAT_VERSION);
            return 0;
        }
    }
    return -1;
}

} // namespace

int main(int argc, char *argv[])
{
    if (const int answered = answerInformationOptions(argc, argv); answered >= 0)
        return answered;
    // The scene graph packs small textures into shared atlases that it allocates whole, 2048 x 1024
    // (8 MiB) at the first. The window's few textures (the painted backdrops) fill a quarter of that:
    // a smaller atlas holds the small ones and the large ones get textures of their own size, drawn
    // the same. A size the user sets is kept.
    if (!qEnvironmentVariableIsSet("QSG_ATLAS_WIDTH") && !qEnvironmentVariableIsSet("QSG_ATLAS_HEIGHT")) {
        qputenv("QSG_ATLAS_WIDTH", "512");
        qputenv("QSG_ATLAS_HEIGHT", "512");
    }
    QApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(STUDYMOAT_VERSION));
    studymoat::quitOnTerminationSignals();
    QCoreApplication::setOrganizationName(QStringLiteral("Studymoat"));
    QCoreApplication::setApplicationName(QStringLiteral("Studymoat"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Studymoat"));
    QGuiApplication::setDesktopFileName(QStringLiteral("studymoat"));

    using namespace studymoat;

    // The desktop starts a new process for every studymoat:// link: it hands the link to the running
    // instance and ends.
    QStringList openedURLs = withoutRendererOption(QCoreApplication::arguments().mid(1));
    // A start at login stays in the background.
    bool inBackground = openedURLs.removeAll(QString(StartAtLogin::backgroundOption)) > 0;
    // The service's own process; a crash or kill has the service manager start it again.
    const bool asService = openedURLs.removeAll(QString(UserService::serviceOption)) > 0;
    inBackground = inBackground || asService;
    SingleInstance instance(SingleInstance::defaultName());
    if (instance.forwardToRunning(openedURLs))
        return 0;
    // Where the user's service manager has the guard's unit, the guard runs as that service and
    // this launch only hands over to it.
    const QString program = QCoreApplication::applicationFilePath();
    if (!asService && UserService::canSupervise(program)) {
        QString error;
        if (UserService::start(&error)) {
            if (!inBackground || !openedURLs.isEmpty())
                instance.forwardToRunning(openedURLs, 5000);
            return 0;
        }
        qWarning("Studymoat: the user service could not be started, so this launch runs on its own: %s", qPrintable(error));
    }
    if (!instance.listen()) {
        // Another launch became the one instance since this one looked: it takes the links.
        if (instance.anotherInstanceRuns() && instance.forwardToRunning(openedURLs))
            return 0;
        qWarning("Studymoat: later launches cannot reach this one: %s", qPrintable(instance.errorString()));
    }
    if (asService)
        UserService::notifyReady();

    // The study cards are read and decoded beside what follows: while the interface compiles, this
    // thread only waits for Qt's loader thread.
    const QString storageFolder = GuardController::defaultStorageFolder();
    const std::shared_future<StoredStudyCards> studyCards = GuardController::readStudyCardsAhead(storageFolder);

    // The interface is compiled first and the graphics driver is loaded beside the work below, not
    // after it. Compiling opens Qt Quick's plugins, and the driver is far larger: opened together,
    // the plugins would wait for it.
    auto interface = std::make_unique<InterfaceComponents>();
    QString rendererError;
    const std::optional<Drawing> askedDrawing = drawingAskedFor(
        QCoreApplication::arguments().mid(1), qEnvironmentVariable(rendererEnvironmentVariable), &rendererError);
    if (!rendererError.isEmpty())
        qWarning("Studymoat: %s; the renderer is chosen as usual", qPrintable(rendererError));
    // Drawing asked for in software loads no OpenGL driver at all.
    if (askedDrawing)
        useDrawing(*askedDrawing);
    GraphicsWarmUp graphicsWarmUp;

    SystemClock clock;
    QSettings preferences;
    SystemServices system = SystemServices::forThisPlatform();

    GuardServices services;
    services.clock = &clock;
    services.applications = system.applications.get();
    services.idle = system.idle.get();
    services.browsers = system.browsers.get();
    services.preferences = &preferences;
    services.storageFolder = storageFolder;
    services.studyCardsReadAhead = studyCards;

    GuardController controller(services);
    // The commitment's seal lives in the credential store beside the session token.
    SessionTokenStore sealStore(preferences, {QString(CommitmentSeal::itemName), QString()});
    CommitmentSeal seal(*controller.commitment(), sealStore);
    seal.start();
    // While a commitment runs the guard comes back at log-in, whatever the user's own setting.
    StartAtLogin commitmentStart(StartAtLogin::defaultAutostartFolder(), program, nullptr,
                                 QString(StartAtLogin::commitmentEntryName));
    const auto followCommitment = [&] { commitmentStart.setEnabled(controller.commitment()->isActive()); };
    QObject::connect(controller.commitment(), &CommitmentState::activeChanged, &commitmentStart, followCommitment);
    followCommitment();
    SessionTokenStore tokens(preferences);
    BackendClient backend(preferences, tokens);
    // With an account signed in, the server's time decides when a commitment ends.
    QObject::connect(&backend, &BackendClient::serverTimeSeen, controller.commitment(), &CommitmentState::noteServerTime);
    AccountFlows account(controller, backend, tokens, [](const QUrl &url) { QDesktopServices::openUrl(url); });
    qml::UiTexts::follow(controller.settings());

    // The guard is at work from its controller's construction on; the window comes next. The icon
    // font is added before any text is loaded, so that no font is loaded twice.
    qml::iconFontFamily();
    nameTheDefaultFontFamily();
    // Decided before the first window is made, which is when Qt Quick takes its graphics API.
    chooseDrawing(askedDrawing, graphicsWarmUp);
    AppDelegate delegate(controller, account, [&account](const QString &url) { account.handleAuthCallback(url); });
    QObject::connect(&instance, &SingleInstance::received, &delegate, &AppDelegate::openURLs);
    StartAtLogin startAtLogin(StartAtLogin::defaultAutostartFolder(), program);
    delegate.setStartAtLogin(&startAtLogin);
    delegate.applicationDidFinishLaunching(inBackground, std::move(interface));
#ifdef STUDYMOAT_BENCH_DRIVER
    // Only when a benchmark starts this build and asks for it.
    std::unique_ptr<BenchProbe> probe;
    BenchProbe *probeForCommands = nullptr;
    if (qEnvironmentVariableIsSet("STUDYMOAT_BENCH_DRIVER")) {
        probe = std::make_unique<BenchProbe>(benchAppCommands(controller, account, probeForCommands));
        probeForCommands = probe.get();
        if (!probe->watchTopLevelWindow())
            BenchProbe::say("no-window");
    }
#endif
    if (!openedURLs.isEmpty())
        delegate.openURLs(openedURLs);
    const int status = app.exec();
    // Quit is refused during a commitment: whatever ended it then (a termination signal) was not the
    // user's choice, and the service comes back.
    return status == UserService::quitChosen && controller.commitment()->isActive() ? UserService::quitUnchosen : status;
}
