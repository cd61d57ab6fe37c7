#include "account_flows.h"

#include "ai_coach_service.h"
#include "auth_callback.h"
#include "backend_client.h"
#include "guard_controller.h"
#include "localization.h"
#include "session_token_store.h"

#include <QPointer>
#include <QRandomGenerator>
#include <QSettings>
#include <QUrlQuery>

#include <array>

namespace studymoat {

namespace {

using AccessMode = GuardController::AccessMode;

// A status or note text followed by ": " and a failure's message.
QString withMessage(QStringView key, AppLanguage language, const QString &message)
{
    return L10n::t(key, language) + QStringLiteral(": ") + message;
}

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
{
    QPointer<GuardController> guarded(&m_controller);
    connect(&m_tokens, &SessionTokenStore::secureStorageFailed, this, [guarded] {
        if (guarded)
            guarded->addEvent(QString(insecureStorageEvent));
    });
}

QString AccountFlows::t(QStringView key) const
{
    return L10n::t(key, m_controller.language());
}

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
    const QString address = normalizedEmail(m_controller.authEmailText());
    if (!address.contains(u'@') || !address.contains(u'.')) {
        m_controller.setAuthStatusText(t(u"invalid_email"));
        return;
    }
    m_controller.setAuthStatusText(t(u"sending_code"));
    sendEmailCode(address);
}

QCoro::Task<> AccountFlows::sendEmailCode(QString address)
{
    QPointer<GuardController> controller(&m_controller);
    QJsonObject body;
    body.insert(latin1("email"), address);
    const BackendResult<QJsonObject> reply = co_await m_backend.postBackendJSON(latin1("/auth/email/start"), body);
    if (!controller)
        co_return;
    const QString text = reply.succeeded()
        ? L10n::t(u"code_sent", controller->language())
        : withMessage(u"backend_unavailable", controller->language(), reply.failure().message);
    controller->setAuthStatusText(text);
}

void AccountFlows::verifyEmailCode()
{
    const QString address = normalizedEmail(m_controller.authEmailText());
    const QString code = m_controller.authCodeText().trimmed();
    if (address.isEmpty() || code.isEmpty()) {
        m_controller.setAuthStatusText(t(u"enter_email_code"));
        return;
    }
    m_controller.setAuthStatusText(t(u"verifying_code"));
    sendVerification(address, code);
}

QCoro::Task<> AccountFlows::sendVerification(QString address, QString code)
{
    QPointer<GuardController> controller(&m_controller);
    QPointer<AccountFlows> self(this);
    QJsonObject body;
    body.insert(latin1("email"), address);
    body.insert(latin1("code"), code);
    const BackendResult<QJsonObject> reply = co_await m_backend.postBackendJSON(latin1("/auth/email/verify"), body);
    if (!controller || !self)
        co_return;
    if (!reply.succeeded()) {
        controller->setAuthStatusText(withMessage(u"auth_failed", controller->language(), reply.failure().message));
        co_return;
    }
    // Without a session text the sign-in still completes; the stored token stays as it was.
    const QJsonValue session = reply.value().value(QLatin1StringView("session"));
    if (session.isString())
        m_tokens.store(session.toString());
    controller->setSignedInEmail(address);
    controller->setAccessMode(AccessMode::account);
    controller->setAuthStatusText(L10n::t(u"signed_in", controller->language()));
    QSettings &preferences = controller->preferences();
    preferences.setValue(PreferenceKey::accessMode, GuardController::rawValue(AccessMode::account));
    preferences.setValue(PreferenceKey::signedInEmail, address);
}

// ---- Browser sign-in ------------------------------------------------------------------------

QString AccountFlows::newSignInState()
{
    // 256 random bits, URL-safe, so it goes into the start request's query as it stands.
    std::array<quint32, 8> words;
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    const QByteArray bytes(reinterpret_cast<const char *>(words.data()), qsizetype(sizeof(words)));
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

void AccountFlows::forgetExpiredSignInStates()
{
    const qint64 now = m_controller.clock().monotonicMilliseconds();
    m_signInStates.removeIf([now](QHash<QString, qint64>::iterator entry) {
        return now - entry.value() >= signInStateLifetimeMilliseconds;
    });
}

bool AccountFlows::takeSignInState(const QString &state)
{
    forgetExpiredSignInStates();
    return m_signInStates.remove(state);
}

void AccountFlows::openOAuth(const QString &provider)
{
    const QString endpoint = provider == u"yandex" ? QStringLiteral("/auth/yandex/start") : QStringLiteral("/auth/google/start");
    forgetExpiredSignInStates();
    const QString state = newSignInState();
    m_signInStates.insert(state, m_controller.clock().monotonicMilliseconds());
    m_controller.setAuthStatusText(t(u"opening_browser"));
    startBrowserSignIn(endpoint + QStringLiteral("?state=") + state);
}

QCoro::Task<> AccountFlows::startBrowserSignIn(QString endpoint)
{
    QPointer<GuardController> controller(&m_controller);
    QPointer<AccountFlows> self(this);
    const BackendResult<QJsonObject> reply = co_await m_backend.getBackendJSON(endpoint);
    if (!controller || !self)
        co_return;
    if (!reply.succeeded()) {
        controller->setAuthStatusText(withMessage(u"backend_unavailable", controller->language(), reply.failure().message));
        co_return;
    }
    // Only a web page is opened: the reply chooses what the system launches, so a file or another
    // application's scheme is refused.
    const QJsonValue urlValue = reply.value().value(QLatin1StringView("url"));
    const QUrl url(urlValue.toString(), QUrl::StrictMode);
    const bool usable = urlValue.isString() && url.isValid() && (url.scheme() == u"https" || url.scheme() == u"http")
        && !url.host().isEmpty();
    if (!usable) {
        controller->setAuthStatusText(L10n::t(u"auth_failed", controller->language()));
        co_return;
    }
    if (m_openBrowser)
        m_openBrowser(url);
}

void AccountFlows::handleAuthCallback(const QString &text)
{
    const std::optional<QUrlQuery> callback = authCallbackQuery(text);
    if (!callback) {
        m_controller.setAuthStatusText(t(u"auth_failed"));
        return;
    }
    const QUrlQuery &query = *callback;
    const std::optional<QString> session = firstQueryValue(query, QStringLiteral("session"));
    const std::optional<QString> state = firstQueryValue(query, QStringLiteral("state"));
    // Only a sign-in this app started in the browser may complete here, once; anything else could
    // sign the user in to someone else's account. A callback presenting a known state uses it up.
    const bool answersOwnSignIn = state && takeSignInState(*state);
    if (!session || session->isEmpty() || !answersOwnSignIn) {
        m_controller.setAuthStatusText(t(u"auth_failed"));
        return;
    }

    const std::optional<QString> email = firstQueryValue(query, QStringLiteral("email"));
    std::optional<QString> provider = firstQueryValue(query, QStringLiteral("provider"));
    if (provider && provider->isEmpty())
        provider.reset();

    m_tokens.store(*session);
    QSettings &preferences = m_controller.preferences();
    if (email && !email->isEmpty()) {
        m_controller.setSignedInEmail(*email);
        preferences.setValue(PreferenceKey::signedInEmail, *email);
    } else if (provider) {
        const QString name = capitalized(*provider);
        m_controller.setSignedInEmail(name);
        preferences.setValue(PreferenceKey::signedInEmail, name);
    }
    m_controller.setAccessMode(AccessMode::account);
    m_controller.setAuthStatusText(t(u"signed_in"));
    preferences.setValue(PreferenceKey::accessMode, GuardController::rawValue(AccessMode::account));
    m_controller.addEvent(QStringLiteral("Signed in with ") + (provider ? capitalized(*provider) : QStringLiteral("OAuth")) + u'.');
}

// ---- Guest and sign-out ---------------------------------------------------------------------

void AccountFlows::forgetStoredSignIn()
{
    QSettings &preferences = m_controller.preferences();
    preferences.remove(PreferenceKey::signedInEmail);
    m_tokens.remove();
}

void AccountFlows::continueAsGuest()
{
    m_controller.setAccessMode(AccessMode::guest);
    m_controller.setSignedInEmail(std::nullopt);
    m_controller.setAuthStatusText(t(u"guest_active"));
    m_controller.preferences().setValue(PreferenceKey::accessMode, GuardController::rawValue(AccessMode::guest));
    forgetStoredSignIn();
}

void AccountFlows::signOut()
{
    m_controller.setAccessMode(AccessMode::none);
    m_controller.setSignedInEmail(std::nullopt);
    m_controller.setAuthStatusText(t(u"auth_required_body"));
    m_controller.preferences().setValue(PreferenceKey::accessMode, GuardController::rawValue(AccessMode::none));
    forgetStoredSignIn();
}

// ---- AI coach -------------------------------------------------------------------------------

QString AccountFlows::coachTopic() const
{
    const QString prompt = m_controller.aiPromptText();
    return prompt.trimmed().isEmpty() ? m_controller.currentStudyTopicText() : prompt;
}

void AccountFlows::generateAIPlanAndCards()
{
    if (m_controller.isAICoachRunning())
        return;
    m_controller.setAICoachRunning(true);
    m_controller.setAiOutputText(t(u"ai_thinking"));
    askCoach(coachTopic());
}

QCoro::Task<> AccountFlows::askCoach(QString topic)
{
    if (m_controller.accessMode() != AccessMode::account) {
        m_controller.applyAISuggestion(AIStudySuggestion::fallback(topic, m_controller.language()), t(u"local_coach_source"));
        m_controller.setAICoachRunning(false);
        co_return;
    }

    QPointer<GuardController> controller(&m_controller);
    QJsonObject body;
    body.insert(latin1("topic"), topic);
    body.insert(latin1("language"), rawValue(m_controller.language()));
    body.insert(latin1("progress"), m_controller.progressSummaryText());
    const BackendResult<QJsonObject> reply = co_await m_backend.postBackendJSON(latin1("/ai/suggestions"), body);
    if (!controller)
        co_return;

    QString failure;
    if (reply.succeeded()) {
        const std::optional<AIStudySuggestion> suggestion = AIStudySuggestion::decode(reply.value());
        if (suggestion) {
            controller->applyAISuggestion(*suggestion, L10n::t(u"ai_source", controller->language()));
            controller->setAICoachRunning(false);
            co_return;
        }
        failure = QString(notASuggestionMessage);
    } else {
        failure = reply.failure().message;
    }

    // The student is never left empty-handed: the local pack stands in, with the cause below it.
    const AppLanguage language = controller->language();
    controller->applyAISuggestion(AIStudySuggestion::fallback(topic, language), L10n::t(u"local_coach_fallback_source", language));
    controller->setAiOutputText(controller->aiOutputText() + u'\n' + u'\n' + withMessage(u"api_note", language, failure));
    controller->setAICoachRunning(false);
}

void AccountFlows::addLocalCoachPack()
{
    m_controller.applyAISuggestion(AIStudySuggestion::fallback(coachTopic(), m_controller.language()), t(u"local_coach_source"));
}

} // namespace studymoat
