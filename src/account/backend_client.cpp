#include "backend_client.h"

#include "guard_controller.h"
#include "json_io.h"
#include "session_token_store.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkReply>
#include <QTimeZone>
#include <QLocale>
#include <QNetworkRequest>
#include <QPointer>
#include <QSettings>

#include <array>
#include <coroutine>
#include <memory>

#ifndef STUDYMOAT_DEFAULT_BACKEND_URL
#error "STUDYMOAT_DEFAULT_BACKEND_URL must name the built-in backend base URL"
#endif

namespace studymoat {

namespace {

// What a finished reply said, taken while the reply still exists.
struct ReplyOutcome
{
    bool cancelled = false; // the reply went away unfinished: its network session is gone
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorString;
    QVariant status;
    QByteArray body;
    QUrl url;
    QByteArray date;
};

// Waits for a reply to finish. The task resumes from the event loop on this thread, also when the
// reply is destroyed unfinished (the client shutting down), so no task is left suspended forever.
class ReplyAwaiter
{
public:
    explicit ReplyAwaiter(QNetworkReply *reply) : m_state(std::make_unique<State>()) { m_state->reply = reply; }

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> awaiting)
    {
        State *state = m_state.get();
        state->awaiting = awaiting;
        QNetworkReply *reply = state->reply;
        state->connections[0] = QObject::connect(reply, &QNetworkReply::finished, &state->context, [state, reply] {
            ReplyOutcome &outcome = state->outcome;
            outcome.error = reply->error();
            outcome.errorString = reply->errorString();
            outcome.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            outcome.body = reply->readAll();
            outcome.url = reply->request().url();
            outcome.date = reply->rawHeader(QByteArrayLiteral("Date"));
            reply->deleteLater();
            state->settle();
        });
        state->connections[1] = QObject::connect(reply, &QObject::destroyed, &state->context, [state] {
            state->outcome.cancelled = true;
            state->settle();
        });
    }

    ReplyOutcome await_resume() { return std::move(m_state->outcome); }

private:
    struct State
    {
        QNetworkReply *reply = nullptr;
        QObject context;
        std::array<QMetaObject::Connection, 2> connections;
        std::coroutine_handle<> awaiting;
        ReplyOutcome outcome;
        bool settled = false;

        void settle()
        {
            if (settled)
                return;
            settled = true;
            for (const QMetaObject::Connection &connection : connections)
                QObject::disconnect(connection);
            QMetaObject::invokeMethod(&context, [handle = awaiting] { handle.resume(); }, Qt::QueuedConnection);
        }
    };
    std::unique_ptr<State> m_state;
};

bool isLoopbackHost(const QString &host)
{
    if (host == u"localhost")
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

// Errors of the connection itself, as opposed to the ones Qt derives from an HTTP status.
bool isTransportError(QNetworkReply::NetworkError error)
{
    const int code = error;
    return (code > 0 && code < 200) || error == QNetworkReply::ProtocolUnknownError
        || error == QNetworkReply::ProtocolFailure;
}

// Some of the HTTP client's messages quote the URL; its query (a sign-in state) stays out of every
// text the user or a log could see.
QString withoutQuery(QString message, const QUrl &url)
{
    if (!url.hasQuery())
        return message;
    const QUrl bare = url.adjusted(QUrl::RemoveQuery);
    for (QUrl::ComponentFormattingOptions format : {QUrl::PrettyDecoded, QUrl::FullyEncoded})
        message.replace(url.toString(format), bare.toString(format));
    return message.replace(url.query(QUrl::FullyEncoded), QString()).replace(url.query(QUrl::PrettyDecoded), QString());
}

} // namespace

BackendFailure BackendFailure::cancelled()
{
    return {QString(networkDomain), int(QNetworkReply::OperationCanceledError), QString::fromLatin1("Operation canceled")};
}

BackendClient::BackendClient(QSettings &preferences, SessionTokenStore &tokens, QObject *parent)
    : QObject(parent)
    , m_preferences(preferences)
    , m_tokens(tokens)
{
    m_network.setTransferTimeout(int(std::chrono::duration_cast<std::chrono::milliseconds>(transferTimeout).count()));
    // A redirect is not followed: it could carry the token to another host or to plain http. A 3xx
    // reply fails like any other status outside 200-299.
    m_network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

QString BackendClient::defaultBaseURL()
{
    return QStringLiteral(STUDYMOAT_DEFAULT_BACKEND_URL);
}

QString BackendClient::baseURL() const
{
    const QVariant stored = m_preferences.value(PreferenceKey::backendBaseURL);
    if (!stored.isValid() || stored.isNull())
        return defaultBaseURL();
    return stored.toString();
}

bool BackendClient::isAllowedBackendURL(const QUrl &url)
{
    if (url.scheme() == u"https")
        return true;
    return url.scheme() == u"http" && isLoopbackHost(url.host());
}

BackendResult<QUrl> BackendClient::backendURL(const QString &path) const
{
    const QUrl url(baseURL() + path, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return BackendFailure::client(BackendFailure::invalidURL, QString(invalidURLMessage));
    if (!isAllowedBackendURL(url))
        return BackendFailure::client(BackendFailure::insecureURL, QString(insecureURLMessage));
    if (url.host().isEmpty())
        return BackendFailure::client(BackendFailure::invalidURL, QString(invalidURLMessage));
    return url;
}

QCoro::Task<BackendResult<QJsonObject>> BackendClient::postBackendJSON(QString path, QJsonObject body)
{
    if (const BackendResult<QUrl> url = backendURL(path); !url.succeeded())
        co_return url.failure();
    QPointer<BackendClient> self(this);
    const std::optional<QString> token = co_await m_tokens.read();
    if (!self)
        co_return BackendFailure::cancelled();
    co_return co_await postBackendJSON(path, body, token.value_or(QString()));
}

QCoro::Task<BackendResult<QJsonObject>> BackendClient::postBackendJSON(QString path, QJsonObject body, QString token)
{
    const BackendResult<QUrl> url = backendURL(path);
    if (!url.succeeded())
        co_return url.failure();

    QNetworkRequest request(url.value());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    if (!token.isEmpty())
        request.setRawHeader(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token.toUtf8());

    const QByteArray bytes = QJsonDocument(body).toJson(QJsonDocument::Compact);
    co_return co_await finish(m_network.post(request, bytes));
}

QCoro::Task<BackendResult<QJsonObject>> BackendClient::getBackendJSON(QString path)
{
    const BackendResult<QUrl> url = backendURL(path);
    if (!url.succeeded())
        co_return url.failure();
    co_return co_await finish(m_network.get(QNetworkRequest(url.value())));
}

QCoro::Task<BackendResult<QJsonObject>> BackendClient::authorizedJSON(QByteArray verb, QString path, QByteArray body,
                                                                     std::chrono::milliseconds timeout)
{
    if (const BackendResult<QUrl> url = backendURL(path); !url.succeeded())
        co_return url.failure();
    QPointer<BackendClient> self(this);
    const std::optional<QString> token = co_await m_tokens.read();
    if (!self)
        co_return BackendFailure::cancelled();
    const BackendResult<QUrl> url = backendURL(path);
    if (!url.succeeded())
        co_return url.failure();
    QNetworkRequest request(url.value());
    request.setTransferTimeout(int(timeout.count()));
    if (token && !token->isEmpty())
        request.setRawHeader(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token->toUtf8());
    QNetworkReply *reply = nullptr;
    if (verb == "POST") {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        m_sentBytes += body.size() + path.size();
        reply = m_network.post(request, body);
    } else {
        m_sentBytes += path.size();
        reply = m_network.sendCustomRequest(request, verb);
    }
    co_return co_await finish(reply);
}

QCoro::Task<BackendResult<QJsonObject>> BackendClient::finish(QNetworkReply *reply)
{
    // Nothing of the client is touched after this point but through `self`: it may be gone by the
    // time the reply is.
    const QPointer<BackendClient> self(this);
    const ReplyOutcome outcome = co_await ReplyAwaiter(reply);
    if (outcome.cancelled)
        co_return BackendFailure::cancelled();
    if (const std::optional<QDateTime> serverNow = httpDate(outcome.date); serverNow && self && outcome.status.isValid())
        emit self->serverTimeSeen(*serverNow);

    const QNetworkReply::NetworkError error = outcome.error;
    if (isTransportError(error) || (!outcome.status.isValid() && error != QNetworkReply::NoError))
        co_return BackendFailure{QString(BackendFailure::networkDomain), int(error), withoutQuery(outcome.errorString, outcome.url)};

    const std::optional<int> status = outcome.status.isValid() ? std::optional<int>(outcome.status.toInt()) : std::nullopt;
    if (std::optional<BackendFailure> failure = validateBackendResponse(outcome.body, status)) {
        failure->httpStatus = status.value_or(0);
        co_return *failure;
    }
    co_return decodeJSONObject(outcome.body);
}

std::optional<QDateTime> BackendClient::httpDate(const QByteArray &header)
{
    // "Sun, 06 Nov 1994 08:49:37 GMT"; the obsolete forms are not sent by servers of this century.
    QDateTime instant = QLocale::c().toDateTime(QString::fromLatin1(header.trimmed()), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    if (!instant.isValid())
        return std::nullopt;
    instant.setTimeZone(QTimeZone::utc());
    return instant;
}

std::optional<BackendFailure> BackendClient::validateBackendResponse(const QByteArray &body, std::optional<int> status)
{
    if (status && *status >= 200 && *status <= 299)
        return std::nullopt;
    const QString message = body.isValidUtf8() ? QString::fromUtf8(body) : QString(badResponseFallbackMessage);
    return BackendFailure::client(BackendFailure::badResponse, message);
}

BackendResult<QJsonObject> BackendClient::decodeJSONObject(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        return BackendFailure{QString(BackendFailure::jsonDomain), int(error.error), error.errorString()};
    // Qt's parser takes some text that is not JSON (unknown escapes, raw control characters, ".2")
    // and alters it; such a reply is refused like any other that is not a JSON object.
    if (!document.isObject() || !strictJsonText(body))
        return BackendFailure::client(BackendFailure::notAnObject, QString(notAnObjectMessage));
    return document.object();
}

} // namespace studymoat
