#pragma once

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace studymoat {

class BackendClient;
class GuardController;
class SessionTokenStore;

// Opens a URL in the user's default browser. The shell passes QDesktopServices::openUrl; tests
// record the URL instead.
using BrowserOpener = std::function<void(const QUrl &)>;

// The operations of the sign-in screen, the sidebar's sign-out and the AI coach: they change the
// access mode and the coach output of the controller and talk to the backend. Each request runs in
// a task that resumes on the main thread and gives up quietly if the controller is gone by then.
class AccountFlows : public QObject
{
    Q_OBJECT

public:
    // How long a browser sign-in may take between its start and the callback that completes it.
    static constexpr qint64 signInStateLifetimeMilliseconds = 10 * 60 * 1000;
    static constexpr QLatin1StringView insecureStorageEvent{
        "Could not store the sign-in token securely; the next launch will need a new sign-in."};
    static constexpr QLatin1StringView notASuggestionMessage{
        "The reply is not a study suggestion: it needs a \"message\" text, a \"tasks\" list of texts and a "
        "\"cards\" list of objects with \"topic\", \"prompt\" and \"answer\" texts."};

    AccountFlows(GuardController &controller, BackendClient &backend, SessionTokenStore &tokens,
                 BrowserOpener openBrowser, QObject *parent = nullptr);

    // The e-mail field trimmed of white space at both ends and lower-cased.
    static QString normalizedEmail(const QString &text);
    // The first letter of every word in upper case, the others in lower case ("yandex" -> "Yandex").
    static QString capitalized(const QString &text);

    // Browser sign-ins started and not yet completed or expired.
    qsizetype pendingSignInStates() const { return m_signInStates.size(); }

public slots:
    void requestEmailCode();
    void verifyEmailCode();
    void openOAuth(const QString &provider);
    void continueAsGuest();
    void signOut();
    // `url` is the text exactly as it was opened: its host must be "auth" in this letter case.
    void handleAuthCallback(const QString &url);

    void generateAIPlanAndCards();
    void addLocalCoachPack();

private:
    QCoro::Task<> sendEmailCode(QString address);
    QCoro::Task<> sendVerification(QString address, QString code);
    QCoro::Task<> startBrowserSignIn(QString endpoint);
    QCoro::Task<> exchangeSignInCode(QString code, QString verifier);
    QCoro::Task<> revokeSession();
    QCoro::Task<> askCoach(QString topic);

    QString t(QStringView key) const;
    QString coachTopic() const;
    // 256 random bits as URL-safe text: a sign-in state, or a PKCE verifier.
    static QString randomText();
    // The PKCE verifier of the browser sign-in `state` answers, when it was started here; the state
    // cannot be used again.
    std::optional<QString> takeSignInState(const QString &state);
    void forgetExpiredSignInStates();
    void forgetStoredSignIn();

    GuardController &m_controller;
    BackendClient &m_backend;
    SessionTokenStore &m_tokens;
    BrowserOpener m_openBrowser;
    struct StartedSignIn
    {
        qint64 startedAt = 0; // on the monotonic clock
        QString verifier;     // proves at the exchange that this app started it
    };
    QHash<QString, StartedSignIn> m_signInStates;
};

} // namespace studymoat
