#include "server_config.h"

#include "credentials.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>

namespace studymoat::server {

namespace {

// The value of `key`, or `fallback` when there is no settings file or no such key.
QVariant setting(const QSettings *settings, const QString &key, const QVariant &fallback = {})
{
    return settings ? settings->value(key, fallback) : fallback;
}

ProviderConfig readProvider(const QSettings *settings, const QProcessEnvironment &environment, const QString &name,
                            const QString &displayName, const QString &authorize, const QString &token,
                            const QString &userInfo)
{
    ProviderConfig provider;
    provider.name = name;
    provider.displayName = displayName;
    const auto key = [&name](const char *field) { return name + u'/' + QLatin1StringView(field); };
    provider.clientId = setting(settings, key("clientId")).toString().trimmed();
    provider.clientSecret = setting(settings, key("clientSecret")).toString().trimmed();
    provider.authorizeURL = QUrl(setting(settings, key("authorizeUrl"), authorize).toString(), QUrl::StrictMode);
    provider.tokenURL = QUrl(setting(settings, key("tokenUrl"), token).toString(), QUrl::StrictMode);
    provider.userInfoURL = QUrl(setting(settings, key("userInfoUrl"), userInfo).toString(), QUrl::StrictMode);
    const QString secretVariable = QStringLiteral("STUDYMOAT_%1_CLIENT_SECRET").arg(name.toUpper());
    if (environment.contains(secretVariable))
        provider.clientSecret = environment.value(secretVariable).trimmed();
    return provider;
}

// An address written as a literal, or "localhost".
std::optional<QHostAddress> hostAddress(const QString &host)
{
    if (host == u"localhost")
        return QHostAddress(QHostAddress::LocalHost);
    QHostAddress address;
    if (!address.setAddress(host))
        return std::nullopt;
    return address;
}

bool isLoopbackHost(const QString &host)
{
    const std::optional<QHostAddress> address = hostAddress(host);
    return address && address->isLoopback();
}

// Reads each limit from its setting; a value that is not a positive number is kept as 0, which
// problem() reports.
void readLimits(const QSettings *settings, ServerLimits &limits)
{
    const std::pair<const char *, int *> counts[] = {
        {"limits/codeIntervalSeconds", &limits.codeIntervalSeconds},
        {"limits/codesPerMailboxPerNetworkPerHour", &limits.codesPerMailboxPerNetworkPerHour},
        {"limits/codesPerMailboxPerHour", &limits.codesPerMailboxPerHour},
        {"limits/codesPerClientPerHour", &limits.codesPerClientPerHour},
        {"limits/codesPerNetworkPerHour", &limits.codesPerNetworkPerHour},
        {"limits/codesPerHour", &limits.codesPerHour},
        {"limits/codesPerNetworkPerHourUnderLoad", &limits.codesPerNetworkPerHourUnderLoad},
        {"limits/guessesPerClientPerHour", &limits.guessesPerClientPerHour},
        {"limits/guessesPerNetworkPerHour", &limits.guessesPerNetworkPerHour},
        {"limits/pendingSignInsPerClient", &limits.pendingSignInsPerClient},
        {"limits/maximumPendingSignIns", &limits.maximumPendingSignIns},
        {"mail/concurrency", &limits.mailConcurrency},
        {"mail/queue", &limits.mailQueue},
        {"server/maximumConnectionsPerClient", &limits.maximumConnectionsPerClient},
    };
    for (const auto &[key, value] : counts) {
        bool valid = false;
        const int read = setting(settings, QLatin1StringView(key), *value).toInt(&valid);
        *value = valid && read > 0 ? read : 0;
    }
    const std::pair<const char *, std::chrono::milliseconds *> durations[] = {
        {"mail/queueTimeoutSeconds", &limits.mailQueueTimeout},
        {"server/headerTimeoutSeconds", &limits.headerTimeout},
        {"server/bodyTimeoutSeconds", &limits.bodyTimeout},
        {"server/idleTimeoutSeconds", &limits.idleTimeout},
    };
    for (const auto &[key, value] : durations) {
        bool valid = false;
        const double seconds = setting(settings, QLatin1StringView(key), double(value->count()) / 1000).toDouble(&valid);
        *value = std::chrono::milliseconds(valid && seconds > 0 && seconds < 86'400 ? qint64(seconds * 1000) : 0);
    }
}

} // namespace

QString ServerConfig::effectiveKeyFile() const
{
    return keyFile.isEmpty() ? QFileInfo(databasePath).absolutePath() + QStringLiteral("/server.key") : keyFile;
}

QString ServerConfig::defaultDatabasePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/studymoat-server.sqlite");
}

ServerConfig ServerConfig::fromSettings(const QSettings *settings, const QProcessEnvironment &environment)
{
    ServerConfig config;
    if (const QString listen = setting(settings, QStringLiteral("server/listen")).toString(); !listen.isEmpty()) {
        // An unusable address leaves a null address behind, which problem() reports.
        const std::optional<ListenAddress> parsed = parseListenAddress(listen);
        config.listenAddress = parsed ? parsed->address : QHostAddress();
        config.port = parsed ? parsed->port : 0;
    }
    if (const QString listen = setting(settings, QStringLiteral("server/metricsListen")).toString(); !listen.isEmpty()) {
        const std::optional<ListenAddress> parsed = parseListenAddress(listen);
        config.metricsAddress = parsed ? parsed->address : QHostAddress();
        config.metricsPort = parsed ? parsed->port : 0;
    }
    config.databasePath = setting(settings, QStringLiteral("server/database"), defaultDatabasePath()).toString();
    const QString driver = setting(settings, QStringLiteral("database/driver"), QStringLiteral("sqlite")).toString().trimmed();
    if (driver == u"postgresql") {
        PostgresConfig postgres;
        postgres.host = setting(settings, QStringLiteral("database/host")).toString().trimmed();
        bool validPort = false;
        const uint port = setting(settings, QStringLiteral("database/port"), 0).toUInt(&validPort);
        // 0 stands for an unusable port here, which problem() reports.
        postgres.port = validPort && port <= 65535 ? quint16(port) : 0;
        config.databasePortText = setting(settings, QStringLiteral("database/port")).toString().trimmed();
        postgres.name = setting(settings, QStringLiteral("database/name")).toString().trimmed();
        postgres.user = setting(settings, QStringLiteral("database/user")).toString().trimmed();
        postgres.passwordFile = setting(settings, QStringLiteral("database/passwordFile")).toString().trimmed();
        postgres.service = setting(settings, QStringLiteral("database/service")).toString().trimmed();
        postgres.sslMode = setting(settings, QStringLiteral("database/sslMode")).toString().trimmed();
        config.postgres = postgres;
    } else if (driver != u"sqlite") {
        config.databaseDriverProblem = true;
    }
    if (const QString publicURL = setting(settings, QStringLiteral("server/publicUrl")).toString(); !publicURL.isEmpty())
        config.publicURL = QUrl(publicURL, QUrl::StrictMode);

    config.dev = setting(settings, QStringLiteral("server/dev"), false).toBool();
    for (const QString &proxy : setting(settings, QStringLiteral("server/trustedProxies")).toStringList()) {
        const std::optional<QHostAddress> address = hostAddress(proxy.trimmed());
        // An unusable entry is kept as a null address, which problem() reports.
        config.trustedProxies.append(address ? *address : QHostAddress());
    }
    config.keyFile = setting(settings, QStringLiteral("server/keyFile")).toString();
    const QString keyText = environment.contains(QStringLiteral("STUDYMOAT_SERVER_KEY"))
        ? environment.value(QStringLiteral("STUDYMOAT_SERVER_KEY"))
        : setting(settings, QStringLiteral("server/key")).toString();
    config.key = QByteArray::fromBase64(keyText.trimmed().toLatin1(), QByteArray::Base64UrlEncoding);
    if (!keyText.trimmed().isEmpty() && config.key.isEmpty())
        config.key = QByteArrayLiteral("?"); // too short: problem() says so
    config.securityLogPath = setting(settings, QStringLiteral("log/security")).toString();
    readLimits(settings, config.limits);

    config.mailCommand = QProcess::splitCommand(setting(settings, QStringLiteral("mail/command")).toString());
    config.mailFrom = setting(settings, QStringLiteral("mail/from")).toString().trimmed();
    config.mailRelayText = setting(settings, QStringLiteral("mail/relay")).toString().trimmed();
    if (!config.mailRelayText.isEmpty()) {
        const std::optional<std::pair<QString, quint16>> relay = parseHostAndPort(config.mailRelayText);
        config.mailRelay.host = relay ? relay->first : QString();
        config.mailRelay.port = relay ? relay->second : 0;
    }
    config.mailSecurityText = setting(settings, QStringLiteral("mail/security"), QStringLiteral("starttls")).toString().trimmed().toLower();
    config.mailRelay.security = config.mailSecurityText == u"tls" ? SmtpRelay::Security::tls
        : config.mailSecurityText == u"none"                      ? SmtpRelay::Security::none
                                                                   : SmtpRelay::Security::startTls;
    config.mailRelay.user = setting(settings, QStringLiteral("mail/user")).toString().trimmed();
    config.mailPasswordFile = setting(settings, QStringLiteral("mail/passwordFile")).toString().trimmed();
    config.mailRelay.caFile = setting(settings, QStringLiteral("mail/caFile")).toString().trimmed();
    // The server names itself after the domain it sends from.
    config.mailRelay.heloName = config.mailFrom.contains(u'@') ? credentials::asciiEmail(config.mailFrom).section(u'@', -1)
                                                               : QStringLiteral("localhost");

    config.google = readProvider(settings, environment, QStringLiteral("google"), QStringLiteral("Google"),
                                 QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth"),
                                 QStringLiteral("https://oauth2.googleapis.com/token"),
                                 QStringLiteral("https://openidconnect.googleapis.com/v1/userinfo"));
    config.yandex = readProvider(settings, environment, QStringLiteral("yandex"), QStringLiteral("Yandex"),
                                 QStringLiteral("https://oauth.yandex.ru/authorize"),
                                 QStringLiteral("https://oauth.yandex.ru/token"),
                                 QStringLiteral("https://login.yandex.ru/info?format=json"));

    config.aiURL = QUrl(setting(settings, QStringLiteral("ai/url"), config.aiURL.toString()).toString(), QUrl::StrictMode);
    config.aiModel = setting(settings, QStringLiteral("ai/model"), config.aiModel).toString().trimmed();
    config.aiKey = setting(settings, QStringLiteral("ai/key")).toString().trimmed();
    if (environment.contains(QStringLiteral("STUDYMOAT_AI_KEY")))
        config.aiKey = environment.value(QStringLiteral("STUDYMOAT_AI_KEY")).trimmed();
    bool validLimit = false;
    const int limit = setting(settings, QStringLiteral("ai/requestsPerHour"), config.aiRequestsPerHour).toInt(&validLimit);
    config.aiRequestsPerHour = validLimit ? limit : 0;
    return config;
}

std::optional<QString> ServerConfig::problem() const
{
    if (listenAddress.isNull())
        return QStringLiteral("The listen address must be HOST:PORT, for example 127.0.0.1:8787.");
    if (metricsAddress.isNull())
        return QStringLiteral("server/metricsListen must be HOST:PORT, for example 127.0.0.1:9787.");
    if (metricsPort != 0 && metricsPort == port && (metricsAddress == listenAddress || metricsAddress == QHostAddress::Any
                                                     || listenAddress == QHostAddress::Any))
        return QStringLiteral("server/metricsListen must not be the address the requests come in on.");
    if (databasePath.isEmpty())
        return QStringLiteral("No database file is set.");
    if (databaseDriverProblem)
        return QStringLiteral("database/driver must be sqlite or postgresql.");
    if (postgres) {
        // These go into libpq's connection string, so they stay single words.
        static const QRegularExpression word(QStringLiteral("^[A-Za-z0-9_.-]*$"));
        if (!word.match(postgres->service).hasMatch() || !word.match(postgres->sslMode).hasMatch())
            return QStringLiteral("database/service and database/sslMode must be single words.");
        if (!databasePortText.isEmpty() && postgres->port == 0)
            return QStringLiteral("database/port must be a port number.");
        if (!postgres->passwordFile.isEmpty() && !QFileInfo(postgres->passwordFile).isAbsolute())
            return QStringLiteral("database/passwordFile must be an absolute path.");
        if (!backupPath.isEmpty())
            return QStringLiteral("--backup copies an SQLite database; back up PostgreSQL with pg_dump.");
    }
    if (!publicURL.isEmpty()
        && (!publicURL.isValid() || (publicURL.scheme() != u"https" && publicURL.scheme() != u"http")
            || publicURL.host().isEmpty() || publicURL.hasQuery() || publicURL.hasFragment()))
        return QStringLiteral("The public URL must be an absolute http or https URL without a query.");
    for (const QHostAddress &proxy : trustedProxies)
        if (proxy.isNull())
            return QStringLiteral("server/trustedProxies must list IP addresses.");
    if (!key.isEmpty() && key.size() < 32)
        return QStringLiteral("The server key must be at least 32 bytes, written as base64url.");
    const ServerLimits &l = limits;
    for (const int value : {l.codeIntervalSeconds, l.codesPerMailboxPerNetworkPerHour, l.codesPerMailboxPerHour,
                            l.codesPerClientPerHour, l.codesPerNetworkPerHour, l.codesPerHour, l.codesPerNetworkPerHourUnderLoad,
                            l.guessesPerClientPerHour, l.guessesPerNetworkPerHour, l.pendingSignInsPerClient,
                            l.maximumPendingSignIns, l.mailConcurrency, l.mailQueue, l.maximumConnectionsPerClient})
        if (value < 1)
            return QStringLiteral("Every limit must be a positive whole number.");
    for (const std::chrono::milliseconds value : {l.mailQueueTimeout, l.headerTimeout, l.bodyTimeout, l.idleTimeout})
        if (value.count() < 1)
            return QStringLiteral("Every time-out must be a positive number of seconds below a day.");
    if (!mailCommand.isEmpty() && !QFileInfo(mailCommand.first()).isAbsolute())
        return QStringLiteral("The mail command must start with an absolute program path.");
    if (!mailRelayText.isEmpty()) {
        if (!mailRelay.isConfigured() || mailRelay.port == 0)
            return QStringLiteral("mail/relay must be HOST:PORT, for example smtp.example.com:587.");
        if (!mailCommand.isEmpty())
            return QStringLiteral("Set mail/relay or mail/command, not both.");
        if (mailSecurityText != u"starttls" && mailSecurityText != u"tls" && mailSecurityText != u"none")
            return QStringLiteral("mail/security must be starttls, tls or none.");
        // Codes and the password would cross the network in the clear.
        if (mailRelay.security == SmtpRelay::Security::none && !isLoopbackHost(mailRelay.host))
            return QStringLiteral("mail/security=none is for a relay on this machine only.");
        if (mailFrom.isEmpty())
            return QStringLiteral("mail/from is needed to submit mail to the relay.");
        if (mailRelay.user.isEmpty() != mailPasswordFile.isEmpty())
            return QStringLiteral("mail/user and mail/passwordFile go together.");
        if (!mailPasswordFile.isEmpty() && !QFileInfo(mailPasswordFile).isAbsolute())
            return QStringLiteral("mail/passwordFile must be an absolute path.");
        if (!mailRelay.caFile.isEmpty() && !QFileInfo(mailRelay.caFile).isAbsolute())
            return QStringLiteral("mail/caFile must be an absolute path.");
    }
    if (!mailFrom.isEmpty() && !credentials::isPlausibleEmail(credentials::normalizedEmail(mailFrom)))
        return QStringLiteral("mail/from is not an e-mail address.");
    for (const ProviderConfig *provider : {&google, &yandex}) {
        for (const QUrl &url : {provider->authorizeURL, provider->tokenURL, provider->userInfoURL})
            if (!isSafeOutgoingURL(url))
                return QStringLiteral("The %1 endpoints must use https (http only to this machine).").arg(provider->displayName);
    }
    if (!isSafeOutgoingURL(aiURL))
        return QStringLiteral("ai/url must use https (http only to this machine).");
    if (aiModel.isEmpty())
        return QStringLiteral("ai/model must not be empty.");
    if (aiRequestsPerHour < 1)
        return QStringLiteral("ai/requestsPerHour must be a positive number.");
    return std::nullopt;
}

std::optional<std::pair<QString, quint16>> parseHostAndPort(const QString &text)
{
    const bool bracketed = text.startsWith(u'[');
    const qsizetype colon = bracketed ? text.indexOf(u"]:") + 1 : text.lastIndexOf(u':');
    if (colon <= 0 || (!bracketed && text.indexOf(u':') != colon))
        return std::nullopt;
    const QString host = bracketed ? text.mid(1, colon - 2) : text.left(colon);
    bool validPort = false;
    const uint port = text.mid(colon + 1).toUInt(&validPort);
    // A name of letters, digits, dots and hyphens, or an address.
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$"));
    QHostAddress address;
    if (!validPort || port == 0 || port > 65535 || host.isEmpty()
        || !(name.match(host).hasMatch() || address.setAddress(host)))
        return std::nullopt;
    return std::pair<QString, quint16>{host, quint16(port)};
}

std::optional<ListenAddress> parseListenAddress(const QString &text)
{
    QString host;
    QString portText;
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close < 0 || text.mid(close + 1, 1) != u":")
            return std::nullopt;
        host = text.mid(1, close - 1);
        portText = text.mid(close + 2);
    } else {
        const qsizetype colon = text.lastIndexOf(u':');
        if (colon <= 0 || text.indexOf(u':') != colon)
            return std::nullopt;
        host = text.left(colon);
        portText = text.mid(colon + 1);
    }
    bool validPort = false;
    const uint port = portText.toUInt(&validPort);
    if (!validPort || port > 65535 || portText.startsWith(u'+'))
        return std::nullopt;
    const std::optional<QHostAddress> address = hostAddress(host);
    if (!address)
        return std::nullopt;
    return ListenAddress{*address, quint16(port)};
}

bool isSafeOutgoingURL(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    return url.scheme() == u"https" || (url.scheme() == u"http" && isLoopbackHost(url.host()));
}

std::variant<ServerConfig, QString> configFromCommandLine(const QStringList &arguments,
                                                         const QProcessEnvironment &environment)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The Studymoat companion server: e-mail and browser sign-in, and the AI coach."));
    parser.addHelpOption();
    const QCommandLineOption configOption(QStringLiteral("config"), QStringLiteral("Settings file (INI)."), QStringLiteral("FILE"));
    const QCommandLineOption listenOption(QStringLiteral("listen"),
                                          QStringLiteral("Address and port to listen on (default 127.0.0.1:8787)."),
                                          QStringLiteral("HOST:PORT"));
    const QCommandLineOption databaseOption(QStringLiteral("database"), QStringLiteral("SQLite database file."),
                                            QStringLiteral("FILE"));
    const QCommandLineOption metricsOption(QStringLiteral("metrics-listen"),
                                           QStringLiteral("Address and port of /metrics (default 127.0.0.1:9787)."),
                                           QStringLiteral("HOST:PORT"));
    const QCommandLineOption publicOption(QStringLiteral("public-url"),
                                          QStringLiteral("Where browsers reach this server (default http://127.0.0.1:8787)."),
                                          QStringLiteral("URL"));
    const QCommandLineOption devOption(QStringLiteral("dev"),
                                       QStringLiteral("Local development: print verification codes here when no mail command is set."));
    const QCommandLineOption backupOption(QStringLiteral("backup"),
                                          QStringLiteral("Copy the database, even while servers use it, to this new file and exit."),
                                          QStringLiteral("FILE"));
    parser.addOptions({configOption, listenOption, metricsOption, databaseOption, publicOption, devOption, backupOption});
    if (!parser.parse(arguments))
        return parser.errorText();
    if (parser.isSet(QStringLiteral("help")))
        return parser.helpText();
    if (!parser.positionalArguments().isEmpty())
        return QStringLiteral("Unexpected argument: %1").arg(parser.positionalArguments().first());

    ServerConfig config;
    if (parser.isSet(configOption)) {
        const QString file = parser.value(configOption);
        if (!QFileInfo(file).isFile() || !QFileInfo(file).isReadable())
            return QStringLiteral("Cannot read the settings file %1.").arg(file);
        const QSettings settings(file, QSettings::IniFormat);
        if (settings.status() != QSettings::NoError)
            return QStringLiteral("The settings file %1 is not a valid INI file.").arg(file);
        config = ServerConfig::fromSettings(&settings, environment);
    } else {
        config = ServerConfig::fromSettings(nullptr, environment);
    }
    if (parser.isSet(listenOption)) {
        const std::optional<ListenAddress> listen = parseListenAddress(parser.value(listenOption));
        if (!listen)
            return QStringLiteral("--listen must be HOST:PORT, for example 127.0.0.1:8787.");
        config.listenAddress = listen->address;
        config.port = listen->port;
    }
    if (parser.isSet(metricsOption)) {
        const std::optional<ListenAddress> listen = parseListenAddress(parser.value(metricsOption));
        if (!listen)
            return QStringLiteral("--metrics-listen must be HOST:PORT, for example 127.0.0.1:9787.");
        config.metricsAddress = listen->address;
        config.metricsPort = listen->port;
    }
    if (parser.isSet(databaseOption))
        config.databasePath = parser.value(databaseOption);
    if (parser.isSet(publicOption))
        config.publicURL = QUrl(parser.value(publicOption), QUrl::StrictMode);
    if (parser.isSet(devOption))
        config.dev = true;
    if (parser.isSet(backupOption))
        config.backupPath = parser.value(backupOption);
    if (const std::optional<QString> problem = config.problem())
        return *problem;
    return config;
}

} // namespace studymoat::server
