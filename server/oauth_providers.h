#pragma once

#include "server_config.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <optional>

// The parts of the browser sign-in that differ between providers, and the link back into the app.
namespace studymoat::server::oauth {

// Where the provider sends the browser back: the public URL with this server's callback path.
QUrl redirectURI(const QUrl &publicURL, const ProviderConfig &provider);

// The PKCE verifier of this server's own request to the provider, derived from the provider state
// with the server key, so nothing more needs storing and no one without the key can compute it.
QString providerVerifier(const QByteArray &key, const QString &providerState);

// The provider's sign-in page for this server's registration, asking for the e-mail address, with
// the S256 challenge of the verifier the token request will carry.
QUrl authorizationURL(const ProviderConfig &provider, const QUrl &redirect, const QString &state, const QString &codeChallenge);

// The form that trades the authorisation code for an access token.
QNetworkRequest tokenRequest(const ProviderConfig &provider);
QByteArray tokenRequestBody(const ProviderConfig &provider, const QString &code, const QUrl &redirect, const QString &codeVerifier);
std::optional<QString> accessToken(const QByteArray &tokenReply);

// The request for the account's details, and the verified e-mail address in the reply.
QNetworkRequest userInfoRequest(const ProviderConfig &provider, const QString &accessToken);
std::optional<QString> emailAddress(const ProviderConfig &provider, const QByteArray &userInfoReply);

// studymoat://auth with the one-time exchange code, the provider and the app's own state, every
// value percent-encoded.
QString appCallbackURL(const QString &code, const QString &provider, const QString &appState);

} // namespace studymoat::server::oauth
