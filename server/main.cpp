// studymoat-server: reads its settings, opens its database and serves until it is stopped.

#include "server_config.h"
#include "server_store.h"
#include "studymoat_server.h"

#include <QCoreApplication>
#include <QProcessEnvironment>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>
#include <variant>

using namespace studymoat::server;

namespace {

int signalPipe[2] = {-1, -1};

// Only async-signal-safe work here: the event loop reads the pipe and shuts down.
void onTerminate(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

// Connections finish the replies they are writing; waits for other servers are cut short after this.
constexpr std::chrono::seconds shutdownGrace{10};

QString availability(bool available)
{
    return available ? QStringLiteral("configured") : QStringLiteral("not configured");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Studymoat"));
    QCoreApplication::setApplicationName(QStringLiteral("studymoat-server"));
    QCoreApplication::setApplicationVersion(QStringLiteral(STUDYMOAT_VERSION));

    // Answered before the settings are read: it needs none of them.
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.contains(QStringLiteral("--version")) || arguments.contains(QStringLiteral("-v"))) {
        writeLine(stdout, QStringLiteral("studymoat-server ") + QCoreApplication::applicationVersion());
        return 0;
    }

    const std::variant<ServerConfig, QString> parsed =
        configFromCommandLine(QCoreApplication::arguments(), QProcessEnvironment::systemEnvironment());
    if (const QString *message = std::get_if<QString>(&parsed)) {
        const bool help = QCoreApplication::arguments().contains(QStringLiteral("--help"))
            || QCoreApplication::arguments().contains(QStringLiteral("-h"));
        writeLine(help ? stdout : stderr, message->trimmed());
        return help ? 0 : 2;
    }

    if (const QString &backup = std::get<ServerConfig>(parsed).backupPath; !backup.isEmpty()) {
        QString error;
        if (!backUpDatabase(std::get<ServerConfig>(parsed).databasePath, backup, &error)) {
            writeLine(stderr, error);
            return 1;
        }
        writeLine(stdout, QStringLiteral("Backed up %1 to %2").arg(std::get<ServerConfig>(parsed).databasePath, backup));
        return 0;
    }

    StudymoatServer server(std::get<ServerConfig>(parsed));
    QString error;
    if (!server.start(&error)) {
        writeLine(stderr, error);
        return 1;
    }
    const ServerConfig &config = server.config();
    QUrl listening;
    listening.setScheme(QStringLiteral("http"));
    listening.setHost(config.listenAddress.toString());
    listening.setPort(server.port());
    writeLine(stdout, QStringLiteral("studymoat-server listening on %1 (app base URL %1/api), public URL %2")
                          .arg(listening.toString(), server.publicURL().toString()));
    QUrl metrics = listening;
    metrics.setHost(config.metricsAddress.toString());
    metrics.setPort(server.metricsPort());
    metrics.setPath(QStringLiteral("/metrics"));
    writeLine(stdout, QStringLiteral("Metrics: %1").arg(metrics.toString()));
    writeLine(stdout, QStringLiteral("Database: ") + server.store().description());
    switch (server.delivery()) {
    case CodeDelivery::mailRelay:
        writeLine(stdout, QStringLiteral("E-mail codes: submitted to %1:%2 (%3)")
                              .arg(config.mailRelay.host)
                              .arg(config.mailRelay.port)
                              .arg(config.mailRelay.security == SmtpRelay::Security::startTls ? QStringLiteral("STARTTLS")
                                   : config.mailRelay.security == SmtpRelay::Security::tls    ? QStringLiteral("TLS")
                                                                                              : QStringLiteral("no TLS")));
        break;
    case CodeDelivery::mailCommand:
        writeLine(stdout, QStringLiteral("E-mail codes: sent with %1").arg(config.mailCommand.first()));
        break;
    case CodeDelivery::console:
        writeLine(stdout, QStringLiteral("E-mail codes: printed here (--dev, local development only)"));
        break;
    case CodeDelivery::none:
        writeLine(stdout, QStringLiteral("E-mail codes: not configured (set mail/relay, or --dev for local development)"));
        break;
    }
    writeLine(stdout, QStringLiteral("Google sign-in: %1; Yandex sign-in: %2; AI coach: %3")
                          .arg(availability(config.google.isConfigured()), availability(config.yandex.isConfigured()),
                               availability(config.isAIConfigured())));

    // SIGTERM and SIGINT stop taking connections, let the open ones finish, then exit with 0.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) {
        writeLine(stderr, QStringLiteral("Cannot set up the signal handling."));
        return 1;
    }
    QSocketNotifier terminate(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&terminate, &QSocketNotifier::activated, &server, [&server, &terminate] {
        terminate.setEnabled(false);
        writeLine(stdout, QStringLiteral("Stopping: finishing %1 open connection(s)").arg(server.openConnections()));
        server.shutDown(shutdownGrace, [] { QCoreApplication::quit(); });
    });
    struct sigaction action = {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    const int status = QCoreApplication::exec();
    writeLine(stdout, QStringLiteral("studymoat-server stopped"));
    return status;
}
