#include "oauth_providers.h"

#include "credentials.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPair>

namespace studymoat::server::oauth {

namespace {

using Items = QList<QPair<QString, QString>>;

// Every value fully percent-encoded, so no character of it can end up read as a separator.
QByteArray encodedItems(const Items &items)
{
    QByteArray text;
    for (const auto &[name, value] : items) {
        if (!text.isEmpty())
            text += '&';
        text += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return text;
}

QJsonObject objectOf(const QByteArray &body)
{
    return QJsonDocument::fromJson(body).object();
}

} // namespace

QUrl redirectURI(const QUrl &publicURL, const ProviderConfig &provider)
{
    QString base = publicURL.toString(QUrl::FullyEncoded);
    while (base.endsWith(u'/'))
        base.chop(1);
    return QUrl(base + QStringLiteral("/api/auth/") + provider.name + QStringLiteral("/callback"), QUrl::StrictMode);
}

QString providerVerifier(const QByteArray &key, const QString &providerState)
{
    return QString::fromLatin1(credentials::hmacSha256(key, "provider verifier:" + providerState.toLatin1())
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QUrl authorizationURL(const ProviderConfig &provider, const QUrl &redirect, const QString &state, const QString &codeChallenge)
{
    Items items{{QStringLiteral("client_id"), provider.clientId},
                {QStringLiteral("redirect_uri"), redirect.toString(QUrl::FullyEncoded)},
                {QStringLiteral("response_type"), QStringLiteral("code")}};
    if (provider.name == u"google")
        items.append({QStringLiteral("scope"), QStringLiteral("openid email")});
    items.append({QStringLiteral("state"), state});
    items.append({QStringLiteral("code_challenge"), codeChallenge});
    items.append({QStringLiteral("code_challenge_method"), QStringLiteral("S256")});

    QUrl url = provider.authorizeURL;
    const QByteArray existing = url.query(QUrl::FullyEncoded).toLatin1();
    url.setQuery(QString::fromLatin1(existing.isEmpty() ? encodedItems(items) : existing + '&' + encodedItems(items)),
                 QUrl::StrictMode);
    return url;
}

QNetworkRequest tokenRequest(const ProviderConfig &provider)
{
    QNetworkRequest request(provider.tokenURL);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader(QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json"));
    return request;
}

QByteArray tokenRequestBody(const ProviderConfig &provider, const QString &code, const QUrl &redirect, const QString &codeVerifier)
{
    Items items{{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                {QStringLiteral("code"), code},
                {QStringLiteral("client_id"), provider.clientId},
                {QStringLiteral("client_secret"), provider.clientSecret},
                {QStringLiteral("code_verifier"), codeVerifier}};
    // Google checks that the code was issued for this very redirect; Yandex takes no such field.
    if (provider.name == u"google")
        items.append({QStringLiteral("redirect_uri"), redirect.toString(QUrl::FullyEncoded)});
    return encodedItems(items);
}

std::optional<QString> accessToken(const QByteArray &tokenReply)
{
    const QJsonValue token = objectOf(tokenReply).value(QLatin1StringView("access_token"));
    if (!token.isString() || token.toString().isEmpty())
        return std::nullopt;
    return token.toString();
}

QNetworkRequest userInfoRequest(const ProviderConfig &provider, const QString &accessToken)
{
    QNetworkRequest request(provider.userInfoURL);
    const QByteArray scheme = provider.name == u"yandex" ? QByteArrayLiteral("OAuth ") : QByteArrayLiteral("Bearer ");
    request.setRawHeader(QByteArrayLiteral("Authorization"), scheme + accessToken.toUtf8());
    request.setRawHeader(QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json"));
    return request;
}

std::optional<QString> emailAddress(const ProviderConfig &provider, const QByteArray &userInfoReply)
{
    const QJsonObject info = objectOf(userInfoReply);
    QJsonValue email;
    if (provider.name == u"yandex") {
        email = info.value(QLatin1StringView("default_email"));
    } else {
        // An address the provider has not verified could belong to someone else.
        if (info.value(QLatin1StringView("email_verified")) != QJsonValue(true))
            return std::nullopt;
        email = info.value(QLatin1StringView("email"));
    }
    const QString address = credentials::normalizedEmail(email.toString());
    if (!email.isString() || !credentials::isPlausibleEmail(address))
        return std::nullopt;
    return address;
}

QString appCallbackURL(const QString &code, const QString &provider, const QString &appState)
{
    return QStringLiteral("studymoat://auth?")
        + QString::fromLatin1(encodedItems({{QStringLiteral("code"), code},
                                            {QStringLiteral("provider"), provider},
                                            {QStringLiteral("state"), appState}}));
}

} // namespace studymoat::server::oauth
