#include "account_flows.h"

#include "auth_callback.h"
#include "backend_client.h"
#include "guard_controller.h"
#include "localization.h"
#include "session_token_store.h"

#include <QCryptographicHash>
#include <QPointer>
#include <QRandomGenerator>
#include <QSettings>
#include <QUrlQuery>

#include <array>

namespace studymoat {

namespace {

using AccessMode = AccountFlows::AccessMode;

// For texts inside coroutine bodies, where g++ 12 rejects QStringLiteral and braced initialiser
// lists ("array used as initializer").
QString latin1(const char *text)
{
    return QString::fromLatin1(text);
}

} // namespace

AccountFlows::AccountFlows(GuardController &controller, BackendClient &backend, SessionTokenStore &tokens,
                           BrowserOpener openBrowser, QObject *parent)
    : QObject(parent)
    , m_controller(controller)
    , m_backend(backend)
    , m_tokens(tokens)
    , m_openBrowser(std::move(openBrowser))
    , m_coach(controller, backend, *this)
    , m_sync(controller, backend)
{
    QPointer<GuardController> guarded(&m_controller);
    connect(&m_tokens, &SessionTokenStore::secureStorageFailed, this, [guarded] {
        if (guarded)
            guarded->addEvent(QString(insecureStorageEvent));
    });

    const QSettings &preferences = controller.preferences();
    const QString access = preferences.value(PreferenceKey::accessMode).toString();
    m_accessMode = access == u"guest" ? AccessMode::guest : access == u"account" ? AccessMode::account : AccessMode::none;
    const QVariant email = preferences.value(PreferenceKey::signedInEmail);
    if (email.isValid() && !email.isNull())
        m_signedInEmail = email.toString();
    m_statusText = L10n::t(u"auth_required_body", controller.language());
    m_accountLine = accountLineText();
    connect(controller.settings(), &SettingsState::languageChanged, this, &AccountFlows::refreshAccountLine);
}

AccountFlows::~AccountFlows() = default;

void AccountFlows::enableSync()
{
    if (m_syncEnabled)
        return;
    m_syncEnabled = true;
    if (m_accessMode == AccessMode::account)
        signedInForSync();
}

void AccountFlows::signedInForSync()
{
    if (m_syncEnabled && m_signedInEmail && !m_signedInEmail->isEmpty())
        m_sync.signedIn(*m_signedInEmail);
}

QString AccountFlows::rawValue(AccessMode mode)
{
    switch (mode) {
    case AccessMode::none: return QStringLiteral("none");
    case AccessMode::guest: return QStringLiteral("guest");
    case AccessMode::account: return QStringLiteral("account");
    }
    return {};
}

QString AccountFlows::accountLineText() const
{
    if (m_signedInEmail && !m_signedInEmail->isEmpty())
        return *m_signedInEmail;
    return L10n::t(m_accessMode == AccessMode::guest ? u"account_line_guest" : u"account_line_none", m_controller.language());
}

void AccountFlows::refreshAccountLine()
{
    assignAndAnnounce(this, m_accountLine, accountLineText(), &AccountFlows::accountLineTextChanged);
}

void AccountFlows::setAccessMode(AccessMode mode)
{
    if (mode == m_accessMode)
        return;
    m_accessMode = mode;
    // Signing in, out or as a guest: what was counted so far is kept before anything else happens.
    m_controller.flushPendingWrites();
    emit accessModeChanged();
    refreshAccountLine();
}

void AccountFlows::setSignedInEmail(const std::optional<QString> &email)
{
    if (assignAndAnnounce(this, m_signedInEmail, email, &AccountFlows::signedInEmailChanged))
        refreshAccountLine();
}

void AccountFlows::setStatus(const QString &key, const std::optional<QString> &failure)
{
    const AppLanguage language = m_controller.language();
    assignAndAnnounce(this, m_statusText, failure ? L10n::withMessage(key, language, *failure) : L10n::t(key, language),
                      &AccountFlows::statusTextChanged);
}

void AccountFlows::setEmailText(const QString &text) { assignAndAnnounce(this, m_emailText, text, &AccountFlows::emailTextChanged); }
void AccountFlows::setCodeText(const QString &text) { assignAndAnnounce(this, m_codeText, text, &AccountFlows::codeTextChanged); }

QString AccountFlows::normalizedEmail(const QString &text)
{
    return text.trimmed().toLower();
}

QString AccountFlows::capitalized(const QString &text)
{
    QString result;
    result.reserve(text.size());
    bool atWordStart = true;
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype length = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2 : 1;
        const QString character = text.mid(i, length);
        if (character.front().isSpace()) {
            result += character;
            atWordStart = true;
        } else {
            result += atWordStart ? character.toUpper() : character.toLower();
            atWordStart = false;
        }
        i += length;
    }
    return result;
}

// ---- E-mail code ----------------------------------------------------------------------------

void AccountFlows::requestEmailCode()
{
    const QString address = normalizedEmail(m_emailText);
    if (!address.contains(u'@') || !address.contains(u'.')) {
        setStatus(latin1("invalid_email"));
        return;
    }
    setStatus(latin1("sending_code"));
    sendEmailCode(address);
}

QCoro::Task<> AccountFlows::sendEmailCode(QString address)
{
    QPointer<GuardController> controller(&m_controller);
    QPointer<AccountFlows> self(this);
    QJsonObject body;
    body.insert(latin1("email"), address);
    // The server writes the mail in the interface's language (one that does not know the field ignores it).
    body.insert(latin1("language"), studymoat::rawValue(m_controller.language()));
    const BackendResult<QJsonObject> reply = co_await m_backend.postBackendJSON(latin1("/auth/email/start"), body);
    if (!controller || !self)
        co_return;
    if (!reply.succeeded()) {
        setStatus(latin1("backend_unavailable"), reply.failure().message);
        co_return;
    }
    // A server from before request ids sends none, and takes a verification without one.
    const QJsonValue request = reply.value().value(QLatin1StringView("request"));
    if (request.isString())
        m_emailRequest = EmailRequest{address, request.toString()};
    else
        m_emailRequest.reset();
    setStatus(latin1("code_sent"));
}

void AccountFlows::verifyEmailCode()
{
    const QString address = normalizedEmail(m_emailText);
    const QString code = m_codeText.trimmed();
    if (address.isEmpty() || code.isEmpty()) {
        setStatus(latin1("enter_email_code"));
        return;
    }
    setStatus(latin1("verifying_code"));
    sendVerification(address, code);
}

QCoro::Task<> AccountFlows::sendVerification(QString address, QString code)
{
    QPointer<GuardController> controller(&m_controller);
    QPointer<AccountFlows> self(this);
    QJsonObject body;
    body.insert(latin1("email"), address);
    body.insert(latin1("code"), code);
    // The id of the code request for this address; an empty one when the code was asked for
    // elsewhere (for another address, before a restart), which the server refuses as it does a wrong
    // code. A server from before request ids ignores the field.
    body.insert(latin1("request"), m_emailRequest && m_emailRequest->address == address ? m_emailRequest->id : QString());
    const BackendResult<QJsonObject> reply = co_await m_backend.postBackendJSON(latin1("/auth/email/verify"), body);
    if (!controller || !self)
        co_return;
    if (!reply.succeeded()) {
        setStatus(latin1("auth_failed"), reply.failure().message);
        co_return;
    }
    m_emailRequest.reset();
    // Without a session text the sign-in still completes; the stored token stays as it was.
    const QJsonValue session = reply.value().value(QLatin1StringView("session"));
    if (session.isString())
        m_tokens.store(session.toString());
    setSignedInEmail(address);
    setAccessMode(AccessMode::account);
    setStatus(latin1("signed_in"));
    QSettings &preferences = m_controller.preferences();
    preferences.setValue(PreferenceKey::accessMode, rawValue(AccessMode::account));
    preferences.setValue(PreferenceKey::signedInEmail, address);
    signedInForSync();
}

// ---- Browser sign-in ------------------------------------------------------------------------

QString AccountFlows::randomText()
{
    // URL-safe, so it goes into the start request's query as it stands; 43 characters, as a PKCE
    // verifier must have at least.
    std::array<quint32, 8> words;
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    const QByteArray bytes(reinterpret_cast<const char *>(words.data()), qsizetype(sizeof(words)));
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

void AccountFlows::forgetExpiredSignInStates()
{
    const qint64 now = m_controller.clock().monotonicMilliseconds();
    m_signInStates.removeIf([now](QHash<QString, StartedSignIn>::iterator entry) {
        return now - entry.value().startedAt >= signInStateLifetimeMilliseconds;
    });
}

std::optional<QString> AccountFlows::takeSignInState(const QString &state)
{
    forgetExpiredSignInStates();
    const auto found = m_signInStates.constFind(state);
    if (found == m_signInStates.constEnd())
        return std::nullopt;
    const QString verifier = found->verifier;
    m_signInStates.erase(found);
    return verifier;
}

void AccountFlows::openOAuth(const QString &provider)
{
    const QString endpoint = provider == u"yandex" ? QStringLiteral("/auth/yandex/start") : QStringLiteral("/auth/google/start");
    forgetExpiredSignInStates();
    const QString state = randomText();
    const QString verifier = randomText();
    m_signInStates.insert(state, {m_controller.clock().monotonicMilliseconds(), verifier});
    // RFC 7636 S256: only the SHA-256 of the verifier leaves the app before the exchange.
    const QString challenge = QString::fromLatin1(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
                                                      .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    setStatus(latin1("opening_browser"));
    startBrowserSignIn(endpoint + QStringLiteral("?state=") + state + QStringLiteral("&code_challenge=") + challenge
                       + QStringLiteral("&code_challenge_method=S256"));
}

QCoro::Task<> AccountFlows::startBrowserSignIn(QString endpoint)
{
    QPointer<GuardController> controller(&m_controller);
    QPointer<AccountFlows> self(this);
    const BackendResult<QJsonObject> reply = co_await m_backend.getBackendJSON(endpoint);
    if (!controller || !self)
        co_return;
    if (!reply.succeeded()) {
        setStatus(latin1("backend_unavailable"), reply.failure().message);
        co_return;
    }
    // Only a web page is opened: the reply chooses what the system launches, so a file or another
    // application's scheme is refused.
    const QJsonValue urlValue = reply.value().value(QLatin1StringView("url"));
    const QUrl url(urlValue.toString(), QUrl::StrictMode);
    const bool usable = urlValue.isString() && url.isValid() && (url.scheme() == u"https" || url.scheme() == u"http")
        && !url.host().isEmpty();
    if (!usable) {
        setStatus(latin1("auth_failed"));
        co_return;
    }
    if (m_openBrowser)
        m_openBrowser(url);
}

void AccountFlows::handleAuthCallback(const QString &text)
{
    const std::optional<QUrlQuery> callback = authCallbackQuery(text);
    if (!callback) {
        setStatus(latin1("auth_failed"));
        return;
    }
    const QUrlQuery &query = *callback;
    const std::optional<QString> code = firstQueryValue(query, QStringLiteral("code"));
    const std::optional<QString> state = firstQueryValue(query, QStringLiteral("state"));
    // Only a sign-in this app started in the browser may complete here, once; anything else could
    // sign the user in to someone else's account. A callback presenting a known state uses it up.
    const std::optional<QString> verifier = state ? takeSignInState(*state) : std::nullopt;
    if (!code || code->isEmpty() || !verifier) {
        setStatus(latin1("auth_failed"));
        return;
    }
    // The link carries a one-time code; the session comes only to the program holding the verifier.
    setStatus(latin1("verifying_code"));
    exchangeSignInCode(*code, *verifier);
}

QCoro::Task<> AccountFlows::exchangeSignInCode(QString code, QString verifier)
{
    QPointer<GuardController> controller(&m_controller);
    QPointer<AccountFlows> self(this);
    QJsonObject body;
    body.insert(latin1("code"), code);
    body.insert(latin1("code_verifier"), verifier);
    const BackendResult<QJsonObject> reply = co_await m_backend.postBackendJSON(latin1("/auth/exchange"), body, QString());
    if (!controller || !self)
        co_return;
    const QJsonValue session = reply.succeeded() ? reply.value().value(QLatin1StringView("session")) : QJsonValue();
    if (!session.isString() || session.toString().isEmpty()) {
        setStatus(latin1("auth_failed"),
                                  reply.succeeded() ? std::nullopt : std::optional<QString>(reply.failure().message));
        co_return;
    }
    const QString email = reply.value().value(QLatin1StringView("email")).toString();
    const QString providerText = reply.value().value(QLatin1StringView("provider")).toString();
    const std::optional<QString> provider = providerText.isEmpty() ? std::nullopt : std::optional<QString>(providerText);

    m_tokens.store(session.toString());
    QSettings &preferences = m_controller.preferences();
    if (!email.isEmpty()) {
        setSignedInEmail(email);
        preferences.setValue(PreferenceKey::signedInEmail, email);
    } else if (provider) {
        const QString name = capitalized(*provider);
        setSignedInEmail(name);
        preferences.setValue(PreferenceKey::signedInEmail, name);
    }
    setAccessMode(AccessMode::account);
    setStatus(latin1("signed_in"));
    preferences.setValue(PreferenceKey::accessMode, rawValue(AccessMode::account));
    m_controller.addEvent(latin1("Signed in with ") + (provider ? capitalized(*provider) : latin1("OAuth")) + u'.');
    signedInForSync();
}

// ---- Guest and sign-out ---------------------------------------------------------------------

void AccountFlows::forgetStoredSignIn()
{
    QSettings &preferences = m_controller.preferences();
    preferences.remove(PreferenceKey::signedInEmail);
    revokeSession();
}

QCoro::Task<> AccountFlows::revokeSession()
{
    // Forgotten here at once; the server is told afterwards, and nothing waits for its answer.
    QPointer<AccountFlows> self(this);
    const std::optional<QString> token = co_await m_tokens.take();
    if (!self || !token || token->isEmpty())
        co_return;
    co_await m_backend.postBackendJSON(latin1("/auth/signout"), QJsonObject(), *token);
}

void AccountFlows::continueAsGuest()
{
    // Leaving an account for Guest during a commitment waits for its end; from the sign-in screen
    // Guest is the way in.
    if (m_accessMode == AccessMode::account && refusedByCommitment(QStringLiteral("Switching to Guest")))
        return;
    if (m_accessMode == AccessMode::account)
        m_sync.signedOut(true);
    setAccessMode(AccessMode::guest);
    setSignedInEmail(std::nullopt);
    setStatus(latin1("guest_active"));
    m_controller.preferences().setValue(PreferenceKey::accessMode, rawValue(AccessMode::guest));
    forgetStoredSignIn();
}

bool AccountFlows::refusedByCommitment(const QString &what)
{
    CommitmentState &commitment = *m_controller.commitment();
    if (!commitment.refuses(what))
        return false;
    assignAndAnnounce(this, m_statusText, commitment.refusalText(), &AccountFlows::statusTextChanged);
    return true;
}

void AccountFlows::signOut()
{
    signOutKeeping(true);
}

void AccountFlows::signOutKeeping(bool keepLocalCopy)
{
    if (refusedByCommitment(QStringLiteral("Sign out")))
        return;
    m_sync.signedOut(keepLocalCopy);
    setAccessMode(AccessMode::none);
    setSignedInEmail(std::nullopt);
    setStatus(latin1("auth_required_body"));
    m_controller.preferences().setValue(PreferenceKey::accessMode, rawValue(AccessMode::none));
    forgetStoredSignIn();
}

} // namespace studymoat
