#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>
#include <utility>
#include <variant>

class QNetworkReply;
class QSettings;

namespace studymoat {

class SessionTokenStore;

// Why a backend request did not give a JSON object. Every failure carries the message the user
// sees after the caller's own text.
struct BackendFailure
{
    // The client's own failures, in the "StudymoatBackend" domain.
    enum Code {
        badResponse = 1,  // not an HTTP reply, or a status outside 200-299; the message is the body
        notAnObject = 2,  // the body is JSON to Qt's parser but not a strict JSON object
        insecureURL = 3,  // the base URL is neither https nor http to this machine
        invalidURL = 4,   // the base URL with the path appended is not a URL
    };
    static constexpr QLatin1StringView clientDomain{"StudymoatBackend"};
    // Failures handed on from the HTTP client and from the JSON parser carry their own domain and code.
    static constexpr QLatin1StringView networkDomain{"QNetworkReply"};
    static constexpr QLatin1StringView jsonDomain{"QJsonParseError"};

    QString domain;
    int code = 0;
    QString message;
    int httpStatus = 0; // the reply's status when there was one

    static BackendFailure client(Code code, const QString &message)
    {
        return {QString(clientDomain), code, message};
    }
    // The request ended unanswered because its client went away.
    static BackendFailure cancelled();
};

// A value or the failure that took its place.
template <typename T>
class BackendResult
{
public:
    BackendResult(T value) : m_outcome(std::move(value)) {}
    BackendResult(BackendFailure failure) : m_outcome(std::move(failure)) {}

    bool succeeded() const { return std::holds_alternative<T>(m_outcome); }
    const T &value() const { return std::get<T>(m_outcome); }
    const BackendFailure &failure() const { return std::get<BackendFailure>(m_outcome); }

private:
    std::variant<T, BackendFailure> m_outcome;
};

// The HTTPS/JSON client of the one backend server: request URLs from the base URL preference,
// JSON requests with the session token, and the checks every reply goes through. One shared
// network session; every request is a task that resumes on the main thread.
class BackendClient : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::seconds transferTimeout{60};
    static constexpr QLatin1StringView insecureURLMessage{"Backend URL must use https."};
    static constexpr QLatin1StringView invalidURLMessage{"Backend URL is not a valid URL."};
    static constexpr QLatin1StringView badResponseFallbackMessage{"Backend error"};
    static constexpr QLatin1StringView notAnObjectMessage{"Invalid backend JSON."};

    BackendClient(QSettings &preferences, SessionTokenStore &tokens, QObject *parent = nullptr);

    // The base used when the "backendBaseURL" preference is absent; fixed when the program is built.
    static QString defaultBaseURL();
    QString baseURL() const;

    // The base text with `path` appended as it stands. Only an https base is used, or http to this
    // machine (a loopback address or "localhost") for local development, so a token never travels
    // in the clear to another host.
    BackendResult<QUrl> backendURL(const QString &path) const;
    static bool isAllowedBackendURL(const QUrl &url);

    // POST of a compact JSON body, with "Authorization: Bearer" and the session token when one is
    // stored; GET without any added header. Both hand back the reply's JSON object.
    QCoro::Task<BackendResult<QJsonObject>> postBackendJSON(QString path, QJsonObject body);
    // The same POST with this token rather than the stored one (a token already forgotten here).
    QCoro::Task<BackendResult<QJsonObject>> postBackendJSON(QString path, QJsonObject body, QString token);
    QCoro::Task<BackendResult<QJsonObject>> getBackendJSON(QString path);
    // A request with the stored session token that gives up after `timeout` (a server that hangs).
    // `verb` is "GET" or "POST"; a POST sends `body` as JSON. `sentBytes` counts what went out.
    QCoro::Task<BackendResult<QJsonObject>> authorizedJSON(QByteArray verb, QString path, QByteArray body,
                                                           std::chrono::milliseconds timeout);
    qint64 sentBytes() const { return m_sentBytes; }

    // Fails with code 1 unless `status` is an HTTP status in 200-299; the message is the body as
    // UTF-8 text, or "Backend error" when it is not valid UTF-8.
    static std::optional<BackendFailure> validateBackendResponse(const QByteArray &body, std::optional<int> status);
    // The body's top-level JSON object; the parser's own failure, or code 2 for an array or a text
    // that is not strict JSON (strictJsonText).
    static BackendResult<QJsonObject> decodeJSONObject(const QByteArray &body);

    QNetworkAccessManager &network() { return m_network; }

    // The instant of an HTTP Date header (the IMF-fixdate form every server sends), or nothing.
    static std::optional<QDateTime> httpDate(const QByteArray &header);

signals:
    // A reply of the server said what time it is there.
    void serverTimeSeen(const QDateTime &serverNow);

private:
    QCoro::Task<BackendResult<QJsonObject>> finish(QNetworkReply *reply);

    QSettings &m_preferences;
    SessionTokenStore &m_tokens;
    QNetworkAccessManager m_network;
    qint64 m_sentBytes = 0;
};

} // namespace studymoat
