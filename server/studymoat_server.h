#pragma once

#include "code_delivery.h"
#include "server_config.h"
#include "server_store.h"

#include <QDateTime>
#include <QHttpServer>
#include <QNetworkAccessManager>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

class QHttpServerRequest;
class QHttpServerResponder;
class QHttpServerResponse;
class QNetworkReply;

namespace studymoat::server {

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
    static constexpr qint64 codeIntervalSeconds = 30;
    static constexpr int codesPerHour = 10;
    static constexpr qint64 signInLifetimeSeconds = 10 * 60;
    static constexpr int maximumPendingSignIns = 10'000;
    static constexpr qint64 sessionLifetimeSeconds = 90LL * 24 * 60 * 60;
    static constexpr std::chrono::minutes cleanupInterval{10};
    // Shorter than the app's own time-out, so the app hears of a slow model from this server.
    static constexpr std::chrono::seconds upstreamTimeout{45};

    explicit StudymoatServer(ServerConfig config, Clock clock = {}, ConsoleWriter console = {}, QObject *parent = nullptr);
    ~StudymoatServer() override;

    // Opens the database and starts listening; false with the reason otherwise.
    bool start(QString *error);

    quint16 port() const;
    QUrl publicURL() const;
    CodeDelivery delivery() const { return m_delivery; }
    const ServerConfig &config() const { return m_config; }

    // Forgets expired codes, sessions and sign-ins; also runs on a timer.
    void removeExpired();

private:
    void addRoutes();
    void emailStart(const QHttpServerRequest &request, QHttpServerResponder &&responder);
    void emailVerify(const QHttpServerRequest &request, QHttpServerResponder &&responder);
    void signInStart(const ProviderConfig &provider, const QHttpServerRequest &request, QHttpServerResponder &&responder);
    void signInCallback(const ProviderConfig &provider, const QHttpServerRequest &request, QHttpServerResponder &&responder);
    void finishSignIn(const ProviderConfig &provider, const QString &appState, const QString &code,
                      std::shared_ptr<DeferredReply> reply);
    void aiSuggestions(const QHttpServerRequest &request, QHttpServerResponder &&responder);

    struct UpstreamReply
    {
        bool succeeded = false; // a 2xx reply, read in full
        int status = 0;         // the HTTP status, 0 when none came
        QByteArray body;
    };
    // Calls `done` with the reply once it is finished, unless this server is gone by then.
    void whenFinished(QNetworkReply *reply, std::function<void(const UpstreamReply &)> done);

    qint64 now() const;
    // A new session of the account of `email`, created on first use.
    std::optional<QString> sessionFor(const QString &email);

    ServerConfig m_config;
    Clock m_clock;
    ConsoleWriter m_console;
    CodeDelivery m_delivery;
    ServerStore m_store;
    QHttpServer m_http;
    QNetworkAccessManager m_network;
    MailSender m_mail;
    QTimer m_cleanup;
};

} // namespace studymoat::server
