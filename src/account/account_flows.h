#pragma once

#include "coach_flow.h"
#include "sync_flow.h"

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

// The sign-in screen and the sidebar's account card: how the app is used (signed in, as a guest, or
// not yet chosen), who is signed in, the form and what the last step said. The requests run in
// tasks that resume on the main thread and give up quietly if the flows are gone by then. The AI
// coach is a part of its own.
class AccountFlows : public QObject
{
    Q_OBJECT
    Q_PROPERTY(AccessMode accessMode READ accessMode NOTIFY accessModeChanged)
    Q_PROPERTY(QString signedInEmail READ signedInEmailText NOTIFY signedInEmailChanged)
    // The sign-in screen's status line.
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)
    Q_PROPERTY(QString emailText READ emailText WRITE setEmailText NOTIFY emailTextChanged)
    Q_PROPERTY(QString codeText READ codeText WRITE setCodeText NOTIFY codeTextChanged)
    // Who the sidebar says is signed in: the address, "Guest" or "-".
    Q_PROPERTY(QString accountLineText READ accountLineText NOTIFY accountLineTextChanged)
    Q_PROPERTY(studymoat::CoachFlow *coach READ coach CONSTANT)
    Q_PROPERTY(studymoat::SyncFlow *sync READ sync CONSTANT)

public:
    enum class AccessMode { none, guest, account };
    Q_ENUM(AccessMode)

    // How long a browser sign-in may take between its start and the callback that completes it.
    static constexpr qint64 signInStateLifetimeMilliseconds = 10 * 60 * 1000;
    static constexpr QLatin1StringView insecureStorageEvent{
        "Could not store the sign-in token securely; the next launch will need a new sign-in."};

    AccountFlows(GuardController &controller, BackendClient &backend, SessionTokenStore &tokens,
                 BrowserOpener openBrowser, QObject *parent = nullptr);
    ~AccountFlows() override;

    static QString rawValue(AccessMode mode);
    // The e-mail field trimmed of white space at both ends and lower-cased.
    static QString normalizedEmail(const QString &text);
    // The first letter of every word in upper case, the others in lower case ("yandex" -> "Yandex").
    static QString capitalized(const QString &text);

    AccessMode accessMode() const { return m_accessMode; }
    const std::optional<QString> &signedInEmail() const { return m_signedInEmail; }
    QString signedInEmailText() const { return m_signedInEmail.value_or(QString()); }
    QString statusText() const { return m_statusText; }
    QString emailText() const { return m_emailText; }
    QString codeText() const { return m_codeText; }
    QString accountLineText() const;
    CoachFlow *coach() { return &m_coach; }
    SyncFlow *sync() { return &m_sync; }
    // Records sync with the account from now on (the shell turns it on; so do the sync tests), at
    // once when signed in already.
    void enableSync();
    void setEmailText(const QString &text);
    void setCodeText(const QString &text);

    // Browser sign-ins started and not yet completed or expired.
    qsizetype pendingSignInStates() const { return m_signInStates.size(); }

    // Sets how the app is used without a round trip (the shell's tests, the views' tests).
    void setAccessMode(AccessMode mode);

public slots:
    void requestEmailCode();
    void verifyEmailCode();
    void openOAuth(const QString &provider);
    void continueAsGuest();
    void signOut();
    // Signing out, keeping the records on this computer or removing them.
    void signOutKeeping(bool keepLocalCopy);
    // `url` is the text exactly as it was opened: its host must be "auth" in this letter case.
    void handleAuthCallback(const QString &url);

signals:
    void accessModeChanged();
    void signedInEmailChanged();
    void statusTextChanged();
    void emailTextChanged();
    void codeTextChanged();
    void accountLineTextChanged();

private:
    // The commitment refuses `what` (it says so in the status too): true when it did.
    bool refusedByCommitment(const QString &what);
    QCoro::Task<> sendEmailCode(QString address);
    QCoro::Task<> sendVerification(QString address, QString code);
    QCoro::Task<> startBrowserSignIn(QString endpoint);
    QCoro::Task<> exchangeSignInCode(QString code, QString verifier);
    QCoro::Task<> revokeSession();

    void setSignedInEmail(const std::optional<QString> &email);
    // The status line: the text of `key` in the current language, followed by ": " and `failure`
    // when there is one. It keeps that language until the next sign-in step sets it.
    void setStatus(const QString &key, const std::optional<QString> &failure = std::nullopt);
    // Announces the account line when what it is made of changed.
    void refreshAccountLine();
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
    AccessMode m_accessMode = AccessMode::none;
    std::optional<QString> m_signedInEmail;
    QString m_statusText;
    QString m_emailText;
    QString m_codeText;
    QString m_accountLine;
    struct StartedSignIn
    {
        qint64 startedAt = 0; // on the monotonic clock
        QString verifier;     // proves at the exchange that this app started it
    };
    QHash<QString, StartedSignIn> m_signInStates;
    // The id the server gave the last code request: only this app holds it, and the code works
    // only together with it.
    struct EmailRequest
    {
        QString address;
        QString id;
    };
    std::optional<EmailRequest> m_emailRequest;
    CoachFlow m_coach;
    SyncFlow m_sync;
    bool m_syncEnabled = false;
    // Tells the sync part who is signed in now.
    void signedInForSync();
};

} // namespace studymoat
