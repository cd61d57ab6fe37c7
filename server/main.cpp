// studymoat-server: reads its settings, opens its database and serves until it is stopped.

#include "server_config.h"
#include "studymoat_server.h"

#include <QCoreApplication>
#include <QProcessEnvironment>

#include <cstdio>
#include <variant>

using namespace studymoat::server;

namespace {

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

    const std::variant<ServerConfig, QString> parsed =
        configFromCommandLine(QCoreApplication::arguments(), QProcessEnvironment::systemEnvironment());
    if (const QString *message = std::get_if<QString>(&parsed)) {
        const bool help = QCoreApplication::arguments().contains(QStringLiteral("--help"))
            || QCoreApplication::arguments().contains(QStringLiteral("-h"));
        writeLine(help ? stdout : stderr, message->trimmed());
        return help ? 0 : 2;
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
    switch (server.delivery()) {
    case CodeDelivery::mailCommand:
        writeLine(stdout, QStringLiteral("E-mail codes: sent with %1").arg(config.mailCommand.first()));
        break;
    case CodeDelivery::console:
        writeLine(stdout, QStringLiteral("E-mail codes: printed here (local development)"));
        break;
    case CodeDelivery::none:
        writeLine(stdout, QStringLiteral("E-mail codes: not configured (set mail/command)"));
        break;
    }
    writeLine(stdout, QStringLiteral("Google sign-in: %1; Yandex sign-in: %2; AI coach: %3")
                          .arg(availability(config.google.isConfigured()), availability(config.yandex.isConfigured()),
                               availability(config.isAIConfigured())));
    return QCoreApplication::exec();
}
