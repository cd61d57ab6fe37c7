#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "server_store.h"
#include "smtp_submission.h"

#include <chrono>

#include <optional>
#include <variant>

class QProcessEnvironment;
class QSettings;

namespace studymoat::server {

// One browser sign-in provider: the app's registration with it and its three endpoints.
struct ProviderConfig
{
    QString name;        // "google" or "yandex", as in the paths
    QString displayName; // "Google" or "Yandex", as in the texts
    QString clientId;
    QString clientSecret;
    QUrl authorizeURL;
    QUrl tokenURL;
    QUrl userInfoURL;

    bool isConfigured() const { return !clientId.isEmpty() && !clientSecret.isEmpty(); }
};

// Every limit the server enforces; each has a setting of its own (see server/README.md). Clients
// are counted by their address and by their network: the /24 of an IPv4 address, the /56 of an
// IPv6 one.
struct ServerLimits
{
    // E-mail codes for one mailbox ("+tag" spellings are one mailbox): from one network at most
    // one in `codeIntervalSeconds` and `codesPerMailboxPerNetworkPerHour`, from everywhere
    // together at most `codesPerMailboxPerHour` (mail-bombing).
    int codeIntervalSeconds = 30;
    int codesPerMailboxPerNetworkPerHour = 3;
    int codesPerMailboxPerHour = 12;
    // Code requests of one address and of one network, whatever the mailboxes: a class of 30 to 50
    // behind one NAT address asks for about two codes each.
    int codesPerClientPerHour = 100;
    int codesPerNetworkPerHour = 200;
    // The whole server's hourly code requests: past this the server raises an alarm and every
    // address and network gets at most `codesPerNetworkPerHourUnderLoad` an hour until the count
    // falls again.
    int codesPerHour = 2000;
    int codesPerNetworkPerHourUnderLoad = 20;
    // Wrong codes (and unknown requests) per address and per network. A code allows 5 attempts.
    int guessesPerClientPerHour = 100;
    int guessesPerNetworkPerHour = 200;
    // Browser sign-ins waiting for their provider.
    int pendingSignInsPerClient = 10;
    int maximumPendingSignIns = 100'000;
    // Mail deliveries under way at once, mails waiting for one, and how long a mail may wait; each
    // network may have only a share of both, so that its flood never holds another's code.
    int mailConcurrency = 8;
    int mailQueue = 100;
    std::chrono::milliseconds mailQueueTimeout{30'000};
    // Connections.
    std::chrono::milliseconds headerTimeout{10'000};
    std::chrono::milliseconds bodyTimeout{30'000};
    std::chrono::milliseconds idleTimeout{15'000};
    int maximumConnectionsPerClient = 16;
};

struct ServerConfig
{
    static constexpr quint16 defaultPort = 8787;

    static constexpr quint16 defaultMetricsPort = 9787;

    QHostAddress listenAddress = QHostAddress(QHostAddress::LocalHost);
    quint16 port = defaultPort;
    // /metrics is served here only, never where the requests come in: loopback by default.
    QHostAddress metricsAddress = QHostAddress(QHostAddress::LocalHost);
    quint16 metricsPort = defaultMetricsPort;
    // The SQLite file; with PostgreSQL only the folder that holds the default key file.
    QString databasePath;
    // Set by database/driver=postgresql: the database several server processes share.
    std::optional<PostgresConfig> postgres;
    // What the settings said, for problem(): an unknown driver, the port as written.
    bool databaseDriverProblem = false;
    QString databasePortText;
    // Set by --backup: the executable copies the database to this new file and exits.
    QString backupPath;
    // Where browsers reach this server; the providers send them back to its callback paths. Empty:
    // http:// and the address the server listens on (http://127.0.0.1:8787 by default).
    QUrl publicURL;

    // Verification codes on the console when no mail program is set: only when asked for.
    bool dev = false;
    // Reverse proxies whose X-Forwarded-For names the client; any other peer is the client itself.
    QList<QHostAddress> trustedProxies;
    // The key every stored secret is hashed with: from the environment (STUDYMOAT_SERVER_KEY) or the
    // setting server/key when given, otherwise from `keyFile`, created at first start.
    QByteArray key;
    QString keyFile;
    // JSON lines of sign-ins, failures, locks, limit hits and revocations; empty: standard error.
    QString securityLogPath;
    ServerLimits limits;

    // The mail server codes are submitted to; or else the mail program and its arguments, split
    // once. Neither: codes are not mailed.
    SmtpRelay mailRelay;
    QString mailPasswordFile; // the relay's password, read at start-up
    QStringList mailCommand;
    QString mailFrom;
    // What the relay's settings said, for problem(): the address and the security as written.
    QString mailRelayText;
    QString mailSecurityText;

    ProviderConfig google;
    ProviderConfig yandex;

    QUrl aiURL = QUrl(QStringLiteral("https://api.openai.com/v1/chat/completions"));
    QString aiModel = QStringLiteral("gpt-4o-mini");
    QString aiKey;
    int aiRequestsPerHour = 30;

    bool isAIConfigured() const { return !aiKey.isEmpty(); }

    // Reads the INI settings (none: the defaults); secrets may also come from the environment
    // (STUDYMOAT_AI_KEY, STUDYMOAT_GOOGLE_CLIENT_SECRET, STUDYMOAT_YANDEX_CLIENT_SECRET), which wins
    // over the file.
    static ServerConfig fromSettings(const QSettings *settings, const QProcessEnvironment &environment);
    // The default database file in the application data folder.
    static QString defaultDatabasePath();
    // The key file beside the database unless one is set.
    QString effectiveKeyFile() const;

    // The first problem that keeps the server from starting safely, if any.
    std::optional<QString> problem() const;
};

struct ListenAddress
{
    QHostAddress address;
    quint16 port = 0;
};
// "HOST:PORT", "[IPv6]:PORT" or "localhost:PORT"; nothing when the text is not one of them.
std::optional<ListenAddress> parseListenAddress(const QString &text);
// "NAME:PORT", "ADDRESS:PORT" or "[IPv6]:PORT" of another server; nothing when it is not one of them.
std::optional<std::pair<QString, quint16>> parseHostAndPort(const QString &text);

// An outgoing endpoint may carry a secret: https, or http to this machine only.
bool isSafeOutgoingURL(const QUrl &url);

// The settings file and the command line of the executable. The command line wins over the file.
// Gives the configuration, or the message to print before exiting.
std::variant<ServerConfig, QString> configFromCommandLine(const QStringList &arguments,
                                                         const QProcessEnvironment &environment);

} // namespace studymoat::server
