#pragma once

#include "code_delivery.h"
#include "code_request_recorder.h"
#include "credentials.h"
#include "security_log.h"
#include "server_config.h"
#include "server_metrics.h"
#include "server_store.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QHttpServer>
#include <QNetworkAccessManager>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class QHttpServerRequest;
class QHttpServerResponder;
class QHttpServerResponse;
class QNetworkReply;
class QTcpSocket;

namespace studymoat::server {

class ConnectionGuard;
class DeferredReply;

// The companion server: the HTTP endpoints under /api, the database behind them and the calls to
// the sign-in providers and the AI model. Every request is handled on the thread of this object;
// calls to other servers do not block it, their replies finish the request later.
class StudymoatServer : public QObject
{
    Q_OBJECT

public:
    // The wall-clock instant; tests pass one they move themselves.
    using Clock = std::function<QDateTime()>;
    // Where the console lines go (the verification codes of a local server); standard output by default.
    using ConsoleWriter = std::function<void(const QString &line)>;

    static constexpr qsizetype maximumBodyBytes = 64 * 1024;
    // A connection sending more than this for one request is cut off before the request is complete.
    static constexpr qint64 maximumRequestBytes = 1024 * 1024;
    static constexpr QLatin1StringView tooLargeText{"The request is too large."};
    static constexpr qint64 maximumUpstreamReplyBytes = 1024 * 1024;
    static constexpr qint64 codeLifetimeSeconds = 10 * 60;
    static constexpr int codeAttempts = 5;
    static constexpr qint64 signInLifetimeSeconds = 10 * 60;
    // The code a browser sign-in hands to the app, for its one exchange.
    static constexpr qint64 exchangeLifetimeSeconds = 60;
    static constexpr qint64 sessionLifetimeSeconds = 90LL * 24 * 60 * 60;
    static constexpr qint64 sessionIdleSeconds = 30LL * 24 * 60 * 60;
    static constexpr std::chrono::minutes cleanupInterval{10};
    // Shorter than the app's own time-out, so the app hears of a slow model from this server.
    static constexpr std::chrono::seconds upstreamTimeout{45};

    explicit StudymoatServer(ServerConfig config, Clock clock = {}, ConsoleWriter console = {}, QObject *parent = nullptr);
    ~StudymoatServer() override;

    // Opens the database and starts listening; false with the reason otherwise.
    bool start(QString *error);

    quint16 port() const;
    // Where /metrics is served: a listener of its own, loopback by default.
    quint16 metricsPort() const;
    QUrl publicURL() const;
    CodeDelivery delivery() const { return m_delivery; }
    const ServerConfig &config() const { return m_config; }
    const ServerStore &store() const { return m_store; }

    // Forgets expired codes, sessions and sign-ins, one batch now and the rest in later turns of
    // the event loop, so requests are served in between; also runs on a timer.
    void removeExpired();
    bool isSweeping() const { return m_sweeping; }

    // Stops taking connections and calls `done` once the open ones have finished their replies (or
    // after `grace`).
    void shutDown(std::chrono::milliseconds grace, std::function<void()> done);
    int openConnections() const;
    // Mail programs running now.
    int mailsRunning() const { return m_mail.running(); }
    // The whole server is past limits/codesPerHour: stricter limits per address and network hold.
    bool isUnderLoad() const { return m_underLoad; }

private:
    // A request as the handlers see it: the client it came from, by address and by network.
    struct Client
    {
        QString address;
        QString key; // the address as the limits and the log name it (a keyed hash)
        QString networkKey; // its network (credentials::networkOf), likewise
    };
    struct CodeRequest;

    void addRoutes();
    Client clientOf(const QHttpServerRequest &request, QTcpSocket *socket) const;
    void emailStart(const Client &client, const QHttpServerRequest &request, QHttpServerResponder &&responder);
    void emailVerify(const Client &client, const QHttpServerRequest &request, QHttpServerResponder &&responder);
    void signInStart(const ProviderConfig &provider, const Client &client, const QHttpServerRequest &request,
                     QHttpServerResponder &&responder);
    void signInCallback(const ProviderConfig &provider, const Client &client, const QHttpServerRequest &request,
                        QHttpServerResponder &&responder);
    void finishSignIn(const ProviderConfig &provider, const QString &providerState, const ServerStore::PendingSignIn &pending,
                      const QString &code, std::shared_ptr<DeferredReply> reply);
    void exchange(const Client &client, const QHttpServerRequest &request, QHttpServerResponder &&responder);
    void signOut(const Client &client, const QHttpServerRequest &request, QHttpServerResponder &&responder);
    void aiSuggestions(const Client &client, const QHttpServerRequest &request, QHttpServerResponder &&responder);
    void syncPush(const Client &client, const QHttpServerRequest &request, QHttpServerResponder &&responder);
    void syncPull(const Client &client, const QHttpServerRequest &request, QHttpServerResponder &&responder);
    void removeAccount(const Client &client, const QHttpServerRequest &request, QHttpServerResponder &&responder);
    void health(const Client &client, const QHttpServerRequest &request, QHttpServerResponder &&responder);
    QByteArray metricsText() const;

    // The account of the request's bearer token; otherwise the refusal (401, or 500 on a database
    // failure; as a JSON error with `json`) is sent with `responder` and nothing is returned.
    std::optional<qint64> authorizedAccount(const QHttpServerRequest &request, QHttpServerResponder &responder, bool json = false);
    // True when `count` has reached `limit`; then the hit is logged. Nothing when there is no count.
    std::optional<bool> overLimit(std::optional<int> count, int limit, const QString &kind, const Client &client);
    static QString counterName(const QString &kind, const QString &subject);
    void sweepBatch();
    // Answers the code requests the recorder has decided.
    void codeRequestsDecided(CodeRequestRecorder::Batch batch);
    void deliverCode(const std::shared_ptr<CodeRequest> &request);
    void setUnderLoad(bool underLoad, int lastHour, const std::shared_ptr<CodeRequest> &cause);

    struct UpstreamReply
    {
        bool succeeded = false; // a 2xx reply, read in full
        int status = 0;         // the HTTP status, 0 when none came
        QByteArray body;
    };
    // Calls `done` with the reply once it is finished, unless this server is gone by then.
    void whenFinished(QNetworkReply *reply, std::function<void(const UpstreamReply &)> done);

    qint64 now() const;
    // A new session of the account.
    std::optional<QString> newSession(qint64 account);
    // The stored form of a secret: a keyed hash of its SHA-256.
    QByteArray secretHash(const QByteArray &secret) const;
    // The stored forms of a code request's secret and of its code: keyed hashes of the values
    // themselves (they have no earlier stored form to match).
    QByteArray requestSecretHash(const QByteArray &secret) const { return (*m_hmac)("request:" + secret); }
    QByteArray requestCodeHash(const QByteArray &secret, const QString &code) const
    {
        return (*m_hmac)("request code:" + secret + code.toUtf8());
    }
    QByteArray secretHash(const QString &secret) const { return secretHash(secret.toUtf8()); }
    void log(const QString &event, const Client &client, QJsonObject fields = {});

    ServerConfig m_config;
    QByteArray m_key;
    std::unique_ptr<credentials::Hmac> m_hmac;
    Clock m_clock;
    ConsoleWriter m_console;
    CodeDelivery m_delivery;
    ServerStore m_store;
    QHttpServer m_http;
    QHttpServer m_metricsHttp;
    QNetworkAccessManager m_network;
    MailSender m_mail;
    ServerMetrics m_metrics;
    std::unique_ptr<SecurityLog> m_log;
    ConnectionGuard *m_listener = nullptr;
    ConnectionGuard *m_metricsListener = nullptr;
    QTimer m_cleanup;
    bool m_sweeping = false;
    std::unique_ptr<QObject> m_maintenance;
    std::unique_ptr<CodeRequestRecorder> m_recorder;
    QHash<quint64, std::shared_ptr<CodeRequest>> m_waitingCodes;
    quint64 m_lastTicket = 0;
    bool m_underLoad = false;
};

} // namespace studymoat::server
