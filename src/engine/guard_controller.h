#pragma once

#include "activity_history.h"
#include "ai_coach_service.h"
#include "clock.h"
#include "flush_scheduler.h"
#include "guard_config.h"
#include "localization.h"
#include "notices.h"
#include "record_file.h"
#include "study_card.h"
#include "study_task.h"
#include "system_interfaces.h"
#include "user_progress.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QUuid>

#include <future>
#include <optional>

class QSettings;

namespace studymoat {

// The study cards as read from their file: nothing when there is no file or it does not decode, and
// whether a file is there that cannot be used (its first replacement keeps it aside).
struct StoredStudyCards
{
    std::optional<QList<StudyCard>> cards;
    bool unreadable = false;
};

// What the controller needs from the world outside it. The pointers are not owned and must outlive
// the controller; the shell passes the real services, tests pass fakes of what the operating
// system owns and a test clock.
struct GuardServices
{
    Clock *clock = nullptr;
    RunningApplications *applications = nullptr;
    IdleSource *idle = nullptr;
    BrowserInspector *browsers = nullptr;
    QSettings *preferences = nullptr;
    QString storageFolder;
    bool startTimer = true; // tests drive tick() themselves
    // The study cards of storageFolder, read ahead (GuardController::readStudyCardsAhead); the
    // controller reads them itself when this is not given.
    std::shared_future<StoredStudyCards> studyCardsReadAhead;
};

// Minute values from the settings become seconds only through this: an edited file may hold any
// number, so it is bounded as the settings editor bounds it at the top (0 stays 0) and the seconds
// arithmetic cannot overflow.
inline constexpr qint64 longestStoredMinutes = 240;
qint64 boundedMinutesToSeconds(qint64 minutes);

// The keys of the per-user preferences store; nothing else is stored there.
namespace PreferenceKey {
inline constexpr QLatin1StringView language("language");
inline constexpr QLatin1StringView proModeEnabled("proModeEnabled");
inline constexpr QLatin1StringView accessMode("accessMode");
inline constexpr QLatin1StringView signedInEmail("signedInEmail");
inline constexpr QLatin1StringView serverSessionToken("serverSessionToken"); // legacy; never written
inline constexpr QLatin1StringView backendBaseURL("backendBaseURL");
inline constexpr QLatin1StringView studySecondsPrefix("studySeconds-");
inline constexpr QLatin1StringView completedSessionsPrefix("completedSessions-");
} // namespace PreferenceKey

// The integer under `prefix` + `dayKey` in the preferences, 0 when there is none.
qint64 storedDayValue(const QSettings &preferences, QLatin1StringView prefix, const QString &dayKey);

// How a card is labelled in the quiz and the card list: its topic, or "no topic" in `language`;
// and its answer counters, the same in both languages.
QString cardTopicLabel(const StudyCard &card, AppLanguage language);
QString cardCountersText(const StudyCard &card);

// The one object that owns all live state of the guard: modes, the one-second tick, enforcement,
// progress and every text the views show.
class GuardController : public QObject
{
    Q_OBJECT

    Q_PROPERTY(Mode mode READ mode NOTIFY modeChanged)
    Q_PROPERTY(qint64 studyRemaining READ studyRemaining NOTIFY studyRemainingChanged)
    Q_PROPERTY(qint64 breakRemaining READ breakRemaining NOTIFY breakRemainingChanged)
    Q_PROPERTY(qint64 todayStudySeconds READ todayStudySeconds NOTIFY todayStudySecondsChanged)
    Q_PROPERTY(qint64 completedSessions READ completedSessions NOTIFY completedSessionsChanged)
    Q_PROPERTY(QString activeAppName READ activeAppName NOTIFY activeAppNameChanged)
    Q_PROPERTY(qint64 idleSeconds READ idleSeconds NOTIFY idleSecondsChanged)
    // What keeps the desktop from naming the frontmost application, or empty.
    Q_PROPERTY(QString desktopNotice READ desktopNotice NOTIFY desktopNoticeChanged)
    Q_PROPERTY(QStringList blockedRunningAppNames READ blockedRunningAppNames NOTIFY blockedRunningAppNamesChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(QStringList recentEvents READ recentEvents NOTIFY recentEventsChanged)
    Q_PROPERTY(int studyTaskCount READ studyTaskCount NOTIFY studyTasksChanged)
    Q_PROPERTY(int studyCardCount READ studyCardCount NOTIFY studyCardsChanged)
    Q_PROPERTY(studymoat::StudyCard activeStudyCard READ activeStudyCardValue NOTIFY activeStudyCardChanged)
    Q_PROPERTY(bool hasActiveStudyCard READ hasActiveStudyCard NOTIFY activeStudyCardChanged)
    Q_PROPERTY(studymoat::UserProgress userProgress READ userProgress NOTIFY userProgressChanged)
    Q_PROPERTY(qint64 currentSessionCardProofCount READ currentSessionCardProofCount NOTIFY currentSessionCardProofCountChanged)
    Q_PROPERTY(QString quizFeedback READ quizFeedback NOTIFY quizFeedbackChanged)
    Q_PROPERTY(QString quizRevealedAnswer READ quizRevealedAnswerText NOTIFY quizRevealedAnswerChanged)
    Q_PROPERTY(bool hasQuizRevealedAnswer READ hasQuizRevealedAnswer NOTIFY quizRevealedAnswerChanged)
    Q_PROPERTY(QString aiOutputText READ aiOutputText NOTIFY aiOutputTextChanged)
    Q_PROPERTY(bool isAICoachRunning READ isAICoachRunning NOTIFY isAICoachRunningChanged)
    Q_PROPERTY(QString newStudyTaskText READ newStudyTaskText WRITE setNewStudyTaskText NOTIFY newStudyTaskTextChanged)
    Q_PROPERTY(QString currentStudyTopicText READ currentStudyTopicText WRITE setCurrentStudyTopicText NOTIFY currentStudyTopicTextChanged)
    Q_PROPERTY(QString newCardTopicText READ newCardTopicText WRITE setNewCardTopicText NOTIFY newCardTopicTextChanged)
    Q_PROPERTY(QString newCardPromptText READ newCardPromptText WRITE setNewCardPromptText NOTIFY newCardPromptTextChanged)
    Q_PROPERTY(QString newCardAnswerText READ newCardAnswerText WRITE setNewCardAnswerText NOTIFY newCardAnswerTextChanged)
    Q_PROPERTY(QString quizAnswerText READ quizAnswerText WRITE setQuizAnswerText NOTIFY quizAnswerTextChanged)
    Q_PROPERTY(QString aiPromptText READ aiPromptText WRITE setAiPromptText NOTIFY aiPromptTextChanged)
    Q_PROPERTY(QString studyMinutesText READ studyMinutesText WRITE setStudyMinutesText NOTIFY studyMinutesTextChanged)
    Q_PROPERTY(QString breakMinutesText READ breakMinutesText WRITE setBreakMinutesText NOTIFY breakMinutesTextChanged)
    Q_PROPERTY(QString maxIdleSecondsText READ maxIdleSecondsText WRITE setMaxIdleSecondsText NOTIFY maxIdleSecondsTextChanged)
    Q_PROPERTY(QString requiredProofsText READ requiredProofsText WRITE setRequiredProofsText NOTIFY requiredProofsTextChanged)
    Q_PROPERTY(QString blockedAppsText READ blockedAppsText WRITE setBlockedAppsText NOTIFY blockedAppsTextChanged)
    Q_PROPERTY(QString blockedDomainsText READ blockedDomainsText WRITE setBlockedDomainsText NOTIFY blockedDomainsTextChanged)
    Q_PROPERTY(QString allowedStudyDomainsText READ allowedStudyDomainsText WRITE setAllowedStudyDomainsText NOTIFY allowedStudyDomainsTextChanged)
    Q_PROPERTY(QString allowedStudyAppsText READ allowedStudyAppsText WRITE setAllowedStudyAppsText NOTIFY allowedStudyAppsTextChanged)
    Q_PROPERTY(studymoat::AppLanguage language READ language NOTIFY languageChanged)
    Q_PROPERTY(bool proModeEnabled READ proModeEnabled NOTIFY proModeEnabledChanged)
    Q_PROPERTY(AccessMode accessMode READ accessMode NOTIFY accessModeChanged)
    Q_PROPERTY(QString signedInEmail READ signedInEmailText NOTIFY signedInEmailChanged)
    Q_PROPERTY(QString authStatusText READ authStatusText NOTIFY authStatusTextChanged)
    Q_PROPERTY(QString authEmailText READ authEmailText WRITE setAuthEmailText NOTIFY authEmailTextChanged)
    Q_PROPERTY(QString authCodeText READ authCodeText WRITE setAuthCodeText NOTIFY authCodeTextChanged)

    // Derived values: computed on every read; each announces a change only when its value changed.
    Q_PROPERTY(bool isBlockingActive READ isBlockingActive NOTIFY modeChanged)
    Q_PROPERTY(bool canStartStudy READ canStartStudy NOTIFY canStartStudyChanged)
    Q_PROPERTY(QString primaryTimerTitle READ primaryTimerTitle NOTIFY primaryTimerTitleChanged)
    Q_PROPERTY(QString primaryTimerText READ primaryTimerText NOTIFY primaryTimerTextChanged)
    Q_PROPERTY(double sessionProgress READ sessionProgress NOTIFY sessionProgressChanged)
    Q_PROPERTY(QString focusSubtitle READ focusSubtitle NOTIFY focusSubtitleChanged)
    Q_PROPERTY(QString startReadinessText READ startReadinessText NOTIFY startReadinessTextChanged)
    Q_PROPERTY(QString studyStartMessage READ studyStartMessage NOTIFY studyStartMessageChanged)
    Q_PROPERTY(QString proofPolicyText READ proofPolicyText NOTIFY proofPolicyTextChanged)
    Q_PROPERTY(QString proofProgressText READ proofProgressText NOTIFY proofProgressTextChanged)
    Q_PROPERTY(QString blockedAppSummaryText READ blockedAppSummaryText NOTIFY blockedAppSummaryTextChanged)
    Q_PROPERTY(QString activeTopicDisplay READ activeTopicDisplay NOTIFY activeTopicDisplayChanged)
    Q_PROPERTY(QString levelText READ levelText NOTIFY levelTextChanged)
    Q_PROPERTY(QString xpText READ xpText NOTIFY xpTextChanged)
    Q_PROPERTY(QString streakText READ streakText NOTIFY streakTextChanged)
    Q_PROPERTY(QString characterTitleText READ characterTitleText NOTIFY characterTitleTextChanged)
    Q_PROPERTY(QString progressSummaryText READ progressSummaryText NOTIFY progressSummaryTextChanged)
    Q_PROPERTY(qint64 topicCardCount READ topicCardCount NOTIFY topicCardCountChanged)
    Q_PROPERTY(bool startReadinessIsWarning READ startReadinessIsWarning NOTIFY startReadinessIsWarningChanged)
    Q_PROPERTY(qint64 requiredProofsToUnlock READ requiredProofsToUnlock NOTIFY requiredProofsToUnlockChanged)
    Q_PROPERTY(QString cardProofDescription READ cardProofDescription NOTIFY cardProofDescriptionChanged)
    Q_PROPERTY(QString cardBankSubtitle READ cardBankSubtitle NOTIFY cardBankSubtitleChanged)
    Q_PROPERTY(QString accountLineText READ accountLineText NOTIFY accountLineTextChanged)
    Q_PROPERTY(QString modeDisplayName READ modeDisplayName NOTIFY modeDisplayNameChanged)
    Q_PROPERTY(double levelProgress READ levelProgress NOTIFY levelProgressChanged)
    Q_PROPERTY(QString totalFocusText READ totalFocusText NOTIFY totalFocusTextChanged)
    Q_PROPERTY(QString todayStudyText READ todayStudyText NOTIFY todayStudyTextChanged)
    Q_PROPERTY(QString activeCardTopicText READ activeCardTopicText NOTIFY activeCardTopicTextChanged)
    Q_PROPERTY(QString activeCardCountersText READ activeCardCountersText NOTIFY activeCardCountersTextChanged)
    Q_PROPERTY(QString idleText READ idleText NOTIFY idleTextChanged)
    // Running browsers by name, split by whether their tabs can be reached.
    Q_PROPERTY(QStringList connectedBrowserNames READ connectedBrowserNames NOTIFY browserConnectionsChanged)
    Q_PROPERTY(QStringList unconnectedBrowserNames READ unconnectedBrowserNames NOTIFY browserConnectionsChanged)
    Q_PROPERTY(QString browserConnectionText READ browserConnectionText NOTIFY browserConnectionTextChanged)
    Q_PROPERTY(int completedStudyTaskCount READ completedStudyTaskCount NOTIFY completedStudyTaskCountChanged)

    // The lasting activity history and the notices of trouble with the stored files.
    Q_PROPERTY(studymoat::ActivityHistoryModel *activityHistory READ activityHistory CONSTANT)
    Q_PROPERTY(studymoat::Notices *notices READ notices CONSTANT)

public:
    enum class Mode { ready, locked, studying, breakTime };
    Q_ENUM(Mode)
    enum class AccessMode { none, guest, account };
    Q_ENUM(AccessMode)

    static constexpr int maxRecentEvents = 8;
    static constexpr qint64 shortestPeriodSeconds = 60;
    static constexpr qint64 secondsPerFocusAward = 60;

    explicit GuardController(const GuardServices &services, QObject *parent = nullptr);
    ~GuardController() override;

    // Where the records live: "Studymoat" in the user's application-data folder.
    static QString defaultStorageFolder();
    // Reads and decodes the study cards of that folder on a thread of their own, for a controller
    // made over the same folder later in the start: the bank can be the largest record, and the
    // start has other work meanwhile. Nothing is read ahead when no thread can be started.
    static std::shared_future<StoredStudyCards> readStudyCardsAhead(const QString &storageFolder);
    QString configURL() const { return m_configFile.path(); }
    QString studyTasksURL() const;
    QString studyCardsURL() const;
    QString progressURL() const { return m_progressFile.path(); }
    static QString rawValue(Mode mode);
    static QString rawValue(AccessMode mode);

    // Observable state.
    Mode mode() const { return m_mode; }
    qint64 studyRemaining() const { return m_studyRemaining; }
    qint64 breakRemaining() const { return m_breakRemaining; }
    qint64 todayStudySeconds() const { return m_todayStudySeconds; }
    qint64 completedSessions() const { return m_completedSessions; }
    QString activeAppName() const { return m_activeAppName; }
    qint64 idleSeconds() const { return m_idleSeconds; }
    QString desktopNotice() const { return m_desktopNotice; }
    QStringList blockedRunningAppNames() const { return m_blockedRunningAppNames; }
    QStringList connectedBrowserNames() const { return m_connectedBrowserNames; }
    QStringList unconnectedBrowserNames() const { return m_unconnectedBrowserNames; }
    QString statusMessage() const { return m_statusMessage; }
    QStringList recentEvents() const { return m_recentEvents; }
    const QList<StudyTask> &studyTasks() const { return m_studyTasks; }
    int studyTaskCount() const { return int(m_studyTasks.size()); }
    const StudyCardBank &studyCards() const { return m_studyCards; }
    int studyCardCount() const { return int(m_studyCards.size()); }
    const std::optional<StudyCard> &activeStudyCard() const { return m_activeStudyCard; }
    StudyCard activeStudyCardValue() const { return m_activeStudyCard.value_or(StudyCard()); }
    bool hasActiveStudyCard() const { return m_activeStudyCard.has_value(); }
    const UserProgress &userProgress() const { return m_userProgress; }
    qint64 currentSessionCardProofCount() const { return m_currentSessionCardProofCount; }
    QString quizFeedback() const { return m_quizFeedback; }
    const std::optional<QString> &quizRevealedAnswer() const { return m_quizRevealedAnswer; }
    QString quizRevealedAnswerText() const { return m_quizRevealedAnswer.value_or(QString()); }
    bool hasQuizRevealedAnswer() const { return m_quizRevealedAnswer.has_value(); }
    QString aiOutputText() const { return m_aiOutputText; }
    bool isAICoachRunning() const { return m_isAICoachRunning; }
    QString newStudyTaskText() const { return m_newStudyTaskText; }
    QString currentStudyTopicText() const { return m_currentStudyTopicText; }
    QString newCardTopicText() const { return m_newCardTopicText; }
    QString newCardPromptText() const { return m_newCardPromptText; }
    QString newCardAnswerText() const { return m_newCardAnswerText; }
    QString quizAnswerText() const { return m_quizAnswerText; }
    QString aiPromptText() const { return m_aiPromptText; }
    QString studyMinutesText() const { return m_studyMinutesText; }
    QString breakMinutesText() const { return m_breakMinutesText; }
    QString maxIdleSecondsText() const { return m_maxIdleSecondsText; }
    QString requiredProofsText() const { return m_requiredProofsText; }
    QString blockedAppsText() const { return m_blockedAppsText; }
    QString blockedDomainsText() const { return m_blockedDomainsText; }
    QString allowedStudyDomainsText() const { return m_allowedStudyDomainsText; }
    QString allowedStudyAppsText() const { return m_allowedStudyAppsText; }
    AppLanguage language() const { return m_language; }
    bool proModeEnabled() const { return m_proModeEnabled; }
    AccessMode accessMode() const { return m_accessMode; }
    const std::optional<QString> &signedInEmail() const { return m_signedInEmail; }
    QString signedInEmailText() const { return m_signedInEmail.value_or(QString()); }
    QString authStatusText() const { return m_authStatusText; }
    QString authEmailText() const { return m_authEmailText; }
    QString authCodeText() const { return m_authCodeText; }

    // Form fields bound two-way by the views.
    void setNewStudyTaskText(const QString &text);
    void setCurrentStudyTopicText(const QString &text);
    void setNewCardTopicText(const QString &text);
    void setNewCardPromptText(const QString &text);
    void setNewCardAnswerText(const QString &text);
    void setQuizAnswerText(const QString &text);
    void setAiPromptText(const QString &text);
    void setStudyMinutesText(const QString &text);
    void setBreakMinutesText(const QString &text);
    void setMaxIdleSecondsText(const QString &text);
    void setRequiredProofsText(const QString &text);
    void setBlockedAppsText(const QString &text);
    void setBlockedDomainsText(const QString &text);
    void setAllowedStudyDomainsText(const QString &text);
    void setAllowedStudyAppsText(const QString &text);
    void setAuthEmailText(const QString &text);
    void setAuthCodeText(const QString &text);

    // Internal state, readable for the shell and for tests.
    const GuardConfig &config() const { return m_config; }
    const QString &currentDayKey() const { return m_currentDayKey; }
    const std::optional<QUuid> &currentSessionID() const { return m_currentSessionID; }
    const QSet<QUuid> &currentSessionProofCardIDs() const { return m_currentSessionProofCardIDs; }
    qint64 focusSecondsSinceXPAward() const { return m_focusSecondsSinceXPAward; }
    qint64 browserTick() const { return m_browserTick; }
    ActivityHistoryModel *activityHistory() { return &m_activityHistory; }
    Notices *notices() { return &m_notices; }

    bool isBlockingActive() const { return m_mode == Mode::studying || m_mode == Mode::locked; }
    bool canStartStudy() const;

    // Display texts in the interface language.
    QString primaryTimerTitle() const;
    QString primaryTimerText() const;
    double sessionProgress() const;
    QString focusSubtitle() const;
    QString startReadinessText() const;
    QString studyStartMessage() const;
    QString proofPolicyText() const;
    QString proofProgressText() const;
    QString blockedAppSummaryText() const;
    QString activeTopicDisplay() const;
    QString levelText() const;
    QString xpText() const;
    QString streakText() const;
    QString characterTitleText() const;
    QString progressSummaryText() const;
    qint64 topicCardCount() const { return matchingCardCount(); }
    // Too few cards of the current topic for the required proofs: the readiness line is a warning.
    bool startReadinessIsWarning() const;
    qint64 requiredProofsToUnlock() const { return m_config.requiredProofsToUnlock; }
    QString cardProofDescription() const;
    QString cardBankSubtitle() const;
    QString accountLineText() const;
    QString modeDisplayName() const;
    // How far the XP bar is filled within the current level, 0 to 1.
    double levelProgress() const;
    QString totalFocusText() const;
    QString todayStudyText() const;
    QString activeCardTopicText() const;
    QString activeCardCountersText() const;
    QString idleText() const;
    QString browserConnectionText() const;
    int completedStudyTaskCount() const;

    // A number draft of the settings editor read as an integer, or `current` when it is not one.
    static qint64 parseNumberDraft(const QString &draft, qint64 current);

    // The day key of an instant: its local calendar date written "yyyy-MM-dd".
    static QString dayKey(const QDateTime &instant);
    // The locale's long time format without its time-zone field (14:05:09, 2:05:09 PM).
    static QString mediumTimeFormat(const QLocale &locale);
    // The event of an XP award; the once-a-minute one has `focusMinuteReason()`.
    static QString xpEventText(qint64 amount, const QString &reason);
    static QString focusMinuteReason() { return QStringLiteral("Focused for one minute."); }

public slots:
    void startStudy();
    void lockNow();
    void stopGuard();
    void unlockManualBreak(qint64 minutes);

    // Settings editing. saveSettings answers why the settings could not be written, empty once saved.
    QString saveSettings();
    void resetDefaultSettings();
    void mergeDefaultBlocklists();
    void setProModeEnabled(bool enabled);
    void setLanguage(studymoat::AppLanguage language);

    // One engine step; the timer calls it once a second.
    void tick();

public:
    void addEvent(const QString &text);
    void syncDraftsFromConfig();

    // Whether a window shows the controller's state. While none does, what changes every second (the
    // countdowns, today's and the total study time, the idle time and every derived text) is not
    // announced; the values stay current for anyone who reads them, and one announcement of each
    // comes when a window shows again, so a hidden window re-lays-out nothing. The mode, the events
    // and everything else are announced as always.
    void setViewShown(bool shown);
    bool isViewShown() const { return m_viewShown; }

    // Sign-in state and coach output, written by the account flows.
    void setAccessMode(AccessMode mode);
    void setSignedInEmail(const std::optional<QString> &email);
    // The sign-in screen's status line: the text of `key` in the current language, followed by ": "
    // and `failure` when there is one. It keeps that language until the next sign-in step sets it.
    void setAuthStatus(const QString &key, const std::optional<QString> &failure = std::nullopt);
    void setAICoachRunning(bool running);
    void setAiOutputText(const QString &text);
    QSettings &preferences() const { return *m_services.preferences; }
    const Clock &clock() const { return *m_services.clock; }

    using Durability = RecordFile::Durability;
    // Deferred saves reach the disk with the next flush: at most 30 s later, at a mode change, an
    // access change and when the controller goes away.
    void awardXP(qint64 amount, const QString &reason, Durability durability = Durability::durable);
    void markCompletedStudyDay();
    void saveUserProgress(Durability durability = Durability::durable);
    void flushPendingWrites();
    // Other writers of often-changing files register here, so everything flushes together.
    FlushScheduler &flushScheduler() { return m_flush; }
    QString saveConfig();
    void saveStudyCards();
    void saveStudyTasks();

    // The cards of the current study topic, in bank order.
    QList<StudyCard> cardsMatchingCurrentTopic() const;
    QList<StudyTask> completedStudyTasks() const { return studymoat::completedStudyTasks(m_studyTasks); }

    // Quiz and card bank.
    Q_INVOKABLE void selectNextStudyCard(bool log);
    Q_INVOKABLE void addStudyCard();
    void deleteStudyCard(const StudyCard &card);
    Q_INVOKABLE void deleteStudyCard(const QString &id);
    Q_INVOKABLE void submitQuizAnswer();
    Q_INVOKABLE void revealQuizAnswer();

    // Plan.
    Q_INVOKABLE void addStudyTask();
    void completeStudyTask(const StudyTask &task);
    void reopenStudyTask(const StudyTask &task);
    void deleteStudyTask(const StudyTask &task);
    Q_INVOKABLE void completeStudyTask(const QString &id);
    Q_INVOKABLE void reopenStudyTask(const QString &id);
    Q_INVOKABLE void deleteStudyTask(const QString &id);
    Q_INVOKABLE void clearCompletedTasks();

    // Puts a coach suggestion's tasks and cards at the top of the plan and the bank.
    void applyAISuggestion(const AIStudySuggestion &suggestion, const QString &sourceLabel);
    QString aiSummaryText(const QString &sourceLabel, const AIStudySuggestion &suggestion) const;

signals:
    // Fine-grained list changes, for list models that wrap the controller's lists without copying:
    // "about to" comes before the list changes, the other after.
    void studyCardAboutToBeInserted(int index);
    void studyCardInserted(int index);
    void studyCardUpdated(int index);
    void studyCardAboutToBeRemoved(int index);
    void studyCardRemoved(int index);
    void studyTaskAboutToBeInserted(int index);
    void studyTaskInserted(int index);
    void studyTaskUpdated(int index);
    void studyTaskAboutToBeRemoved(int index);
    void studyTaskRemoved(int index);
    void studyCardsChanged();
    void studyTasksChanged();
    void activeStudyCardChanged();

    // After every step of the one-second timer (and the steps that actions take at once), whether
    // the window is shown or not: what follows the countdown outside the window reads it then.
    void ticked();
    void modeChanged();
    void studyRemainingChanged();
    void breakRemainingChanged();
    void todayStudySecondsChanged();
    void completedSessionsChanged();
    void activeAppNameChanged();
    void idleSecondsChanged();
    void desktopNoticeChanged();
    void blockedRunningAppNamesChanged();
    void statusMessageChanged();
    void recentEventsChanged();
    void userProgressChanged();
    void currentSessionCardProofCountChanged();
    void quizFeedbackChanged();
    void quizRevealedAnswerChanged();
    void aiOutputTextChanged();
    void isAICoachRunningChanged();
    void newStudyTaskTextChanged();
    void currentStudyTopicTextChanged();
    void newCardTopicTextChanged();
    void newCardPromptTextChanged();
    void newCardAnswerTextChanged();
    void quizAnswerTextChanged();
    void aiPromptTextChanged();
    void studyMinutesTextChanged();
    void breakMinutesTextChanged();
    void maxIdleSecondsTextChanged();
    void requiredProofsTextChanged();
    void blockedAppsTextChanged();
    void blockedDomainsTextChanged();
    void allowedStudyDomainsTextChanged();
    void allowedStudyAppsTextChanged();
    void languageChanged();
    void proModeEnabledChanged();
    void accessModeChanged();
    void signedInEmailChanged();
    void authStatusTextChanged();
    void authEmailTextChanged();
    void authCodeTextChanged();
    void canStartStudyChanged();
    void primaryTimerTitleChanged();
    void primaryTimerTextChanged();
    void sessionProgressChanged();
    void focusSubtitleChanged();
    void startReadinessTextChanged();
    void studyStartMessageChanged();
    void proofPolicyTextChanged();
    void proofProgressTextChanged();
    void blockedAppSummaryTextChanged();
    void activeTopicDisplayChanged();
    void levelTextChanged();
    void xpTextChanged();
    void streakTextChanged();
    void characterTitleTextChanged();
    void progressSummaryTextChanged();
    void topicCardCountChanged();
    void startReadinessIsWarningChanged();
    void requiredProofsToUnlockChanged();
    void cardProofDescriptionChanged();
    void cardBankSubtitleChanged();
    void accountLineTextChanged();
    void modeDisplayNameChanged();
    void levelProgressChanged();
    void totalFocusTextChanged();
    void todayStudyTextChanged();
    void activeCardTopicTextChanged();
    void activeCardCountersTextChanged();
    void idleTextChanged();
    void browserConnectionsChanged();
    void browserConnectionTextChanged();
    void completedStudyTaskCountChanged();
    // The local calendar day turned; today's statistics are the new day's.
    void dayChanged();

private:
    // Assigns and announces only a real change.
    template <typename T>
    bool update(T &field, const T &value, void (GuardController::*changed)())
    {
        if (field == value)
            return false;
        field = value;
        if (m_viewShown || !holdWhileUnseen(changed))
            (this->*changed)();
        stateChanged();
        return true;
    }

    // Derived values are compared with what was last announced once an operation is over, so a
    // tick that changes nothing redraws nothing and each derived property announces only its own
    // changes. Operations that change several fields hold a Batch so that happens once at the end.
    class Batch
    {
    public:
        explicit Batch(GuardController &controller) : m_controller(controller) { ++m_controller.m_batchDepth; }
        ~Batch()
        {
            --m_controller.m_batchDepth;
            m_controller.announceIfSettled();
        }
        Batch(const Batch &) = delete;
        Batch &operator=(const Batch &) = delete;

    private:
        GuardController &m_controller;
    };
    void stateChanged();
    // Announces the derived changes once no operation is under way and a window shows them.
    void announceIfSettled();
    void announceDerivedChanges();
    // Keeps a per-second announcement for when a window shows again; false for the others.
    bool holdWhileUnseen(void (GuardController::*changed)());
    struct Derived
    {
        bool canStartStudy = false;
        QString primaryTimerTitle, primaryTimerText;
        double sessionProgress = 0;
        QString focusSubtitle, startReadinessText, studyStartMessage, proofPolicyText, proofProgressText,
            blockedAppSummaryText, activeTopicDisplay, levelText, xpText, streakText, characterTitleText,
            progressSummaryText;
        qint64 topicCardCount = 0;
        bool startReadinessIsWarning = false;
        qint64 requiredProofsToUnlock = 0;
        QString cardProofDescription, cardBankSubtitle, accountLineText, modeDisplayName;
        double levelProgress = 0;
        QString totalFocusText, todayStudyText, activeCardTopicText, activeCardCountersText, idleText,
            browserConnectionText;
        int completedStudyTaskCount = 0;
    };
    Derived computeDerived() const;

    void setMode(Mode mode);
    void setStudyRemaining(qint64 seconds);
    void setBreakRemaining(qint64 seconds);
    void setStatusMessage(const QString &text);
    void setUserProgress(const UserProgress &progress);
    void setCurrentSessionCardProofCount(qint64 count);
    void setQuizFeedback(const QString &text);
    void setQuizRevealedAnswer(const std::optional<QString> &answer);

    // Every change of the settings goes through here, so the lists prepared for matching on each
    // tick always follow them.
    void setConfig(GuardConfig config);

    // Start-up.
    void loadConfig();
    void migrateBlocklistsIfNeeded();
    void adoptPlatformStudyAppsIfNeeded();
    void loadPreferences();
    void loadUserProgress();
    void loadStudyTasks();
    void loadStudyCards();

    // Quiz.
    void addQuizProof(const StudyCard &card);
    void setActiveStudyCard(const std::optional<StudyCard> &card);
    // A card made by the program, filed under `topic`, or under the current study topic when that is blank.
    std::optional<StudyCard> newStudyCard(const QString &topic, const QString &prompt, const QString &answer) const;
    void prependCard(StudyCard card);
    void prependTask(StudyTask task);
    void removeCardAt(qsizetype index);
    void removeTaskAt(qsizetype index);
    qsizetype taskIndex(const QUuid &id) const;
    void replaceTask(qsizetype index, StudyTask task);

    // Session bookkeeping shared by every way out of a session.
    // A completed session keeps its partial focus minute; every other way out drops it.
    enum class FocusCredit { reset, keep };
    void clearSession(FocusCredit focus = FocusCredit::reset);
    void resetSessionCountdown();
    void resetCountdownIfIdle();
    void refreshLocalizedRuntimeText();
    QString t(QStringView key) const { return L10n::t(key, m_language); }
    QString choose(const QString &english, const QString &russian) const;

    // Writes a record file and reports what happened in the event log.
    // The failure's description, empty when the record was written.
    QString saveRecord(RecordFile &file, const QByteArray &bytes, const QString &failurePrefix,
                       Durability durability = Durability::durable);

    // Tick.
    void refreshDayIfNeeded();
    void loadTodayStats();
    void saveTodayStats(Durability durability = Durability::durable);
    void writeTodayStats();
    void updateStudyTimer();
    void updateBreakTimer();
    void tryUnlockBreakIfReady();
    QString proofWaitMessage() const;

    // Blocking and validation.
    QString displayName(const RunningApplication &application) const;
    bool isBlockedApp(const RunningApplication &application) const;
    QList<RunningApplication> findBlockedRunningApps(const QList<RunningApplication> &running);
    void enforceAppBlocks(const QList<RunningApplication> &applications);
    bool isAllowedStudyApp(const QString &name) const;
    // Studymoat's own window is always a study app: answering cards is study.
    bool isOwnApplication(const RunningApplication &application) const;
    std::pair<bool, QString> validateStudyMoment();

    // Browser enforcement.
    bool isAllowedStudyURL(const QUrl &url) const;
    // Both are given the running browsers, which the tick asks the inspector for once.
    void checkBrowsersIfNeeded(const QList<RunningApplication> &browsers);
    void updateBrowserConnections(const QList<RunningApplication> &browsers);

    qint64 matchingCardCount() const;

    GuardServices m_services;
    QTimer m_timer;

    // Observable fields.
    Mode m_mode = Mode::ready;
    qint64 m_studyRemaining = 0;
    qint64 m_breakRemaining = 0;
    qint64 m_todayStudySeconds = 0;
    qint64 m_completedSessions = 0;
    QString m_activeAppName = QStringLiteral("Unknown");
    qint64 m_idleSeconds = 0;
    QString m_desktopNotice;
    QStringList m_blockedRunningAppNames;
    QStringList m_connectedBrowserNames;
    QStringList m_unconnectedBrowserNames;
    std::optional<RunningApplication> m_frontApplication;
    QString m_statusMessage;
    QStringList m_recentEvents;
    QList<StudyTask> m_studyTasks;
    StudyCardBank m_studyCards;
    std::optional<StudyCard> m_activeStudyCard;
    UserProgress m_userProgress;
    qint64 m_currentSessionCardProofCount = 0;
    QString m_quizFeedback;
    std::optional<QString> m_quizRevealedAnswer;
    QString m_aiOutputText;
    bool m_isAICoachRunning = false;
    QString m_newStudyTaskText;
    QString m_currentStudyTopicText;
    QString m_normalizedStudyTopic; // normalizeStudyAnswer(m_currentStudyTopicText)
    // How many cards match the current topic; several derived texts read it after every operation,
    // so it is counted once per change of the bank or the topic, not once per read.
    mutable std::optional<qint64> m_matchingCardCount;
    QString m_newCardTopicText;
    QString m_newCardPromptText;
    QString m_newCardAnswerText;
    QString m_quizAnswerText;
    QString m_aiPromptText;
    QString m_studyMinutesText;
    QString m_breakMinutesText;
    QString m_maxIdleSecondsText;
    QString m_requiredProofsText;
    QString m_blockedAppsText;
    QString m_blockedDomainsText;
    QString m_allowedStudyDomainsText;
    QString m_allowedStudyAppsText;
    AppLanguage m_language = AppLanguage::english;
    bool m_proModeEnabled = false;
    AccessMode m_accessMode = AccessMode::none;
    std::optional<QString> m_signedInEmail;
    QString m_authStatusText;
    QString m_authEmailText;
    QString m_authCodeText;

    // Internal fields.
    GuardConfig m_config;
    QStringList m_blockedAppEntries;        // lower-cased, trimmed, non-empty
    QStringList m_allowedAppEntries;        // lower-cased, trimmed, non-empty
    QStringList m_blockedDomainEntries;     // normalized, non-empty
    QStringList m_allowedStudyDomainEntries; // normalized, non-empty
    QString m_currentDayKey;
    // When a quit request (or the last forced close) went to each blocked process: milliseconds on
    // the monotonic clock, so setting the system clock cannot shorten or stretch the grace period.
    QHash<qint32, qint64> m_terminateFirstSeenByPID;
    // What the block list matched in the running applications, kept for the next tick.
    struct BlockMatches
    {
        struct Verdict
        {
            RunningApplication application;
            bool blocked = false;
            quint32 generation = 0; // of the last match that saw it; 0: not matched yet
        };
        AppLanguage language = AppLanguage::english;
        QStringList entries;
        QList<RunningApplication> running; // the list matched last
        QList<RunningApplication> blocked; // and what of it is blocked
        QHash<qint32, Verdict> verdicts;
        quint32 generation = 0;
    };
    BlockMatches m_blockMatches;
    qint64 m_browserTick = 0;
    std::optional<QUuid> m_currentSessionID;
    QSet<QUuid> m_currentSessionProofCardIDs;
    qint64 m_focusSecondsSinceXPAward = 0;

    Derived m_derived;
    int m_batchDepth = 0;
    bool m_derivedDirty = false;
    bool m_viewShown = true;
    QList<void (GuardController::*)()> m_heldAnnouncements;

    QString m_timeFormat;
    RecordFile m_configFile;
    RecordFile m_tasksFile;
    RecordFile m_cardsFile;
    RecordFile m_progressFile;

    Notices m_notices;
    FlushScheduler m_flush; // before the writers that register with it
    ActivityHistoryModel m_activityHistory;
    FlushScheduler::Target m_progressFlush = -1;
    FlushScheduler::Target m_todayStatsFlush = -1;
};

} // namespace studymoat
