/*
 * Serves an app's HTTP requests: sign-in by mailed code or through a browser provider, sign-out,
 * AI suggestions, pushing and pulling synced records, and account removal, with metrics on a
 * second port. start() must succeed first: it prepares the key, the security log, the store and
 * the recorder, and only then opens the listeners. The routes built in addRoutes() check method
 * and body size, work out the Client and call a member function, which consults m_store and
 * answers through the free function send(). When an answer has to wait for the recorder, the mail
 * or another server, the responder moves into a shared DeferredReply that a later callback
 * completes. Codes, session tokens and provider states reach the store as hashes, so a lookup
 * hashes the presented value again.
 */
#include "studymoat_server.h"

#include "ai_coach_proxy.h"
#include "connection_guard.h"
#include "credentials.h"
#include "oauth_providers.h"
#include "sync_protocol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerResponse>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <optional>

#include <unistd.h>

namespace studymoat::server {

using StatusCode = QHttpServerResponder::StatusCode;

namespace {

// The window of the hourly limits: counting starts at `current - hourSeconds`, so at second 10000
// it starts at second 6400. sweepBatch() hands the store the same cutoff; a later one there could
// remove entries that the limits still have to count.
constexpr qint64 hourSeconds = 60 * 60;

// The reply builders below call this. A reply put together elsewhere, as in removeAccount(), has
// to call it itself.
void addSafetyHeaders(QHttpServerResponse &response)
{
    // Replies carry codes, tokens and sign-in links: nothing may keep or reinterpret them.
    response.setHeader(QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store"));
    // Keeps a browser to the declared content type, so plain text or JSON that repeats somebody's
    // input is not interpreted as a page.
    response.setHeader(QByteArrayLiteral("X-Content-Type-Options"), QByteArrayLiteral("nosniff"));
    // The address of a provider callback holds the provider's code and state in its query; without
    // this header a browser could pass that address on when the page's link is followed.
    response.setHeader(QByteArrayLiteral("Referrer-Policy"), QByteArrayLiteral("no-referrer"));
}

// The short plain texts the app shows as they are.
QHttpServerResponse textReply(StatusCode status, const QString &text)
{
    QHttpServerResponse response(QByteArrayLiteral("text/plain; charset=utf-8"), text.toUtf8(), status);
    addSafetyHeaders(response);
    return response;
}

// Takes JSON that is already serialized, such as the hand-built answer in deliverCode(); the text
// is sent as it stands, so the caller answers for its being valid JSON.
QHttpServerResponse jsonReply(const QByteArray &json)
{
    QHttpServerResponse response(QByteArrayLiteral("application/json"), json, StatusCode::Ok);
    addSafetyHeaders(response);
    return response;
}

QHttpServerResponse jsonReply(const QJsonObject &object)
{
    return jsonReply(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// A small page for the browser that came back from a provider.
QHttpServerResponse pageReply(StatusCode status, const QString &message, const QString &link = {})
{
    // Both the message and the link are escaped, because provider names and the app's state end up
    // in them. toHtmlEscaped() also replaces double quotes, which keeps the link inside its href
    // attribute.
    QString html = QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Studymoat</title></head><body><p>")
        + message.toHtmlEscaped() + QStringLiteral("</p>");
    if (!link.isEmpty())
        html += QStringLiteral("<p><a href=\"") + link.toHtmlEscaped() + QStringLiteral("\">Open Studymoat</a></p>");
    html += QStringLiteral("</body></html>\n");
    QHttpServerResponse response(QByteArrayLiteral("text/html; charset=utf-8"), html.toUtf8(), status);
    addSafetyHeaders(response);
    // The page needs no script, style or image, so the browser is told to load nothing at all.
    // Following the link is navigation and still works.
    response.setHeader(QByteArrayLiteral("Content-Security-Policy"), QByteArrayLiteral("default-src 'none'"));
    return response;
}

// Every reply goes out here, so the connection closes after it when it should.
void send(QHttpServerResponder &&responder, QHttpServerResponse &&response)
{
    // The socket is read first because write() consumes the responder. The order matters
    // afterwards too: the guard must be asked about closing before the headers are written, and
    // told of the reply only once it has been handed over.
    QTcpSocket *socket = responder.socket();
    ServerMetrics::replied(socket, int(response.statusCode()));
    if (ConnectionGuard::closesAfterReply(socket))
        response.setHeader(QByteArrayLiteral("Connection"), QByteArrayLiteral("close"));
    response.write(std::move(responder));
    ConnectionGuard::replied(socket);
}

// A refusal for a missing or unknown session; the header tells clients which scheme is expected.
QHttpServerResponse unauthorizedReply()
{
    QHttpServerResponse response = textReply(StatusCode::Unauthorized, QStringLiteral("Sign in again."));
    response.setHeader(QByteArrayLiteral("WWW-Authenticate"), QByteArrayLiteral("Bearer"));
    return response;
}

// The error answer of the JSON routes: {"error": code, "message": English words}.
QByteArray errorJson(QLatin1StringView code, const QString &message)
{
    return QJsonDocument(QJsonObject{{QLatin1StringView("error"), QString(code)}, {QLatin1StringView("message"), message}})
        .toJson(QJsonDocument::Compact);
}

// Counterpart of textReply() for the routes whose clients parse errors: they can branch on the
// stable code, while the message is for people.
QHttpServerResponse errorReply(StatusCode status, QLatin1StringView code, const QString &message)
{
    QHttpServerResponse response(QByteArrayLiteral("application/json"), errorJson(code, message), status);
    addSafetyHeaders(response);
    return response;
}

// Overload with a status of the caller's choosing, which syncPush() needs to repeat a remembered
// answer with the status it had the first time.
QHttpServerResponse jsonReply(StatusCode status, const QByteArray &json)
{
    QHttpServerResponse response(QByteArrayLiteral("application/json"), json, status);
    addSafetyHeaders(response);
    return response;
}

// A limit refusal; the wait is a hint, the limit is enforced either way.
QHttpServerResponse limitReply(const QString &text, qint64 retryAfter = 0)
{
    QHttpServerResponse response = textReply(StatusCode::TooManyRequests, text);
    // The default of 0 means that no waiting time is known, and then the header is left out
    // instead of inviting an immediate retry.
    if (retryAfter > 0)
        response.setHeader(QByteArrayLiteral("Retry-After"), QByteArray::number(retryAfter));
    return response;
}

const QString tooManyCodesText = QStringLiteral("Too many codes requested for this address. Try again later.");
const QString tooManyAttemptsText = QStringLiteral("Too many attempts. Try again later.");
const QString busyText = QStringLiteral("The server is busy. Try again later.");

// True when the request asks for its connection to end after the reply.
bool asksToClose(const QHttpServerRequest &request)
{
    // The list is kept in a variable so that the references of the loop stay valid. Connection may
    // hold several options, so the value is searched and not compared: `keep-alive, Close` counts
    // as a wish to close.
    const auto headers = request.headers();
    for (const auto &[name, value] : headers)
        if (name.compare("connection", Qt::CaseInsensitive) == 0 && value.toLower().contains("close"))
            return true;
    return false;
}

// Header names are compared without regard to case, as HTTP requires. An absent header and an
// empty one both come back as an empty array, and clientOf() treats them alike.
QByteArray headerValue(const QHttpServerRequest &request, const char *wanted)
{
    const auto headers = request.headers();
    for (const auto &[name, value] : headers)
        if (name.compare(wanted, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

// The key from the file beside the database, created (readable by its owner only) at first start.
// Several processes starting at once end up with one key: each writes a key of its own under a
// private name and links it into place, which fails for all but the first; the others read that one.
std::optional<QByteArray> serverKey(const QString &path, QString *error)
{
    // On an existing file this goes straight to the permission check and the reading below.
    // Creation is tried only when the file is missing, and a process that loses the race falls
    // through to the same reading code.
    QFile file(path);
    if (!file.exists()) {
        if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
            *error = QStringLiteral("Cannot create the key file %1.").arg(path);
            return std::nullopt;
        }
        // The private name lies in the same directory as the final one because a hard link cannot
        // cross file systems; the random part keeps processes that start together off each other's
        // files.
        const QString partial = path + QStringLiteral(".new-") + QUuid::createUuid().toString(QUuid::Id128);
        QFile created(partial);
        const QByteArray key = credentials::randomBytes(32);
        // NewOnly refuses to reuse a file, and the permissions are given at creation, so the key
        // is at no moment readable by others. The data is flushed and synced before the link is
        // made; otherwise a crash could leave the final name pointing at an empty or partial key,
        // and what was hashed with the real one would no longer match.
        const bool written = created.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner)
            && created.write(key.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals) + '\n') > 0
            && created.flush() && ::fsync(created.handle()) == 0;
        created.close();
        // link() fails when the target exists, whereas a rename would silently replace the key
        // another process has already begun to use.
        const bool linked = written && ::link(QFile::encodeName(partial).constData(), QFile::encodeName(path).constData()) == 0;
        // Saved at once, since removing the partial file may overwrite errno.
        const int linkError = errno;
        // Removes only the private name. After a successful link the data lives on under the final
        // path.
        QFile::remove(partial);
        if (linked)
            return key;
        // EEXIST after a complete write means that another process was first; its key is then read
        // below. Any other failure is final.
        if (!written || linkError != EEXIST) {
            *error = QStringLiteral("Cannot write the key file %1.").arg(path);
            return std::nullopt;
        }
    }
    // Checked on each start that reads the file, not just after its creation, so permissions
    // loosened later stop the server. Read and write bits of group and others count; execute bits
    // are not looked at.
    if (file.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther)) {
        *error = QStringLiteral("The key file %1 must be readable by its owner only (chmod 600).").arg(path);
        return std::nullopt;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("Cannot read the key file %1.").arg(path);
        return std::nullopt;
    }
    // The file holds base64url without padding and a newline: 32 random bytes become 43
    // characters, and trimmed() drops the line end before decoding.
    const QByteArray key = QByteArray::fromBase64(file.readAll().trimmed(), QByteArray::Base64UrlEncoding);
    // Measured after decoding, so a truncated or mistyped file is caught here. A longer key is
    // accepted as it is.
    if (key.size() < 32) {
        *error = QStringLiteral("The key file %1 does not hold a key of at least 32 bytes.").arg(path);
        return std::nullopt;
    }
    return key;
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
// Given both to the connection guard in start() and to the push route in addRoutes(), so the
// client reads the same words whichever of the two refuses.
const QString pushTooLargeText = QStringLiteral("A push may carry at most 4 MiB.");

// The request's JSON object when it has every one of `names` as a text; nothing otherwise.
std::optional<QJsonObject> textFields(const QHttpServerRequest &request, const QList<QLatin1StringView> &names)
{
    // A body that is not valid JSON gives a null document, which fails isObject() just as an array
    // does, so there is one refusal for all malformed bodies.
    const QJsonDocument document = QJsonDocument::fromJson(request.body());
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    // A missing name yields an undefined value and fails isString() too. Empty texts pass: callers
    // that need content have to check for it.
    for (const QLatin1StringView name : names)
        if (!object.value(name).isString())
            return std::nullopt;
    return object;
}

// Builds the matching refusal from the same list that textFields() was given. For `email` and
// `code` it reads: Expected a JSON object with the texts "email", "code".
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
    // Trimming comes first, so a header with the scheme and nothing after it shrinks to 6
    // characters and fails the length test of 7 before anything is compared.
    const QByteArray header = request.value(QByteArrayLiteral("Authorization")).trimmed();
    // The scheme name is matched without regard to case, so `bearer x` is recognised as well; the
    // blank after it is part of the comparison.
    if (header.size() < 7 || qstrnicmp(header.constData(), "Bearer ", 7) != 0)
        return std::nullopt;
    const QString token = QString::fromLatin1(header.mid(7)).trimmed();
    // Turns away text that cannot be a token of this server before it costs a hash and a database
    // query. authorizedAccount() then treats it like a missing token.
    if (!credentials::isBase64UrlText(token, 16, 512))
        return std::nullopt;
    return token;
}

} // namespace

// A reply finished after its handler has returned. The connection may be gone by then (the client
// gave up): then there is nobody to answer and the reply is dropped.
class DeferredReply
{
public:
    // The socket must be read before the responder is moved away. Members are initialised in the
    // order of their declaration, so m_socket has to stay declared ahead of m_responder.
    explicit DeferredReply(QHttpServerResponder &&responder)
        : m_socket(responder.socket())
        , m_responder(std::move(responder))
    {
    }

    // Answers at most once; later calls do nothing. That lets several callbacks share one object
    // without agreeing on who has already replied.
    void send(QHttpServerResponse &&response)
    {
        if (!m_responder)
            return;
        QHttpServerResponder responder = std::move(*m_responder);
        // Moving out of an optional leaves it engaged, so without this reset the check above would
        // let a second call use an emptied responder.
        m_responder.reset();
        // The QPointer turns null when the socket is deleted, and the state check covers a socket
        // that still exists but is closing. The qualified name is needed because this member
        // function hides the free one.
        if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState)
            studymoat::server::send(std::move(responder), std::move(response));
    }

private:
    // Not owned: the connection may end and delete its socket while the answer is being prepared,
    // which a plain pointer would not notice.
    QPointer<QTcpSocket> m_socket;
    std::optional<QHttpServerResponder> m_responder;
};

// `config` is moved into m_config, so the members built from settings read m_config and not the
// parameter; the class must declare m_config ahead of them. An empty clock or console writer is
// replaced by the system's UTC time and standard output. Routes are registered here, but nothing
// listens before start().
StudymoatServer::StudymoatServer(ServerConfig config, Clock clock, ConsoleWriter console, QObject *parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTimeUtc(); }))
    , m_console(console ? std::move(console) : ConsoleWriter([](const QString &line) { writeLine(stdout, line); }))
    , m_delivery(codeDelivery(m_config.mailRelay, m_config.mailCommand, m_config.dev))
    , m_store(m_config.databasePath, m_config.postgres)
    , m_mail(m_config.mailRelay, m_config.mailCommand, credentials::asciiEmail(m_config.mailFrom).toLatin1(),
             m_config.limits.mailConcurrency, m_config.limits.mailQueue, m_config.limits.mailQueueTimeout)
{
    // Set on the shared manager, so it holds for the provider calls and the AI calls alike; a
    // stalled server then ends as a failed reply in whenFinished().
    m_network.setTransferTimeout(int(std::chrono::milliseconds(upstreamTimeout).count()));
    // A redirect could carry a secret or an access token to another host.
    m_network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    // Only configured here. start() starts the timer once the store is open, because the sweep
    // needs it.
    m_cleanup.setInterval(cleanupInterval);
    connect(&m_cleanup, &QTimer::timeout, this, &StudymoatServer::removeExpired);
    addRoutes();
}

StudymoatServer::~StudymoatServer()
{
    // Its last answers are not delivered: the requests go with this server.
    m_recorder.reset();
    m_maintenance.reset();
    // Calls to other servers still under way end here without finishing their requests.
    const QList<QNetworkReply *> replies = m_network.findChildren<QNetworkReply *>();
    // The manager is the parent of its replies, so they are found as its children. Disconnecting
    // must come before abort(), which emits finished(): otherwise the handler from whenFinished()
    // would run its callback on a server that is being destroyed.
    for (QNetworkReply *reply : replies) {
        reply->disconnect(this);
        reply->abort();
    }
}

// Goes from what the later steps depend on to what they serve: key, mail password, hash and log,
// store, recorder, listeners, first sweep. On failure it returns false with the reason in `error`;
// the caller must then not expect requests to be served.
bool StudymoatServer::start(QString *error)
{
    // A key given in the configuration wins, and then no key file is read or created.
    if (m_config.key.isEmpty()) {
        const std::optional<QByteArray> key = serverKey(m_config.effectiveKeyFile(), error);
        if (!key)
            return false;
        m_key = *key;
    } else {
        m_key = m_config.key;
    }
    if (!m_config.mailPasswordFile.isEmpty()) {
        // Like the key file: only the service's own user may read it.
        QFile file(m_config.mailPasswordFile);
        if (file.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther)) {
            *error = QStringLiteral("The mail password file %1 must be readable by its owner only (chmod 600).").arg(file.fileName());
            return false;
        }
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("Cannot read the mail password file %1.").arg(file.fileName());
            return false;
        }
        // Only the first line counts, and surrounding blanks are dropped, so the newline that
        // editors add does not become part of the password.
        m_mail.setRelayPassword(file.readLine().trimmed());
    }
    // Needed by secretHash(), which dereferences it without a check, so it has to exist before the
    // first request arrives.
    m_hmac = std::make_unique<credentials::Hmac>(m_key);
    m_log = std::make_unique<SecurityLog>(m_config.securityLogPath, m_key);
    // The short circuit keeps the first message: when the log cannot be opened, the store is not
    // tried and cannot overwrite `error`.
    if (!m_log->open(error) || !m_store.open(m_key, now(), error))
        return false;
    m_maintenance = m_store.startMaintenance();
    // The callback hands decided batches back to codeRequestsDecided(), which uses m_waitingCodes
    // without a lock. It must therefore run on the thread that handles the requests.
    m_recorder = std::make_unique<CodeRequestRecorder>(m_config.databasePath, m_config.postgres, m_config.limits, this,
                                                       [this](CodeRequestRecorder::Batch batch) { codeRequestsDecided(std::move(batch)); });
    if (!m_recorder->open(m_key, now(), error)) {
        // Dropped at once, so no recorder that failed to open stays behind for emailStart() to
        // submit to.
        m_recorder.reset();
        return false;
    }
    const ServerLimits &limits = m_config.limits;
    // One set of settings serves both listeners, so the scraper's port has the same timeouts and
    // size limits as the public one.
    ConnectionGuard::Settings settings;
    settings.maximumRequestBytes = maximumRequestBytes;
    settings.headerTimeout = limits.headerTimeout;
    settings.bodyTimeout = limits.bodyTimeout;
    settings.idleTimeout = limits.idleTimeout;
    settings.perClient = limits.maximumConnectionsPerClient;
    settings.exempt = m_config.trustedProxies;
    // A push's body may take 4 MiB, with room for its headers; a larger one hears why in JSON.
    settings.larger = {{QByteArrayLiteral("/api/sync/push"), sync::maximumBatchBytes + 64 * 1024, QByteArrayLiteral("application/json"),
                        errorJson(QLatin1StringView("batch_too_large"), pushTooLargeText)}};
    // Created as a child of m_http, which therefore owns it; m_listener is only an observing
    // pointer and is set after a successful bind.
    auto *listener = new ConnectionGuard(settings, &m_http);
    if (!listener->listen(m_config.listenAddress, m_config.port)) {
        *error = QStringLiteral("Cannot listen on %1 port %2: %3")
                     .arg(m_config.listenAddress.toString())
                     .arg(m_config.port)
                     .arg(listener->errorString());
        // It was never bound, so it is removed here and not left as an idle child of m_http.
        delete listener;
        return false;
    }
    m_http.bind(listener);
    m_listener = listener;
    auto *metricsListener = new ConnectionGuard(settings, &m_metricsHttp);
    if (!metricsListener->listen(m_config.metricsAddress, m_config.metricsPort)) {
        *error = QStringLiteral("Cannot listen for /metrics on %1 port %2: %3")
                     .arg(m_config.metricsAddress.toString())
                     .arg(m_config.metricsPort)
                     .arg(metricsListener->errorString());
        delete metricsListener;
        return false;
    }
    m_metricsHttp.bind(metricsListener);
    m_metricsListener = metricsListener;
    // Clears what expired while the server was not running; the timer then repeats this at its
    // interval.
    removeExpired();
    m_cleanup.start();
    return true;
}

// Stops both listeners and calls `done` when the main one reports that its connections are closed,
// or after `grace`, whichever comes first. The wait does not include the metrics listener.
void StudymoatServer::shutDown(std::chrono::milliseconds grace, std::function<void()> done)
{
    m_cleanup.stop();
    // Held in shared storage because two independent triggers, the signal and the timer, may both
    // reach it.
    auto finish = std::make_shared<std::function<void()>>(std::move(done));
    const auto settle = [finish] {
        // The function is taken out before it is called, so `done` runs once even if both triggers
        // fire or `done` itself leads back here. An empty `done` is allowed and calls nothing.
        if (*finish)
            std::exchange(*finish, nullptr)();
    };
    // Without a successful bind there are no connections to wait for, so the caller is told
    // immediately.
    if (!m_listener)
        return settle();
    // Connected before the listener is shut down: with no open connection the signal might come
    // during that very call and would be missed.
    connect(m_listener, &ConnectionGuard::allClosed, this, settle);
    QTimer::singleShot(grace, this, settle);
    if (m_metricsListener)
        m_metricsListener->shutDown();
    m_listener->shutDown();
}

int StudymoatServer::openConnections() const
{
    return m_listener ? m_listener->openConnections() : 0;
}

// Asks the bound listener, so a configured port of 0, where the system picks one, gives the real
// number. Returns 0 before start().
quint16 StudymoatServer::port() const
{
    const QList<QTcpServer *> listeners = m_http.servers();
    return listeners.isEmpty() ? 0 : listeners.first()->serverPort();
}

quint16 StudymoatServer::metricsPort() const
{
    return m_metricsListener ? m_metricsListener->serverPort() : 0;
}

// The base for the providers' redirect addresses. Without a configured one it is derived from the
// listening address, which suits only a browser that can reach that address directly.
QUrl StudymoatServer::publicURL() const
{
    if (!m_config.publicURL.isEmpty())
        return m_config.publicURL;
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    const QHostAddress address = m_config.listenAddress;
    // A wildcard address is good for listening but not for connecting, so the loopback address
    // stands in for it.
    const bool anyAddress = address == QHostAddress::Any || address == QHostAddress::AnyIPv4 || address == QHostAddress::AnyIPv6;
    url.setHost(anyAddress ? QStringLiteral("127.0.0.1") : address.toString());
    // While nothing is bound, port() is 0 and the configured number is used.
    url.setPort(port() ? port() : m_config.port);
    return url;
}

// Whole seconds since the epoch, from the injected clock. Lifetimes and limits are computed from
// this, so a test clock moves them all together.
qint64 StudymoatServer::now() const
{
    return m_clock().toSecsSinceEpoch();
}

// The form in which session tokens, provider states and exchange codes are stored and looked up.
// It depends on the server's key: with a different key, stored hashes match nothing any more, so
// existing sessions end.
QByteArray StudymoatServer::secretHash(const QByteArray &secret) const
{
    return (*m_hmac)(credentials::sha256(secret));
}

// Adds the client's key to the caller's fields and stamps the time. A `limit` event also raises
// the metric of that name, so its fields must name the limit, and callers need not touch the
// metrics themselves.
void StudymoatServer::log(const QString &event, const Client &client, QJsonObject fields)
{
    fields.insert(QLatin1StringView("client"), client.key);
    if (event == u"limit")
        m_metrics.limitHit(fields.value(QLatin1StringView("limit")).toString());
    m_log->write(event, fields, now());
}

// Starts a chain of batches unless one is still running. The flag stays set between batches, so a
// timer tick during a long cleanup does not start a second chain beside it.
void StudymoatServer::removeExpired()
{
    if (m_sweeping)
        return;
    m_sweeping = true;
    sweepBatch();
}

void StudymoatServer::sweepBatch()
{
    // The time is taken anew for each batch. The three cutoffs are now, for what carries its own
    // expiry; an hour ago, for the hourly limits; and the idle time ago, for sessions nobody used.
    const qint64 current = now();
    bool failed = false;
    const bool more = m_store.removeExpiredBatch(current, current - hourSeconds, current - sessionIdleSeconds, &failed);
    // A failure ends the chain like an empty rest does. Clearing the flag is what lets the next
    // timer tick try again.
    if (!more || failed) {
        m_sweeping = false;
        return;
    }
    // The next batch after the requests that are waiting now.
    QTimer::singleShot(0, this, &StudymoatServer::sweepBatch);
}

// Works out who is asking: the address, and the pseudonyms of the address and of its network,
// under which the limits count.
StudymoatServer::Client StudymoatServer::clientOf(const QHttpServerRequest &request, QTcpSocket *socket) const
{
    // An IPv4 client on a listener for both protocols may show up as an IPv4-mapped IPv6 address.
    // It is brought to plain IPv4 so that it matches the configured proxies and has one pseudonym,
    // not two.
    QHostAddress peer = socket ? socket->peerAddress() : request.remoteAddress();
    bool isIPv4 = false;
    if (const quint32 ipv4 = peer.toIPv4Address(&isIPv4); isIPv4)
        peer = QHostAddress(ipv4);
    QHostAddress client = peer;
    // Behind trusted proxies the client is the last address in the chain that is not one of them.
    if (m_config.trustedProxies.contains(peer)) {
        const QList<QByteArray> chain = headerValue(request, "X-Forwarded-For").split(',');
        // Walked from the right, since each proxy appends the address it saw. With the header `A,
        // B, P2` from the trusted peer P1, and P2 trusted too, the walk takes P2, then B, and
        // stops; A is only what B claimed and is ignored. An unreadable entry ends the walk at the
        // last good hop, and an empty header leaves the proxy itself as the client.
        for (qsizetype i = chain.size() - 1; i >= 0; --i) {
            QHostAddress hop;
            if (!hop.setAddress(QString::fromLatin1(chain[i].trimmed())))
                break;
            if (const quint32 ipv4 = hop.toIPv4Address(&isIPv4); isIPv4)
                hop = QHostAddress(ipv4);
            client = hop;
            if (!m_config.trustedProxies.contains(hop))
                break;
        }
    }
    const QString address = client.toString();
    const QString network = credentials::networkOf(client);
    // Before start() has made the log there are no pseudonyms, and the plain texts take their
    // place.
    return {address, m_log ? m_log->cachedPseudonym(address) : address, m_log ? m_log->cachedPseudonym(network) : network};
}

void StudymoatServer::addRoutes()
{
    using Method = QHttpServerRequest::Method;
    using Handler = void (StudymoatServer::*)(const Client &, const QHttpServerRequest &, QHttpServerResponder &&);
    // Every handler takes the responder, so that a reply can wait for another server. A path is
    // routed for every method, so a wrong one is told apart from an unknown path.
    // The sync routes answer every error as JSON and take a larger body for a push.
    struct Options
    {
        qsizetype maximumBody = maximumBodyBytes;
        bool json = false;
        QLatin1StringView tooLargeCode;
        QString tooLargeMessage;
    };
    // Wraps a handler in the checks that the main port's routes share. Everything is captured by
    // value, because the returned function outlives this call.
    const auto handler = [this](const QString &route, Method allowed,
                                const std::function<void(const Client &, const QHttpServerRequest &, QHttpServerResponder &&)> &method,
                                const Options &options) {
        return [this, route, allowed, method, options](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
            QTcpSocket *socket = responder.socket();
            // The guard and the metrics must hear of the request before any reply: send() asks the
            // guard whether to close this socket and reports the reply to both.
            ConnectionGuard::requestArrived(socket, asksToClose(request));
            m_metrics.requestArrived(socket, route);
            if (request.method() != allowed) {
                const QString text = QStringLiteral("Method not allowed.");
                QHttpServerResponse refused = options.json ? errorReply(StatusCode::MethodNotAllowed, QLatin1StringView("method_not_allowed"), text)
                                                           : textReply(StatusCode::MethodNotAllowed, text);
                // A refusal with status 405 has to name the allowed method. Whatever is neither
                // GET nor DELETE is announced as POST, so a route with yet another method needs a
                // case here.
                refused.setHeader(QByteArrayLiteral("Allow"), allowed == Method::Get      ? QByteArrayLiteral("GET")
                                                              : allowed == Method::Delete ? QByteArrayLiteral("DELETE")
                                                                                          : QByteArrayLiteral("POST"));
                return send(std::move(responder), std::move(refused));
            }
            // A body of exactly the maximum still passes. The check is per route because the guard
            // admits up to its own, more general limits.
            if (request.body().size() > options.maximumBody)
                return send(std::move(responder),
                            options.json ? errorReply(StatusCode::PayloadTooLarge, options.tooLargeCode, options.tooLargeMessage)
                                         : textReply(StatusCode::PayloadTooLarge, QString(tooLargeText)));
            // Done only for requests that passed the checks, and ahead of the handler, which can
            // then rely on the store having had its chance to reconnect.
            m_store.recoverConnection();
            method(clientOf(request, socket), request, std::move(responder));
        };
    };
    // Binds a member function to this server, so that plain handlers and the lambdas for the
    // providers below have the same signature.
    const auto member = [this](Handler method) {
        return [this, method](const Client &client, const QHttpServerRequest &request, QHttpServerResponder &&responder) {
            (this->*method)(client, request, std::move(responder));
        };
    };
    const auto route = [this, &handler](const QString &path, Method allowed,
                                        const std::function<void(const Client &, const QHttpServerRequest &, QHttpServerResponder &&)> &method,
                                        const Options &options = {}) {
        m_http.route(path, handler(path, allowed, method, options));
    };
    route(QStringLiteral("/api/auth/email/start"), Method::Post, member(&StudymoatServer::emailStart));
    route(QStringLiteral("/api/auth/email/verify"), Method::Post, member(&StudymoatServer::emailVerify));
    route(QStringLiteral("/api/auth/exchange"), Method::Post, member(&StudymoatServer::exchange));
    route(QStringLiteral("/api/auth/signout"), Method::Post, member(&StudymoatServer::signOut));
    route(QStringLiteral("/api/ai/suggestions"), Method::Post, member(&StudymoatServer::aiSuggestions));
    route(QStringLiteral("/healthz"), Method::Get, member(&StudymoatServer::health));
    // A push has its own larger maximum and its own code for exceeding it; the other JSON routes
    // share these options.
    const Options syncOptions{maximumBodyBytes, true, QLatin1StringView("bad_request"), QStringLiteral("The request is too large.")};
    route(QStringLiteral("/api/sync/push"), Method::Post, member(&StudymoatServer::syncPush),
          {sync::maximumBatchBytes, true, QLatin1StringView("batch_too_large"), pushTooLargeText});
    route(QStringLiteral("/api/sync/pull"), Method::Get, member(&StudymoatServer::syncPull), syncOptions);
    route(QStringLiteral("/api/account"), Method::Delete, member(&StudymoatServer::removeAccount), syncOptions);
    // The pointers go into m_config, which lives as long as the server, so the stored lambdas and
    // the later network callbacks may keep using the provider.
    for (const ProviderConfig *provider : {&m_config.google, &m_config.yandex}) {
        route(QStringLiteral("/api/auth/%1/start").arg(provider->name), Method::Get,
              [this, provider](const Client &client, const QHttpServerRequest &request, QHttpServerResponder &&responder) {
                  signInStart(*provider, client, request, std::move(responder));
              });
        route(QStringLiteral("/api/auth/%1/callback").arg(provider->name), Method::Get,
              [this, provider](const Client &client, const QHttpServerRequest &request, QHttpServerResponder &&responder) {
                  signInCallback(*provider, client, request, std::move(responder));
              });
    }
    // The scraper's port: only /metrics, answered from what the server counts as it goes.
    m_metricsHttp.route(QStringLiteral("/metrics"), [this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        ConnectionGuard::requestArrived(responder.socket(), asksToClose(request));
        m_metrics.requestArrived(responder.socket(), QStringLiteral("/metrics"));
        if (request.method() != QHttpServerRequest::Method::Get) {
            QHttpServerResponse refused = textReply(StatusCode::MethodNotAllowed, QStringLiteral("Method not allowed."));
            refused.setHeader(QByteArrayLiteral("Allow"), QByteArrayLiteral("GET"));
            return send(std::move(responder), std::move(refused));
        }
        send(std::move(responder),
             QHttpServerResponse(QByteArrayLiteral("text/plain; version=0.0.4; charset=utf-8"), metricsText(), StatusCode::Ok));
    });
    // Unlike the handler of the main port, this one reports no arrival to the metrics, so stray
    // requests on the scraper's port do not show up as requests of the app.
    m_metricsHttp.setMissingHandler([](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        ConnectionGuard::requestArrived(responder.socket(), asksToClose(request));
        send(std::move(responder), textReply(StatusCode::NotFound, QStringLiteral("Not found.")));
    });
    m_http.setMissingHandler([this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        ConnectionGuard::requestArrived(responder.socket(), asksToClose(request));
        // Unknown paths share one label, so strangers cannot grow the metrics.
        m_metrics.requestArrived(responder.socket(), QStringLiteral("other"));
        send(std::move(responder), textReply(StatusCode::NotFound, QStringLiteral("Not found.")));
    });
}

// Three answers: nothing when the count could not be read, false below the limit, true at it. With
// a limit of 5, a count of 4 passes and a count of 5 is refused and logged. Callers must tell
// nothing from false, or a database failure would lift the limit.
std::optional<bool> StudymoatServer::overLimit(std::optional<int> count, int limit, const QString &kind, const Client &client)
{
    if (!count)
        return std::nullopt;
    if (*count < limit)
        return false;
    log(QStringLiteral("limit"), client, {{QLatin1StringView("limit"), kind}});
    return true;
}

// Joins kind and subject with a blank, as in `wrong code by client` followed by the client's key.
// The name identifies both the counter and the lock in emailVerify(), so a change of its form
// would start all counts afresh.
QString StudymoatServer::counterName(const QString &kind, const QString &subject)
{
    return subject.isEmpty() ? kind : kind + u' ' + subject;
}

// Collects the values that are read at the moment of the scrape; what is counted per request
// already lies in m_metrics.
QByteArray StudymoatServer::metricsText() const
{
    ServerMetrics::Gauges gauges;
    gauges.mailsQueued = m_mail.queued();
    gauges.mailsRunning = m_mail.running();
    const ServerStore::Counters &database = ServerStore::counters();
    gauges.databaseUp = database.lastSucceeded;
    gauges.statements = database.statements;
    gauges.databaseFailures = database.failures;
    gauges.reconnections = database.reconnections;
    gauges.openConnections = openConnections();
    return m_metrics.text(gauges);
}

// Asks the store, so a running process without its database answers 503 and can be taken out of
// service.
void StudymoatServer::health(const Client &, const QHttpServerRequest &, QHttpServerResponder &&responder)
{
    if (!m_store.isHealthy())
        return send(std::move(responder), textReply(StatusCode::ServiceUnavailable, QStringLiteral("The database is unavailable.")));
    send(std::move(responder), textReply(StatusCode::Ok, QStringLiteral("ok")));
}

// ---- E-mail code ----------------------------------------------------------------------------

// A code request from its arrival to its answer, as this thread keeps it while the recorder decides.
struct StudymoatServer::CodeRequest
{
    Client client;
    QString email;
    QString language;
    QString code;
    // Has two halves: the secret is drawn in emailStart(), the row is known only after the
    // recorder has stored the request. The id is complete, and may be given out, only after
    // codeRequestsDecided() has filled in the row.
    credentials::RequestId id;
    qint64 at = 0;
    std::shared_ptr<DeferredReply> reply;
};

// Checks the address, draws a code and hands the request to the recorder. The answer comes later,
// from codeRequestsDecided() or deliverCode(), so this returns without having replied.
void StudymoatServer::emailStart(const Client &client, const QHttpServerRequest &request, QHttpServerResponder &&responder)
{
    const QList<QLatin1StringView> fields{QLatin1StringView("email")};
    const std::optional<QJsonObject> body = textFields(request, fields);
    if (!body)
        return send(std::move(responder), textReply(StatusCode::BadRequest, missingFieldsText(fields)));
    // The canonical form is what gets checked, stored and mailed. emailVerify() has to apply the
    // same function, or its lookup would miss the request.
    const QString email = credentials::canonicalMailbox(body->value(QLatin1StringView("email")).toString());
    if (!credentials::isPlausibleEmail(email))
        return send(std::move(responder), textReply(StatusCode::BadRequest, QStringLiteral("Enter a valid e-mail address.")));
    if (m_delivery == CodeDelivery::none)
        return send(std::move(responder),
                    textReply(StatusCode::ServiceUnavailable, QStringLiteral("E-mail delivery is not configured on this server.")));

    // Every answer from here on is the same for an address with an account and one without.
    auto waiting = std::make_shared<CodeRequest>();
    waiting->client = client;
    waiting->email = email;
    // Older apps send no language; their mail is in English.
    waiting->language = body->value(QLatin1StringView("language")).toString();
    // The plain code stays in this object, for the mail or the console; the recorder receives only
    // a hash that also depends on the request's secret.
    waiting->code = credentials::randomCode();
    waiting->at = now();
    waiting->id.secret = credentials::randomBytes(32);
    waiting->reply = std::make_shared<DeferredReply>(std::move(responder));

    CodeRequestRecorder::Request recorded;
    // The ticket links the recorder's decision to the entry in m_waitingCodes. It is raised before
    // use, so the first ticket is one above the starting value.
    recorded.ticket = ++m_lastTicket;
    // The limits count by client, by network and by mailbox. codeRequestsDecided() compares the
    // recorder's verdict with the words used here, so both places have to change together.
    recorded.clientCounter = counterName(QStringLiteral("code request by client"), client.key);
    recorded.networkCounter = counterName(QStringLiteral("code request by network"), client.networkKey);
    recorded.mailbox = m_log->pseudonym(credentials::mailboxLimitKey(email));
    recorded.network = client.networkKey;
    recorded.email = email;
    recorded.secretHash = requestSecretHash(waiting->id.secret);
    recorded.codeHash = requestCodeHash(waiting->id.secret, waiting->code);
    recorded.at = waiting->at;
    // Stored before submit(), so that the entry is there whenever the decision comes. `waiting` is
    // moved from here on and must not be used below.
    m_waitingCodes.insert(recorded.ticket, std::move(waiting));
    m_recorder->submit(std::move(recorded));
}

// Answers the waiting requests of one batch. If the batch could not be recorded, each gets a
// server error; otherwise it is either refused with the limit it hit or goes on to delivery.
void StudymoatServer::codeRequestsDecided(CodeRequestRecorder::Batch batch)
{
    // value() only looks at the first entry, because the loop below still has to take it. If the
    // ticket is unknown it gives null, and setUnderLoad() then leaves the state as it is. With
    // codesPerHour at 1000, a count of 999 is normal and 1000 is load.
    if (batch.recorded && !batch.requests.empty())
        setUnderLoad(batch.lastHour >= m_config.limits.codesPerHour, batch.lastHour, m_waitingCodes.value(batch.requests.front().ticket));
    for (const CodeRequestRecorder::Request &decided : batch.requests) {
        // Taking the entry out of the map means that a ticket is answered once and the map does
        // not grow; a ticket without an entry is skipped.
        const std::shared_ptr<CodeRequest> waiting = m_waitingCodes.take(decided.ticket);
        if (!waiting)
            continue;
        if (!batch.recorded) {
            waiting->reply->send(textReply(StatusCode::InternalServerError, serverErrorText));
        } else if (!decided.limit.isEmpty()) {
            log(QStringLiteral("limit"), waiting->client, {{QLatin1StringView("limit"), decided.limit}});
            const QString text = decided.limit == u"code request by client"
                ? QStringLiteral("Too many requests from this address. Try again later.")
                : decided.limit == u"code request by network" ? QStringLiteral("Too many requests from this network. Try again later.")
                                                              : tooManyCodesText;
            waiting->reply->send(limitReply(text));
        } else {
            waiting->id.row = decided.row;
            deliverCode(waiting);
        }
    }
}

// Acts only when the state changes, so there is one warning and one alarm per crossing of the
// limit and not one per batch. `cause` supplies the client for the log entry: it is whoever was
// first in the batch, not necessarily who caused the load.
void StudymoatServer::setUnderLoad(bool underLoad, int lastHour, const std::shared_ptr<CodeRequest> &cause)
{
    if (underLoad == m_underLoad || !cause)
        return;
    const Client &client = cause->client;
    m_underLoad = underLoad;
    m_metrics.setUnderLoad(underLoad);
    if (underLoad) {
        qWarning("studymoat-server: %d code requests in the last hour, limits/codesPerHour is %d: every address and network "
                 "may ask for %d an hour until the count falls",
                 lastHour, m_config.limits.codesPerHour, m_config.limits.codesPerNetworkPerHourUnderLoad);
        // An `alarm` event, unlike `limit`, does not raise a limit metric in log(). The way back
        // to normal is only a warning on the console, without a log entry.
        log(QStringLiteral("alarm"), client, {{QLatin1StringView("limit"), QStringLiteral("code request")},
                                              {QLatin1StringView("count"), lastHour}});
    } else {
        qWarning("studymoat-server: code requests are below limits/codesPerHour again");
    }
}

// Sends the code and replies only when the outcome is known, so the app hears of a failed mail
// instead of waiting for one that will not come.
void StudymoatServer::deliverCode(const std::shared_ptr<CodeRequest> &request)
{
    // Only the requester learns the request's id: a verification needs it. Base64url needs no
    // escaping in JSON.
    const QByteArray accepted = R"({"ok":true,"request":")" + credentials::requestIdText(request->id).toLatin1() + R"("})";
    if (m_delivery == CodeDelivery::console) {
        m_console(QStringLiteral("Verification code for %1: %2").arg(request->email, request->code));
        return request->reply->send(jsonReply(accepted));
    }
    // section() returns the whole text when there is no `@`, which is why contains() decides: a
    // sender without a domain would otherwise be taken for one, and the host of the public address
    // is used instead.
    const QString fromDomain = m_config.mailFrom.section(u'@', -1);
    const QString messageDomain = m_config.mailFrom.contains(u'@') ? fromDomain : publicURL().host();
    // The row and the reply are copied out so that the callback does not hold the whole request,
    // with its plain code, until the mail is done.
    const qint64 row = request->id.row;
    const std::shared_ptr<DeferredReply> reply = request->reply;
    const bool queued = m_mail.send(request->client.networkKey, credentials::asciiEmail(request->email).toLatin1(), verificationMail(m_config.mailFrom, request->email, request->code, request->language,
                                                     QDateTime::fromSecsSinceEpoch(request->at, Qt::UTC), messageDomain),
                                    [this, reply, accepted, row](bool delivered) {
                                        if (delivered)
                                            return reply->send(jsonReply(accepted));
                                        // A code nobody received must not stay usable.
                                        m_store.spendRequest(row, codeAttempts);
                                        reply->send(textReply(StatusCode::BadGateway,
                                                              QStringLiteral("The verification e-mail could not be sent. Try again later.")));
                                    });
    // Nothing was queued, so no mail will go out and the code is spent here. The client is
    // answered at once with 503, since the shortage is the server's and not the fault of this
    // address.
    if (!queued) {
        m_store.spendRequest(row, codeAttempts);
        log(QStringLiteral("limit"), request->client, {{QLatin1StringView("limit"), QStringLiteral("mail queue")}});
        reply->send(textReply(StatusCode::ServiceUnavailable, busyText));
    }
}

void StudymoatServer::emailVerify(const Client &client, const QHttpServerRequest &request, QHttpServerResponder &&responder)
{
    const QList<QLatin1StringView> fields{QLatin1StringView("email"), QLatin1StringView("code")};
    const std::optional<QJsonObject> body = textFields(request, fields);
    if (!body)
        return send(std::move(responder), textReply(StatusCode::BadRequest, missingFieldsText(fields)));
    // Apps from before codes were bound to their request send none; they cannot sign in by code.
    const QJsonValue requestValue = body->value(QLatin1StringView("request"));
    if (!requestValue.isString())
        return send(std::move(responder),
                    textReply(StatusCode::BadRequest, QStringLiteral("This version of Studymoat cannot sign in with an e-mail code any "
                                                                     "more. Update Studymoat, then ask for a new code.")));
    const QString email = credentials::canonicalMailbox(body->value(QLatin1StringView("email")).toString());
    const QString code = body->value(QLatin1StringView("code")).toString().trimmed();
    // An id that cannot be parsed is not refused at once: it runs through the same path as a wrong
    // code, so it is counted and answered alike.
    const std::optional<credentials::RequestId> id = credentials::parseRequestId(requestValue.toString());
    const ServerLimits &limits = m_config.limits;
    const qint64 current = now();
    const QString clientGuesses = counterName(QStringLiteral("wrong code by client"), client.key);
    const QString networkGuesses = counterName(QStringLiteral("wrong code by network"), client.networkKey);
    enum class Outcome { signedIn, wrong, limited } outcome = Outcome::wrong;
    QString limit;
    // Wrong guesses count against the request (its attempts) and against the client and its
    // network, never against the mailbox: only the requester knows the request, so nobody else can
    // use up its attempts. Checking the client's count and raising it are one step for every
    // server process.
    const bool checked = m_store.serialized({clientGuesses, networkGuesses}, [&] {
        // Set anew in each run of this block, so that a result left by an earlier run, if there
        // was one, cannot carry over.
        outcome = Outcome::wrong;
        const std::optional<ServerStore::GuessCounts> guesses = m_store.guessCounts(clientGuesses, networkGuesses, current - hourSeconds);
        // Returning false stands for a failure of the store and becomes a server error below; a
        // limit or a wrong code is a regular result and returns true.
        if (!guesses)
            return false;
        // Checked before the code, so at the limit even a right code is refused. With a limit of
        // 10, a count of 9 lets the guess through; if it is wrong the count becomes 10 and the
        // next one is refused. A refused try does not raise the counts.
        if (guesses->byClient >= limits.guessesPerClientPerHour || guesses->byNetwork >= limits.guessesPerNetworkPerHour) {
            outcome = Outcome::limited;
            limit = guesses->byClient >= limits.guessesPerClientPerHour ? QStringLiteral("wrong code by client")
                                                                        : QStringLiteral("wrong code by network");
            return true;
        }
        bool failed = false;
        // The lookup takes row, secret hash and address together, plus the oldest start time and
        // the number of tries allowed. Without a result, execution falls through to the raised
        // counters at the end.
        const std::optional<ServerStore::Attempt> attempt =
            id ? m_store.attemptCode(id->row, requestSecretHash(id->secret), email, current - codeLifetimeSeconds, codeAttempts, &failed)
               : std::nullopt;
        if (failed)
            return false;
        // The attempt is counted before the comparison, so a failure to record it gives no free guess.
        if (attempt && credentials::constantTimeEquals(requestCodeHash(id->secret, code), attempt->codeHash)) {
            // One use only, even with the right code sent twice at once.
            const std::optional<bool> spent = m_store.spendRequest(id->row, codeAttempts);
            if (!spent)
                return false;
            // False means that another request spent the code first. This one is then treated as
            // wrong and counted, so a code yields one session.
            if (*spent) {
                outcome = Outcome::signedIn;
                return true;
            }
        }
        // Reached by each failed guess, whether the id, the address or the code was wrong. A
        // correct sign-in has returned earlier and costs nothing.
        return m_store.raiseCounters(clientGuesses, networkGuesses, current);
    });
    if (!checked)
        return send(std::move(responder), textReply(StatusCode::InternalServerError, serverErrorText));
    if (outcome == Outcome::limited) {
        log(QStringLiteral("limit"), client, {{QLatin1StringView("limit"), limit}});
        return send(std::move(responder), limitReply(tooManyAttemptsText));
    }
    if (outcome == Outcome::wrong) {
        log(QStringLiteral("failure"), client, {{QLatin1StringView("mailbox"), m_log->pseudonym(credentials::mailboxLimitKey(email))}});
        // One text for an unknown request, an expired one and a wrong code, so the answer does not
        // tell which it was.
        return send(std::move(responder), textReply(StatusCode::BadRequest, QStringLiteral("Invalid or expired code.")));
    }

    // The code is already spent at this point. If the account or the session cannot be stored, the
    // user has to ask for a new code.
    const std::optional<qint64> account = m_store.accountFor(email, current);
    const std::optional<QString> session = account ? newSession(*account) : std::nullopt;
    if (!session)
        return send(std::move(responder), textReply(StatusCode::InternalServerError, serverErrorText));
    log(QStringLiteral("sign-in"), client, {{QLatin1StringView("method"), QStringLiteral("email")}, {QLatin1StringView("account"), *account}});
    QJsonObject signedIn;
    signedIn.insert(QLatin1StringView("session"), *session);
    signedIn.insert(QLatin1StringView("email"), email);
    send(std::move(responder), jsonReply(signedIn));
}

// The store keeps only the hash, so the returned text is the sole copy of the token and has to
// reach the client. Returns nothing if the session could not be stored.
std::optional<QString> StudymoatServer::newSession(qint64 account)
{
    const qint64 current = now();
    const QString token = credentials::randomToken(32);
    if (!m_store.addSession(secretHash(token), account, current, current + sessionLifetimeSeconds))
        return std::nullopt;
    return token;
}

// Finds the account of the request's session. When it returns nothing it has already replied and
// used up the responder, so the caller must simply return; on success the responder is untouched,
// which is why it is passed as a plain reference. `json` selects the error form of the sync
// routes.
std::optional<qint64> StudymoatServer::authorizedAccount(const QHttpServerRequest &request, QHttpServerResponder &responder, bool json)
{
    const std::optional<QString> token = bearerToken(request);
    bool failed = false;
    const qint64 current = now();
    const std::optional<qint64> account =
        token ? m_store.sessionAccount(secretHash(*token), current, current - sessionIdleSeconds, &failed) : std::nullopt;
    // A failing store is kept apart from an unknown session: it gives a server error and not 401,
    // so the app is not told to sign in again while its session may still be good.
    if (failed) {
        send(std::move(responder), json ? errorReply(StatusCode::InternalServerError, QLatin1StringView("server_error"), serverErrorText)
                                        : textReply(StatusCode::InternalServerError, serverErrorText));
    } else if (!account) {
        QHttpServerResponse refused = json ? errorReply(StatusCode::Unauthorized, QLatin1StringView("unauthorized"), QStringLiteral("Sign in again."))
                                           : unauthorizedReply();
        refused.setHeader(QByteArrayLiteral("WWW-Authenticate"), QByteArrayLiteral("Bearer"));
        send(std::move(responder), std::move(refused));
    }
    return failed ? std::nullopt : account;
}

void StudymoatServer::signOut(const Client &client, const QHttpServerRequest &request, QHttpServerResponder &&responder)
{
    const std::optional<qint64> account = authorizedAccount(request, responder);
    if (!account)
        return;
    // The token can be dereferenced here, because authorizedAccount() returns an account only when
    // the request carries one. Only the presented session is removed, not others of the same
    // account.
    if (!m_store.removeSession(secretHash(*bearerToken(request))))
        return send(std::move(responder), textReply(StatusCode::InternalServerError, serverErrorText));
    log(QStringLiteral("revoke"), client, {{QLatin1StringView("account"), *account}});
    send(std::move(responder), jsonReply({{QLatin1StringView("ok"), true}}));
}

// ---- Browser sign-in ------------------------------------------------------------------------

void StudymoatServer::signInStart(const ProviderConfig &provider, const Client &client, const QHttpServerRequest &request,
                                  QHttpServerResponder &&responder)
{
    const QUrlQuery query(request.url());
    const QString appState = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    if (!query.hasQueryItem(QStringLiteral("state")) || !credentials::isBase64UrlText(appState, 16, 128))
        return send(std::move(responder),
                    textReply(StatusCode::BadRequest, QStringLiteral("The sign-in request needs a valid \"state\".")));
    // The app proves at the exchange that it is the program that started the sign-in.
    const QString challenge = query.queryItemValue(QStringLiteral("code_challenge"), QUrl::FullyDecoded);
    if (query.queryItemValue(QStringLiteral("code_challenge_method")) != u"S256" || !credentials::isBase64UrlText(challenge, 43, 43))
        return send(std::move(responder),
                    textReply(StatusCode::BadRequest,
                              QStringLiteral("The sign-in request needs a \"code_challenge\" with \"code_challenge_method\" S256.")));
    if (!provider.isConfigured())
        return send(std::move(responder), textReply(StatusCode::ServiceUnavailable, notConfiguredText(provider)));

    const qint64 current = now();
    // The provider sees a state of this server's own; the app's state is only handed back to the app.
    const QString providerState = credentials::randomToken(32);
    bool limited = false;
    // One lock name for all clients, since the total is limited too. Counting and adding under it
    // are one step; otherwise requests arriving together could each see a free place and exceed
    // the limit.
    const bool added = m_store.serialized({QStringLiteral("pending sign-ins")}, [&] {
        const std::optional<ServerStore::PendingCounts> pending = m_store.countPendingSignIns(client.key, current);
        if (!pending)
            return false;
        limited = pending->ofClient >= m_config.limits.pendingSignInsPerClient || pending->all >= m_config.limits.maximumPendingSignIns;
        // The app's state is handed back to the app only; the stored one tells nothing without the key.
        const QByteArray stateHash = secretHash(providerState);
        // A refusal returns false as well, so nothing is added. That is why `limited` has to be
        // looked at before `added` below, or a refused client would be told of a server error.
        return !limited
            && m_store.addPendingSignIn(stateHash, {provider.name, credentials::sealedText(m_key, stateHash, appState), challenge},
                                        client.key, current + signInLifetimeSeconds);
    });
    if (limited) {
        log(QStringLiteral("limit"), client, {{QLatin1StringView("limit"), QStringLiteral("pending sign-ins")}});
        return send(std::move(responder), limitReply(QStringLiteral("Too many sign-ins are in progress. Try again later.")));
    }
    if (!added)
        return send(std::move(responder), textReply(StatusCode::InternalServerError, serverErrorText));
    // The provider's verifier is not stored: finishSignIn() derives it again from the key and the
    // state that the browser brings back. Only its challenge goes into the address.
    const QUrl url = oauth::authorizationURL(provider, oauth::redirectURI(publicURL(), provider), providerState,
                                             credentials::pkceChallenge(oauth::providerVerifier(m_key, providerState)));
    QJsonObject started;
    started.insert(QLatin1StringView("url"), url.toString(QUrl::FullyEncoded));
    send(std::move(responder), jsonReply(started));
}

// Receives the browser on its way back. Its replies are pages, because a person is looking at them
// and not the app.
void StudymoatServer::signInCallback(const ProviderConfig &provider, const Client &, const QHttpServerRequest &request,
                                     QHttpServerResponder &&responder)
{
    const QUrlQuery query(request.url());
    const QString state = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    const QString invalidLink = QStringLiteral("This sign-in link is not valid any more. Start the sign-in again in Studymoat.");
    if (!credentials::isBase64UrlText(state, 16, 128))
        return send(std::move(responder), pageReply(StatusCode::BadRequest, invalidLink));

    bool failed = false;
    const QByteArray stateHash = secretHash(state);
    // Done before the provider's error and code are read, so a visitor with an unknown state
    // learns only that the link is not valid.
    std::optional<ServerStore::PendingSignIn> pending = m_store.takePendingSignIn(stateHash, now(), &failed);
    if (failed)
        return send(std::move(responder), pageReply(StatusCode::InternalServerError, serverErrorText));
    const std::optional<QString> appState = pending ? credentials::openedText(m_key, stateHash, pending->appState) : std::nullopt;
    // The provider is compared because both callbacks share one store: a state issued for one
    // provider must not be completed at the other's address.
    if (!pending || pending->provider != provider.name || !appState)
        return send(std::move(responder), pageReply(StatusCode::BadRequest, invalidLink));
    // From here on the entry carries the app's state in plain form, as finishSignIn() needs it for
    // the link back to the app.
    pending->appState = *appState;
    if (query.hasQueryItem(QStringLiteral("error")))
        return send(std::move(responder),
                    pageReply(StatusCode::BadRequest,
                              QStringLiteral("The sign-in was cancelled at %1. Start it again in Studymoat.").arg(provider.displayName)));
    const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    // Bounds what is passed on to the provider; a code of exactly 4096 characters is still taken.
    if (code.isEmpty() || code.size() > 4096)
        return send(std::move(responder), pageReply(StatusCode::BadRequest, failedSignInText(provider)));
    if (!provider.isConfigured())
        return send(std::move(responder), pageReply(StatusCode::ServiceUnavailable, notConfiguredText(provider)));

    finishSignIn(provider, state, *pending, code, std::make_shared<DeferredReply>(std::move(responder)));
}

// Makes two calls in a row: the code is traded for an access token, and with that the e-mail
// address is read. `provider` is captured by reference, since it lives in m_config; `pending` is
// copied, since the caller's object is gone when the answers come.
void StudymoatServer::finishSignIn(const ProviderConfig &provider, const QString &providerState,
                                   const ServerStore::PendingSignIn &pending, const QString &code,
                                   std::shared_ptr<DeferredReply> reply)
{
    // OAuth requires the token request to repeat the redirect address used in signInStart(), so
    // both build it with the same function.
    const QUrl redirect = oauth::redirectURI(publicURL(), provider);
    QNetworkReply *tokenReply = m_network.post(
        oauth::tokenRequest(provider),
        oauth::tokenRequestBody(provider, code, redirect, oauth::providerVerifier(m_key, providerState)));
    whenFinished(tokenReply, [this, &provider, pending, reply](const UpstreamReply &tokenAnswer) {
        // A transport failure, a status outside 200 to 299 and a body without a token all end up
        // as nothing here and get the same page; the status goes only to the console.
        const std::optional<QString> accessToken =
            tokenAnswer.succeeded ? oauth::accessToken(tokenAnswer.body) : std::nullopt;
        if (!accessToken) {
            qWarning("studymoat-server: the %s token endpoint refused the sign-in (status %d)", qPrintable(provider.name),
                     tokenAnswer.status);
            return reply->send(pageReply(StatusCode::BadGateway, failedSignInText(provider)));
        }
        whenFinished(m_network.get(oauth::userInfoRequest(provider, *accessToken)),
                     [this, &provider, pending, reply](const UpstreamReply &infoAnswer) {
                         const std::optional<QString> email =
                             infoAnswer.succeeded ? oauth::emailAddress(provider, infoAnswer.body) : std::nullopt;
                         if (!email) {
                             qWarning("studymoat-server: no verified e-mail address from %s (status %d)",
                                      qPrintable(provider.name), infoAnswer.status);
                             return reply->send(pageReply(
                                 StatusCode::BadGateway,
                                 QStringLiteral("%1 did not share a verified e-mail address.").arg(provider.displayName)));
                         }
                         // The browser carries only a short-lived code; the session goes to the app
                         // that proves it started this sign-in.
                         const qint64 current = now();
                         const QString canonical = credentials::canonicalMailbox(*email);
                         const std::optional<qint64> account = m_store.accountFor(canonical, current);
                         const QString code = credentials::randomToken(32);
                         // The exchange is stored with the app's challenge, so a code seen in the
                         // browser is of no use without the verifier. If there is no account, the
                         // second half is not evaluated.
                         if (!account
                             || !m_store.addExchange(secretHash(code), {*account, canonical, provider.name, pending.codeChallenge,
                                                                        current + exchangeLifetimeSeconds}))
                             return reply->send(pageReply(StatusCode::InternalServerError, serverErrorText));
                         // The one place this server redirects to, and always to the app's own scheme.
                         const QString location = oauth::appCallbackURL(code, provider.name, pending.appState);
                         // The page holds the same link as the Location header, so a person can
                         // still open the app if the browser does not follow the redirect to its
                         // scheme.
                         QHttpServerResponse found = pageReply(StatusCode::Found, QStringLiteral("Signed in. Return to Studymoat."), location);
                         found.setHeader(QByteArrayLiteral("Location"), location.toUtf8());
                         reply->send(std::move(found));
                     });
    });
}

// Last step of the browser sign-in: the app trades the code from its link, together with its
// verifier, for a session.
void StudymoatServer::exchange(const Client &client, const QHttpServerRequest &request, QHttpServerResponder &&responder)
{
    const QList<QLatin1StringView> fields{QLatin1StringView("code"), QLatin1StringView("code_verifier")};
    const std::optional<QJsonObject> body = textFields(request, fields);
    if (!body)
        return send(std::move(responder), textReply(StatusCode::BadRequest, missingFieldsText(fields)));
    const QString code = body->value(QLatin1StringView("code")).toString();
    const QString verifier = body->value(QLatin1StringView("code_verifier")).toString();
    // Sends the refusal and thereby uses up the responder, so each call has to be followed by a
    // return. All refusals read the same, whether the code was malformed, unknown, expired or
    // presented with a wrong verifier.
    const auto refuse = [&] {
        log(QStringLiteral("failure"), client, {{QLatin1StringView("method"), QStringLiteral("exchange")}});
        send(std::move(responder), textReply(StatusCode::BadRequest, QStringLiteral("Invalid or expired sign-in. Start it again.")));
    };
    // RFC 7636: a verifier is 43 to 128 characters of its alphabet; ours are base64url.
    if (!credentials::isBase64UrlText(code, 16, 128) || verifier.size() < 43 || verifier.size() > 128)
        return refuse();
    bool failed = false;
    const std::optional<ServerStore::Exchange> stored = m_store.takeExchange(secretHash(code), &failed);
    if (failed)
        return send(std::move(responder), textReply(StatusCode::InternalServerError, serverErrorText));
    // The expiry second itself is already too late: with expiresAt at 1060, a code works at 1059
    // and is refused at 1060. The verifier is hashed to a challenge and compared with the one
    // stored at the start of the sign-in.
    if (!stored || stored->expiresAt <= now()
        || !credentials::constantTimeEquals(credentials::pkceChallenge(verifier).toLatin1(), stored->codeChallenge.toLatin1()))
        return refuse();
    const std::optional<QString> session = newSession(stored->account);
    if (!session)
        return send(std::move(responder), textReply(StatusCode::InternalServerError, serverErrorText));
    log(QStringLiteral("sign-in"), client,
        {{QLatin1StringView("method"), stored->provider}, {QLatin1StringView("account"), stored->account}});
    send(std::move(responder), jsonReply({{QLatin1StringView("session"), *session},
                                          {QLatin1StringView("email"), stored->email},
                                          {QLatin1StringView("provider"), stored->provider}}));
}

// Collects the reply of another server and calls `done` with its status and, on success, its body.
// It takes over the reply and deletes it, so callers must not. If this server is destroyed first,
// `done` is not called.
void StudymoatServer::whenFinished(QNetworkReply *reply, std::function<void(const UpstreamReply &)> done)
{
    // The reply is taken as it arrives and cut off at the cap, so an oversized one is never held whole.
    reply->setReadBufferSize(64 * 1024);
    // Shared by the handlers below, which run after this function has returned.
    auto body = std::make_shared<QByteArray>();
    auto tooLarge = std::make_shared<bool>(false);
    const auto take = [reply, body, tooLarge] {
        if (*tooLarge)
            return;
        const QByteArray chunk = reply->readAll();
        // Checked before appending, so the body never grows past the cap; a reply of exactly that
        // size is accepted.
        if (body->size() + chunk.size() > maximumUpstreamReplyBytes) {
            *tooLarge = true;
            // The flag has to be set before abort(), which emits finished() and so runs the last
            // handler from inside this one. That handler calls take() again, which returns at
            // once, and then sees the reply as too large.
            body->clear();
            reply->abort();
            return;
        }
        body->append(chunk);
    };
    // Cuts off a reply whose announced length is already over the cap. Without a Content-Length
    // the value is 0 and passes; the running total in take() then does the work.
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, tooLarge] {
        if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > maximumUpstreamReplyBytes) {
            *tooLarge = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::readyRead, reply, take);
    connect(reply, &QNetworkReply::finished, this, [reply, body, tooLarge, take, done = std::move(done)] {
        reply->deleteLater();
        // Picks up bytes that arrived after the last readyRead(); without it the end of a body
        // could be missing.
        take();
        UpstreamReply answer;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Stays 0 when no HTTP answer came at all, for example after a timeout or a failed
        // connection, and that is the number the warnings then show.
        answer.status = status.isValid() ? status.toInt() : 0;
        // Redirects are not followed, so a status from 300 to 399 counts as a failure here like
        // any other outside the 200s.
        answer.succeeded = !*tooLarge && reply->error() == QNetworkReply::NoError && answer.status >= 200 && answer.status <= 299;
        if (*tooLarge)
            qWarning("studymoat-server: an upstream reply was larger than %lld bytes and was cut off", maximumUpstreamReplyBytes);
        // A failed reply is passed on with an empty body, so callers have to look at `succeeded`
        // before they parse.
        if (answer.succeeded)
            answer.body = std::move(*body);
        done(answer);
    });
}

// ---- AI coach -------------------------------------------------------------------------------

void StudymoatServer::aiSuggestions(const Client &, const QHttpServerRequest &request, QHttpServerResponder &&responder)
{
    const qint64 current = now();
    const std::optional<qint64> account = authorizedAccount(request, responder);
    if (!account)
        return;

    const QList<QLatin1StringView> fields{QLatin1StringView("topic"), QLatin1StringView("language"),
                                          QLatin1StringView("progress")};
    const std::optional<QJsonObject> body = textFields(request, fields);
    if (!body)
        return send(std::move(responder), textReply(StatusCode::BadRequest, missingFieldsText(fields)));
    const QString topic = body->value(QLatin1StringView("topic")).toString();
    const QString language = body->value(QLatin1StringView("language")).toString();
    const QString progress = body->value(QLatin1StringView("progress")).toString();
    // Without a known name for the language no instruction for the model can be built, so the
    // request is refused before it counts against the hourly limit.
    if (!coach::languageName(language))
        return send(std::move(responder), textReply(StatusCode::BadRequest, QStringLiteral("The language must be \"en\" or \"ru\".")));
    if (topic.size() > coach::maximumTopicLength || progress.size() > coach::maximumProgressLength)
        return send(std::move(responder), textReply(StatusCode::BadRequest, QStringLiteral("The topic or the progress text is too long.")));
    if (!m_config.isAIConfigured())
        return send(std::move(responder),
                    textReply(StatusCode::ServiceUnavailable, QStringLiteral("The AI coach is not configured on this server.")));

    const QString eventKind = QStringLiteral("ai suggestion");
    const QString subject = QString::number(*account);
    bool limited = false;
    // Locked per account, so that parallel requests of one account cannot all see the last free
    // place, while other accounts do not wait. With 20 an hour, a count of 19 is let through and
    // recorded as the twentieth; a count of 20 is refused.
    const bool counted = m_store.serialized({eventKind + u' ' + subject}, [&] {
        const std::optional<int> lastHour = m_store.countEvents(eventKind, subject, current - hourSeconds, m_config.aiRequestsPerHour);
        if (!lastHour)
            return false;
        limited = *lastHour >= m_config.aiRequestsPerHour;
        // Recorded before the model is called, so a request counts even if the model then fails to
        // answer.
        return !limited && m_store.addEvent(eventKind, subject, current);
    });
    // Looked at before `counted`, which is false for a refusal too.
    if (limited)
        return send(std::move(responder),
                    textReply(StatusCode::TooManyRequests, QStringLiteral("Too many AI requests. Try again later.")));
    if (!counted)
        return send(std::move(responder), textReply(StatusCode::InternalServerError, serverErrorText));

    QNetworkRequest upstream(m_config.aiURL);
    upstream.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    upstream.setRawHeader(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + m_config.aiKey.toUtf8());
    auto reply = std::make_shared<DeferredReply>(std::move(responder));
    // The callback holds only the deferred reply, so neither the account nor the user's texts are
    // kept while the model is working.
    whenFinished(m_network.post(upstream, coach::chatRequestBody(m_config.aiModel, topic, language, progress)),
                 [reply](const UpstreamReply &answer) {
                     if (!answer.succeeded) {
                         qWarning("studymoat-server: the AI model did not answer (status %d)", answer.status);
                         return reply->send(textReply(StatusCode::BadGateway,
                                                      QStringLiteral("The AI coach is unavailable right now. Try again later.")));
                     }
                     // The model's output is parsed and only the resulting object is sent on; an
                     // answer that does not fit becomes a 502 and is not shown raw.
                     const std::optional<QJsonObject> suggestion = coach::suggestionFromChatReply(answer.body);
                     if (!suggestion) {
                         qWarning("studymoat-server: the AI model's answer is not a study suggestion");
                         return reply->send(
                             textReply(StatusCode::BadGateway, QStringLiteral("The AI coach gave an unusable answer. Try again.")));
                     }
                     reply->send(jsonReply(*suggestion));
                 });
}

// ---- Synced study records ------------------------------------------------------------------

void StudymoatServer::syncPush(const Client &, const QHttpServerRequest &request, QHttpServerResponder &&responder)
{
    const std::optional<qint64> account = authorizedAccount(request, responder, true);
    if (!account)
        return;
    // Read once, so that parsing, in milliseconds, and storing, in seconds, refer to the same
    // moment.
    const QDateTime instant = m_clock();
    const std::variant<sync::Push, sync::Refusal> parsed = sync::parsePush(request.body(), instant.toMSecsSinceEpoch());
    if (const sync::Refusal *refusal = std::get_if<sync::Refusal>(&parsed))
        return send(std::move(responder), errorReply(StatusCode(refusal->status), refusal->error, refusal->message));
    const sync::Push &push = std::get<sync::Push>(parsed);

    // The array is written by hand. A size above 1 means that an element already follows the
    // bracket and a comma is due; without rejections the result is `[]`. The error codes go in
    // unescaped, so they must not contain quotes or backslashes.
    QByteArray rejected = "[";
    for (const sync::Rejection &rejection : push.rejected) {
        if (rejected.size() > 1)
            rejected += ',';
        rejected += "{\"index\":" + QByteArray::number(rejection.index) + ",\"error\":\"" + QByteArray(rejection.error.data(), rejection.error.size()) + "\"}";
    }
    rejected += ']';
    // Builds the success answer. The store gets it as a function because `applied` and `cursor`
    // are known only there; it refers to a local text, so it must not be kept beyond this call.
    // The cursor is sent as a text, because readers that hold JSON numbers as doubles lose digits
    // above 2^53.
    const auto reply = [&rejected](int applied, qint64 cursor) {
        return "{\"applied\":" + QByteArray::number(applied) + ",\"cursor\":\"" + QByteArray::number(cursor) + "\",\"rejected\":"
            + rejected + '}';
    };
    const std::optional<ServerStore::SyncPushResult> result =
        m_store.pushSync(*account, push.batch, push.changes, instant.toSecsSinceEpoch(), reply);
    if (!result)
        return send(std::move(responder), errorReply(StatusCode::InternalServerError, QLatin1StringView("server_error"), serverErrorText));
    // The batch was answered before, so the stored status and body are repeated and a client that
    // missed the first answer can send the same batch again. This comes ahead of the other
    // outcomes, whose fields do not apply then.
    if (result->remembered)
        return send(std::move(responder), jsonReply(StatusCode(result->remembered->status), result->remembered->body));
    if (result->accountFull)
        return send(std::move(responder),
                    errorReply(StatusCode(507), QLatin1StringView("account_full"),
                               QStringLiteral("The account would hold more than 250000 records or 64 MiB.")));
    send(std::move(responder), jsonReply(StatusCode::Ok, reply(result->applied, result->cursor)));
}

// Returns one page of the changes after a cursor. The client passes the returned cursor as the
// next `since` and goes on while `more` is true.
void StudymoatServer::syncPull(const Client &, const QHttpServerRequest &request, QHttpServerResponder &&responder)
{
    const std::optional<qint64> account = authorizedAccount(request, responder, true);
    if (!account)
        return;
    const QUrlQuery query(request.url());
    // An absent parameter gives the default, a malformed one gives nothing, so callers can refuse
    // the second without mistaking it for the first.
    const auto number = [&query](const QString &name, qint64 missing) -> std::optional<qint64> {
        if (!query.hasQueryItem(name))
            return missing;
        const QString text = query.queryItemValue(name, QUrl::FullyDecoded);
        bool ok = false;
        // toLongLong() alone would accept `+5` or blanks around a number, hence the check of each
        // character; isDigit() also accepts digits of other scripts, hence the bound of 128. At
        // most 18 digits are taken, which always fits into 64 bits.
        const qint64 value = text.toLongLong(&ok);
        // Digits only: no sign, no blanks, nothing after.
        if (!ok || text.isEmpty() || text.size() > 18 || !std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isDigit() && c.unicode() < 128; }))
            return std::nullopt;
        return value;
    };
    const std::optional<qint64> since = number(QStringLiteral("since"), 0);
    if (!since)
        return send(std::move(responder),
                    errorReply(StatusCode::BadRequest, QLatin1StringView("bad_cursor"), QStringLiteral("The cursor must be a non-negative integer.")));
    const std::optional<qint64> limit = number(QStringLiteral("limit"), sync::maximumPullPage);
    // Zero is refused, since an empty page would never advance the cursor.
    if (!limit || *limit < 1)
        return send(std::move(responder),
                    errorReply(StatusCode::BadRequest, QLatin1StringView("bad_request"), QStringLiteral("The limit must be a positive integer.")));
    // A limit above the page size is lowered and not refused. The minimum is taken in 64 bits,
    // before the conversion to int, so a huge value cannot wrap around.
    const std::optional<ServerStore::SyncPage> page = m_store.pullSync(*account, *since, int(std::min<qint64>(*limit, sync::maximumPullPage)));
    if (!page)
        return send(std::move(responder), errorReply(StatusCode::InternalServerError, QLatin1StringView("server_error"), serverErrorText));
    // The client knows a cursor that this account has not reached. It gets a conflict and not an
    // empty page, which it would take for being up to date.
    if (page->ahead)
        return send(std::move(responder),
                    errorReply(StatusCode::Conflict, QLatin1StringView("cursor_ahead"),
                               QStringLiteral("The cursor is past the account's latest change: pull again from 0.")));
    send(std::move(responder), jsonReply(StatusCode::Ok, "{\"changes\":" + page->changes + ",\"cursor\":\"" + QByteArray::number(page->cursor)
                                                             + "\",\"more\":" + (page->more ? "true" : "false") + '}'));
}

// Works on the account of the presented session, so a client can remove no account but its own.
void StudymoatServer::removeAccount(const Client &client, const QHttpServerRequest &request, QHttpServerResponder &&responder)
{
    const std::optional<qint64> account = authorizedAccount(request, responder, true);
    if (!account)
        return;
    if (!m_store.removeAccount(*account))
        return send(std::move(responder), errorReply(StatusCode::InternalServerError, QLatin1StringView("server_error"), serverErrorText));
    // Logged only after the removal has succeeded; the account's number in the entry is what
    // remains to tell which one it was.
    log(QStringLiteral("account-removed"), client, {{QLatin1StringView("account"), *account}});
    // Success has no body, so none of the reply builders fits and the headers are added by hand.
    QHttpServerResponse removed(StatusCode::NoContent);
    addSafetyHeaders(removed);
    send(std::move(responder), std::move(removed));
}

} // namespace studymoat::server
