#include "studymoat_server.h"

#include "ai_coach_proxy.h"
#include "credentials.h"
#include "oauth_providers.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerResponse>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

#include <cstdio>
#include <initializer_list>
#include <optional>

namespace studymoat::server {

using StatusCode = QHttpServerResponder::StatusCode;

namespace {

constexpr const char receivedBytesProperty[] = "studymoatReceivedBytes";
constexpr qint64 hourSeconds = 60 * 60;

// Counts what each connection sends for its current request, so a client cannot make the server
// hold an arbitrarily large request in memory: the HTTP server buffers a whole request before any
// handler sees it.
class GuardedTcpServer final : public QTcpServer
{
public:
    using QTcpServer::QTcpServer;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        // Connected before the HTTP server's own handler, so this runs first on every read.
        connect(socket, &QTcpSocket::readyRead, socket, [socket] {
            const qint64 received = socket->property(receivedBytesProperty).toLongLong() + socket->bytesAvailable();
            socket->setProperty(receivedBytesProperty, received);
            if (received <= StudymoatServer::maximumRequestBytes || socket->state() != QAbstractSocket::ConnectedState)
                return;
            const QByteArray text(StudymoatServer::tooLargeText.data(), StudymoatServer::tooLargeText.size());
            socket->write("HTTP/1.1 413 Payload Too Large\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: "
                          + QByteArray::number(text.size()) + "\r\nConnection: close\r\n\r\n" + text);
            socket->disconnectFromHost();
        });
        addPendingConnection(socket);
    }
};

void addSafetyHeaders(QHttpServerResponse &response)
{
    // Replies carry codes, tokens and sign-in links: nothing may keep or reinterpret them.
    response.setHeader(QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store"));
    response.setHeader(QByteArrayLiteral("X-Content-Type-Options"), QByteArrayLiteral("nosniff"));
    response.setHeader(QByteArrayLiteral("Referrer-Policy"), QByteArrayLiteral("no-referrer"));
}

// The short plain texts the app shows as they are.
QHttpServerResponse textReply(StatusCode status, const QString &text)
{
    QHttpServerResponse response(QByteArrayLiteral("text/plain; charset=utf-8"), text.toUtf8(), status);
    addSafetyHeaders(response);
    return response;
}

QHttpServerResponse jsonReply(const QJsonObject &object)
{
    QHttpServerResponse response(QByteArrayLiteral("application/json"), QJsonDocument(object).toJson(QJsonDocument::Compact),
                                 StatusCode::Ok);
    addSafetyHeaders(response);
    return response;
}

// A small page for the browser that came back from a provider.
QHttpServerResponse pageReply(StatusCode status, const QString &message, const QString &link = {})
{
    QString html = QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Studymoat</title></head><body><p>")
        + message.toHtmlEscaped() + QStringLiteral("</p>");
    if (!link.isEmpty())
        html += QStringLiteral("<p><a href=\"") + link.toHtmlEscaped() + QStringLiteral("\">Open Studymoat</a></p>");
    html += QStringLiteral("</body></html>\n");
    QHttpServerResponse response(QByteArrayLiteral("text/html; charset=utf-8"), html.toUtf8(), status);
    addSafetyHeaders(response);
    response.setHeader(QByteArrayLiteral("Content-Security-Policy"), QByteArrayLiteral("default-src 'none'"));
    return response;
}

void send(QHttpServerResponder &&responder, QHttpServerResponse &&response)
{
    response.write(std::move(responder));
}

QString failedSignInText(const ProviderConfig &provider)
{
    return QStringLiteral("Could not complete the sign-in with %1. Start it again in Studymoat.").arg(provider.displayName);
}

QString notConfiguredText(const ProviderConfig &provider)
{
    return QStringLiteral("%1 sign-in is not configured on this server.").arg(provider.displayName);
}

const QString serverErrorText = QStringLiteral("Server error. Try again later.");

// The request's JSON object when it has every one of `names` as a text; nothing otherwise.
std::optional<QJsonObject> textFields(const QHttpServerRequest &request, const QList<QLatin1StringView> &names)
{
    const QJsonDocument document = QJsonDocument::fromJson(request.body());
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    for (const QLatin1StringView name : names)
        if (!object.value(name).isString())
            return std::nullopt;
    return object;
}

QString missingFieldsText(const QList<QLatin1StringView> &names)
{
    QStringList quoted;
    for (const QLatin1StringView name : names)
        quoted.append(u'"' + QString(name) + u'"');
    return QStringLiteral("Expected a JSON object with the texts %1.").arg(quoted.join(QStringLiteral(", ")));
}

// The bearer token of the request, when it has a plausible one.
std::optional<QString> bearerToken(const QHttpServerRequest &request)
{
    const QByteArray header = request.value(QByteArrayLiteral("Authorization")).trimmed();
    if (header.size() < 7 || qstrnicmp(header.constData(), "Bearer ", 7) != 0)
        return std::nullopt;
    const QString token = QString::fromLatin1(header.mid(7)).trimmed();
    if (!credentials::isBase64UrlText(token, 16, 512))
        return std::nullopt;
    return token;
}

QByteArray codeHash(const QByteArray &salt, const QString &code)
{
    return credentials::sha256(salt + code.toUtf8());
}

// The counter of the connection a request came on starts again with the next request.
void startCountingNextRequest(QHttpServerResponder &responder)
{
    if (QTcpSocket *socket = responder.socket())
        socket->setProperty(receivedBytesProperty, 0);
}

} // namespace

// A reply finished after its handler has returned. The connection may be gone by then (the client
// gave up): then there is nobody to answer and the reply is dropped.
class DeferredReply
{
public:
    explicit DeferredReply(QHttpServerResponder &&responder)
        : m_socket(responder.socket())
        , m_responder(std::move(responder))
    {
    }

    void send(QHttpServerResponse &&response)
    {
        if (!m_responder)
            return;
        QHttpServerResponder responder = std::move(*m_responder);
        m_responder.reset();
        if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState)
            response.write(std::move(responder));
    }

private:
    QPointer<QTcpSocket> m_socket;
    std::optional<QHttpServerResponder> m_responder;
};

StudymoatServer::StudymoatServer(ServerConfig config, Clock clock, ConsoleWriter console, QObject *parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTimeUtc(); }))
    , m_console(console ? std::move(console) : ConsoleWriter([](const QString &line) { writeLine(stdout, line); }))
    , m_delivery(codeDelivery(m_config.mailCommand, m_config.listenAddress))
    , m_store(m_config.databasePath)
    , m_mail(m_config.mailCommand)
{
    m_network.setTransferTimeout(int(std::chrono::milliseconds(upstreamTimeout).count()));
    // A redirect could carry a secret or an access token to another host.
    m_network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    m_cleanup.setInterval(cleanupInterval);
    connect(&m_cleanup, &QTimer::timeout, this, &StudymoatServer::removeExpired);
    addRoutes();
}

StudymoatServer::~StudymoatServer()
{
    // Calls to other servers still under way end here without finishing their requests.
    const QList<QNetworkReply *> replies = m_network.findChildren<QNetworkReply *>();
    for (QNetworkReply *reply : replies) {
        reply->disconnect(this);
        reply->abort();
    }
}

bool StudymoatServer::start(QString *error)
{
    if (!m_store.open(error))
        return false;
    auto *listener = new GuardedTcpServer(&m_http);
    if (!listener->listen(m_config.listenAddress, m_config.port)) {
        *error = QStringLiteral("Cannot listen on %1 port %2: %3")
                     .arg(m_config.listenAddress.toString())
                     .arg(m_config.port)
                     .arg(listener->errorString());
        delete listener;
        return false;
    }
    m_http.bind(listener);
    removeExpired();
    m_cleanup.start();
    return true;
}

quint16 StudymoatServer::port() const
{
    const QList<QTcpServer *> listeners = m_http.servers();
    return listeners.isEmpty() ? 0 : listeners.first()->serverPort();
}

QUrl StudymoatServer::publicURL() const
{
    if (!m_config.publicURL.isEmpty())
        return m_config.publicURL;
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    const QHostAddress address = m_config.listenAddress;
    const bool anyAddress = address == QHostAddress::Any || address == QHostAddress::AnyIPv4 || address == QHostAddress::AnyIPv6;
    url.setHost(anyAddress ? QStringLiteral("127.0.0.1") : address.toString());
    url.setPort(port() ? port() : m_config.port);
    return url;
}

qint64 StudymoatServer::now() const
{
    return m_clock().toSecsSinceEpoch();
}

void StudymoatServer::removeExpired()
{
    const qint64 current = now();
    m_store.removeExpired(current, current - hourSeconds);
}

void StudymoatServer::addRoutes()
{
    using Method = QHttpServerRequest::Method;
    // Every handler takes the responder, so that a reply can wait for another server.
    const auto handler = [this](void (StudymoatServer::*method)(const QHttpServerRequest &, QHttpServerResponder &&)) {
        return [this, method](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
            startCountingNextRequest(responder);
            if (request.body().size() > maximumBodyBytes)
                return send(std::move(responder), textReply(StatusCode::PayloadTooLarge, QString(tooLargeText)));
            (this->*method)(request, std::move(responder));
        };
    };
    m_http.route(QStringLiteral("/api/auth/email/start"), Method::Post, handler(&StudymoatServer::emailStart));
    m_http.route(QStringLiteral("/api/auth/email/verify"), Method::Post, handler(&StudymoatServer::emailVerify));
    m_http.route(QStringLiteral("/api/ai/suggestions"), Method::Post, handler(&StudymoatServer::aiSuggestions));
    for (const ProviderConfig *provider : {&m_config.google, &m_config.yandex}) {
        m_http.route(QStringLiteral("/api/auth/%1/start").arg(provider->name), Method::Get,
                     [this, provider](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
                         startCountingNextRequest(responder);
                         signInStart(*provider, request, std::move(responder));
                     });
        m_http.route(QStringLiteral("/api/auth/%1/callback").arg(provider->name), Method::Get,
                     [this, provider](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
                         startCountingNextRequest(responder);
                         signInCallback(*provider, request, std::move(responder));
                     });
    }
    m_http.setMissingHandler([](const QHttpServerRequest &, QHttpServerResponder &&responder) {
        startCountingNextRequest(responder);
        send(std::move(responder), textReply(StatusCode::NotFound, QStringLiteral("Not found.")));
    });
}

// ---- E-mail code ----------------------------------------------------------------------------

void StudymoatServer::emailStart(const QHttpServerRequest &request, QHttpServerResponder &&responder)
{
    const QList<QLatin1StringView> fields{QLatin1StringView("email")};
    const std::optional<QJsonObject> body = textFields(request, fields);
    if (!body)
        return send(std::move(responder), textReply(StatusCode::BadRequest, missingFieldsText(fields)));
    const QString email = credentials::normalizedEmail(body->value(QLatin1StringView("email")).toString());
    if (!credentials::isPlausibleEmail(email))
        return send(std::move(responder), textReply(StatusCode::BadRequest, QStringLiteral("Enter a valid e-mail address.")));
    if (m_delivery == CodeDelivery::none)
        return send(std::move(responder),
                    textReply(StatusCode::ServiceUnavailable, QStringLiteral("E-mail delivery is not configured on this server.")));

    const qint64 current = now();
    const QString eventKind = QStringLiteral("email code");
    const std::optional<int> recent = m_store.countEvents(eventKind, email, current - codeIntervalSeconds);
    const std::optional<int> lastHour = m_store.countEvents(eventKind, email, current - hourSeconds);
    if (!recent || !lastHour)
        return send(std::move(responder), textReply(StatusCode::InternalServerError, serverErrorText));
    if (*recent > 0 || *lastHour >= codesPerHour)
        return send(std::move(responder), textReply(StatusCode::TooManyRequests,
                                                    QStringLiteral("Too many codes requested for this address. Try again later.")));

    const QString code = credentials::randomCode();
    ServerStore::EmailCode stored;
    stored.salt = credentials::randomBytes(16);
    stored.hash = codeHash(stored.salt, code);
    stored.expiresAt = current + codeLifetimeSeconds;
    if (!m_store.addEvent(eventKind, email, current) || !m_store.putEmailCode(email, stored))
        return send(std::move(responder), textReply(StatusCode::InternalServerError, serverErrorText));

    QJsonObject accepted;
    accepted.insert(QLatin1StringView("ok"), true);
    if (m_delivery == CodeDelivery::console) {
        m_console(QStringLiteral("Verification code for %1: %2").arg(email, code));
        return send(std::move(responder), jsonReply(accepted));
    }

    auto reply = std::make_shared<DeferredReply>(std::move(responder));
    m_mail.send(verificationMail(m_config.mailFrom, credentials::asciiEmail(email), code),
                [this, reply, email, accepted, salt = stored.salt](bool delivered) {
                    if (delivered)
                        return reply->send(jsonReply(accepted));
                    // A code nobody received must not stay usable; a newer one is left alone.
                    m_store.removeEmailCode(email, salt);
                    reply->send(textReply(StatusCode::BadGateway,
                                          QStringLiteral("The verification e-mail could not be sent. Try again later.")));
                });
}

void StudymoatServer::emailVerify(const QHttpServerRequest &request, QHttpServerResponder &&responder)
{
    const QList<QLatin1StringView> fields{QLatin1StringView("email"), QLatin1StringView("code")};
    const std::optional<QJsonObject> body = textFields(request, fields);
    if (!body)
        return send(std::move(responder), textReply(StatusCode::BadRequest, missingFieldsText(fields)));
    const QString email = credentials::normalizedEmail(body->value(QLatin1StringView("email")).toString());
    const QString code = body->value(QLatin1StringView("code")).toString().trimmed();
    const auto refuse = [&responder] {
        send(std::move(responder), textReply(StatusCode::BadRequest, QStringLiteral("Invalid or expired code.")));
    };

    const qint64 current = now();
    bool failed = false;
    const std::optional<ServerStore::EmailCode> stored = m_store.emailCode(email, &failed);
    if (failed)
        return send(std::move(responder), textReply(StatusCode::InternalServerError, serverErrorText));
    if (!stored)
        return refuse();
    if (stored->expiresAt <= current || stored->attempts >= codeAttempts) {
        m_store.removeEmailCode(email);
        return refuse();
    }
    // The attempt counts before the comparison, so a failure to record it cannot give free guesses.
    const int attempts = stored->attempts + 1;
    if (!m_store.setEmailCodeAttempts(email, attempts))
        return send(std::move(responder), textReply(StatusCode::InternalServerError, serverErrorText));
    if (!credentials::constantTimeEquals(codeHash(stored->salt, code), stored->hash)) {
        if (attempts >= codeAttempts)
            m_store.removeEmailCode(email);
        return refuse();
    }
    // One use only.
    if (!m_store.removeEmailCode(email))
        return send(std::move(responder), textReply(StatusCode::InternalServerError, serverErrorText));

    const std::optional<QString> session = sessionFor(email);
    if (!session)
        return send(std::move(responder), textReply(StatusCode::InternalServerError, serverErrorText));
    QJsonObject signedIn;
    signedIn.insert(QLatin1StringView("session"), *session);
    signedIn.insert(QLatin1StringView("email"), email);
    send(std::move(responder), jsonReply(signedIn));
}

std::optional<QString> StudymoatServer::sessionFor(const QString &email)
{
    const qint64 current = now();
    const std::optional<qint64> account = m_store.accountFor(email, current);
    const QString token = credentials::randomToken(32);
    if (!account || !m_store.addSession(credentials::sha256(token), *account, current, current + sessionLifetimeSeconds))
        return std::nullopt;
    return token;
}

// ---- Browser sign-in ------------------------------------------------------------------------

void StudymoatServer::signInStart(const ProviderConfig &provider, const QHttpServerRequest &request,
                                  QHttpServerResponder &&responder)
{
    const QUrlQuery query(request.url());
    const QString appState = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    if (!query.hasQueryItem(QStringLiteral("state")) || !credentials::isBase64UrlText(appState, 16, 128))
        return send(std::move(responder),
                    textReply(StatusCode::BadRequest, QStringLiteral("The sign-in request needs a valid \"state\".")));
    if (!provider.isConfigured())
        return send(std::move(responder), textReply(StatusCode::ServiceUnavailable, notConfiguredText(provider)));

    const qint64 current = now();
    const std::optional<int> pending = m_store.countPendingSignIns(current);
    if (!pending)
        return send(std::move(responder), textReply(StatusCode::InternalServerError, serverErrorText));
    if (*pending >= maximumPendingSignIns)
        return send(std::move(responder), textReply(StatusCode::TooManyRequests,
                                                    QStringLiteral("Too many sign-ins are in progress. Try again later.")));

    // The provider sees a state of this server's own; the app's state is only handed back to the app.
    const QString providerState = credentials::randomToken(32);
    if (!m_store.addPendingSignIn(credentials::sha256(providerState), {provider.name, appState},
                                  current + signInLifetimeSeconds))
        return send(std::move(responder), textReply(StatusCode::InternalServerError, serverErrorText));
    const QUrl url = oauth::authorizationURL(provider, oauth::redirectURI(publicURL(), provider), providerState);
    QJsonObject started;
    started.insert(QLatin1StringView("url"), url.toString(QUrl::FullyEncoded));
    send(std::move(responder), jsonReply(started));
}

void StudymoatServer::signInCallback(const ProviderConfig &provider, const QHttpServerRequest &request,
                                     QHttpServerResponder &&responder)
{
    const QUrlQuery query(request.url());
    const QString state = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    const QString invalidLink = QStringLiteral("This sign-in link is not valid any more. Start the sign-in again in Studymoat.");
    if (!credentials::isBase64UrlText(state, 16, 128))
        return send(std::move(responder), pageReply(StatusCode::BadRequest, invalidLink));

    bool failed = false;
    const std::optional<ServerStore::PendingSignIn> pending =
        m_store.takePendingSignIn(credentials::sha256(state), now(), &failed);
    if (failed)
        return send(std::move(responder), pageReply(StatusCode::InternalServerError, serverErrorText));
    if (!pending || pending->provider != provider.name)
        return send(std::move(responder), pageReply(StatusCode::BadRequest, invalidLink));
    if (query.hasQueryItem(QStringLiteral("error")))
        return send(std::move(responder),
                    pageReply(StatusCode::BadRequest,
                              QStringLiteral("The sign-in was cancelled at %1. Start it again in Studymoat.").arg(provider.displayName)));
    const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    if (code.isEmpty() || code.size() > 4096)
        return send(std::move(responder), pageReply(StatusCode::BadRequest, failedSignInText(provider)));
    if (!provider.isConfigured())
        return send(std::move(responder), pageReply(StatusCode::ServiceUnavailable, notConfiguredText(provider)));

    finishSignIn(provider, pending->appState, code, std::make_shared<DeferredReply>(std::move(responder)));
}

void StudymoatServer::finishSignIn(const ProviderConfig &provider, const QString &appState, const QString &code,
                                   std::shared_ptr<DeferredReply> reply)
{
    const QUrl redirect = oauth::redirectURI(publicURL(), provider);
    QNetworkReply *tokenReply = m_network.post(oauth::tokenRequest(provider), oauth::tokenRequestBody(provider, code, redirect));
    whenFinished(tokenReply, [this, &provider, appState, reply](const UpstreamReply &tokenAnswer) {
        const std::optional<QString> accessToken =
            tokenAnswer.succeeded ? oauth::accessToken(tokenAnswer.body) : std::nullopt;
        if (!accessToken) {
            qWarning("studymoat-server: the %s token endpoint refused the sign-in (status %d)", qPrintable(provider.name),
                     tokenAnswer.status);
            return reply->send(pageReply(StatusCode::BadGateway, failedSignInText(provider)));
        }
        whenFinished(m_network.get(oauth::userInfoRequest(provider, *accessToken)),
                     [this, &provider, appState, reply](const UpstreamReply &infoAnswer) {
                         const std::optional<QString> email =
                             infoAnswer.succeeded ? oauth::emailAddress(provider, infoAnswer.body) : std::nullopt;
                         if (!email) {
                             qWarning("studymoat-server: no verified e-mail address from %s (status %d)",
                                      qPrintable(provider.name), infoAnswer.status);
                             return reply->send(pageReply(
                                 StatusCode::BadGateway,
                                 QStringLiteral("%1 did not share a verified e-mail address.").arg(provider.displayName)));
                         }
                         const std::optional<QString> session = sessionFor(*email);
                         if (!session)
                             return reply->send(pageReply(StatusCode::InternalServerError, serverErrorText));
                         // The one place this server redirects to, and always to the app's own scheme.
                         const QString location = oauth::appCallbackURL(*session, *email, provider.name, appState);
                         QHttpServerResponse found = pageReply(StatusCode::Found, QStringLiteral("Signed in. Return to Studymoat."), location);
                         found.setHeader(QByteArrayLiteral("Location"), location.toUtf8());
                         reply->send(std::move(found));
                     });
    });
}

void StudymoatServer::whenFinished(QNetworkReply *reply, std::function<void(const UpstreamReply &)> done)
{
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > maximumUpstreamReplyBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [reply, done = std::move(done)] {
        reply->deleteLater();
        UpstreamReply answer;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        answer.status = status.isValid() ? status.toInt() : 0;
        answer.succeeded = reply->error() == QNetworkReply::NoError && answer.status >= 200 && answer.status <= 299;
        if (answer.succeeded)
            answer.body = reply->readAll();
        done(answer);
    });
}

// ---- AI coach -------------------------------------------------------------------------------

void StudymoatServer::aiSuggestions(const QHttpServerRequest &request, QHttpServerResponder &&responder)
{
    const qint64 current = now();
    const std::optional<QString> token = bearerToken(request);
    bool failed = false;
    const std::optional<qint64> account =
        token ? m_store.sessionAccount(credentials::sha256(*token), current, &failed) : std::nullopt;
    if (failed)
        return send(std::move(responder), textReply(StatusCode::InternalServerError, serverErrorText));
    if (!account)
        return send(std::move(responder), textReply(StatusCode::Unauthorized, QStringLiteral("Sign in again.")));

    const QList<QLatin1StringView> fields{QLatin1StringView("topic"), QLatin1StringView("language"),
                                          QLatin1StringView("progress")};
    const std::optional<QJsonObject> body = textFields(request, fields);
    if (!body)
        return send(std::move(responder), textReply(StatusCode::BadRequest, missingFieldsText(fields)));
    const QString topic = body->value(QLatin1StringView("topic")).toString();
    const QString language = body->value(QLatin1StringView("language")).toString();
    const QString progress = body->value(QLatin1StringView("progress")).toString();
    if (!coach::languageName(language))
        return send(std::move(responder), textReply(StatusCode::BadRequest, QStringLiteral("The language must be \"en\" or \"ru\".")));
    if (topic.size() > coach::maximumTopicLength || progress.size() > coach::maximumProgressLength)
        return send(std::move(responder), textReply(StatusCode::BadRequest, QStringLiteral("The topic or the progress text is too long.")));
    if (!m_config.isAIConfigured())
        return send(std::move(responder),
                    textReply(StatusCode::ServiceUnavailable, QStringLiteral("The AI coach is not configured on this server.")));

    const QString eventKind = QStringLiteral("ai suggestion");
    const QString subject = QString::number(*account);
    const std::optional<int> lastHour = m_store.countEvents(eventKind, subject, current - hourSeconds);
    if (!lastHour)
        return send(std::move(responder), textReply(StatusCode::InternalServerError, serverErrorText));
    if (*lastHour >= m_config.aiRequestsPerHour)
        return send(std::move(responder),
                    textReply(StatusCode::TooManyRequests, QStringLiteral("Too many AI requests. Try again later.")));
    if (!m_store.addEvent(eventKind, subject, current))
        return send(std::move(responder), textReply(StatusCode::InternalServerError, serverErrorText));

    QNetworkRequest upstream(m_config.aiURL);
    upstream.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    upstream.setRawHeader(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + m_config.aiKey.toUtf8());
    auto reply = std::make_shared<DeferredReply>(std::move(responder));
    whenFinished(m_network.post(upstream, coach::chatRequestBody(m_config.aiModel, topic, language, progress)),
                 [reply](const UpstreamReply &answer) {
                     if (!answer.succeeded) {
                         qWarning("studymoat-server: the AI model did not answer (status %d)", answer.status);
                         return reply->send(textReply(StatusCode::BadGateway,
                                                      QStringLiteral("The AI coach is unavailable right now. Try again later.")));
                     }
                     const std::optional<QJsonObject> suggestion = coach::suggestionFromChatReply(answer.body);
                     if (!suggestion) {
                         qWarning("studymoat-server: the AI model's answer is not a study suggestion");
                         return reply->send(
                             textReply(StatusCode::BadGateway, QStringLiteral("The AI coach gave an unusable answer. Try again.")));
                     }
                     reply->send(jsonReply(*suggestion));
                 });
}

} // namespace studymoat::server
