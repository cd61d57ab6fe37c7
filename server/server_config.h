#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "server_store.h"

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

// Every limit the server enforces; each has a setting of its own (see server/README.md).
struct ServerLimits
{
    // E-mail codes: per mailbox, per client address and for the whole server.
    int codesPerAddressPerHour = 10;
    int codeIntervalSeconds = 30;
    int codesPerClientPerHour = 30;
    int codesPerHour = 2000;
    // Wrong codes: per client address, and per mailbox across codes with a growing wait and a cap.
    int guessesPerClientPerHour = 30;
    int failuresBeforeBackOff = 10;
    int maximumBackOffSeconds = 15 * 60;
    int maximumFailures = 100;
    int lockSeconds = 60 * 60;
    // Browser sign-ins waiting for their provider.
    int pendingSignInsPerClient = 10;
    int maximumPendingSignIns = 100'000;
    // Mail programs running at once, mails waiting for one, and how long a mail may wait.
    int mailConcurrency = 4;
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

    QHostAddress listenAddress = QHostAddress(QHostAddress::LocalHost);
    quint16 port = defaultPort;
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

    // The mail program and its arguments, split once; empty when codes are not mailed.
    QStringList mailCommand;
    QString mailFrom;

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

// An outgoing endpoint may carry a secret: https, or http to this machine only.
bool isSafeOutgoingURL(const QUrl &url);

// The settings file and the command line of the executable. The command line wins over the file.
// Gives the configuration, or the message to print before exiting.
std::variant<ServerConfig, QString> configFromCommandLine(const QStringList &arguments,
                                                         const QProcessEnvironment &environment);

} // namespace studymoat::server
