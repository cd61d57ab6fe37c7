#pragma once

#include "activity_history.h"
#include "ai_coach_service.h"
#include "browsers_state.h"
#include "cards_state.h"
#include "commitment_state.h"
#include "controller_part.h"
#include "enforcement.h"
#include "flush_scheduler.h"
#include "guard_services.h"
#include "list_models.h"
#include "notices.h"
#include "plan_state.h"
#include "progress_state.h"
#include "record_file.h"
#include "session_state.h"
#include "settings_state.h"

#include <QObject>
#include <QTimer>
#include <QUuid>

#include <future>
#include <memory>
#include <optional>

namespace studymoat {

// The one object that owns all live state of the guard: the mode machine, the one-second tick that
// enforces and counts, and the step that announces what an operation changed. What the views bind
// to lives in its parts, one per concern.
class GuardController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(studymoat::SessionState *session READ session CONSTANT)
    Q_PROPERTY(studymoat::CardsState *cards READ cards CONSTANT)
    Q_PROPERTY(studymoat::PlanState *plan READ plan CONSTANT)
    Q_PROPERTY(studymoat::ProgressState *progress READ progress CONSTANT)
    Q_PROPERTY(studymoat::SettingsState *settings READ settings CONSTANT)
    Q_PROPERTY(studymoat::BrowsersState *browsers READ browsers CONSTANT)
    Q_PROPERTY(studymoat::CommitmentState *commitment READ commitment CONSTANT)
    // The last few events, and the lasting history of all of them.
    Q_PROPERTY(studymoat::RecentEventListModel *events READ events CONSTANT)
    Q_PROPERTY(studymoat::ActivityHistoryModel *activityHistory READ activityHistory CONSTANT)
    // Trouble with the stored files, until the user dismisses it.
    Q_PROPERTY(studymoat::Notices *notices READ notices CONSTANT)

public:
    using Mode = SessionState::Mode;
    using Durability = RecordFile::Durability;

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
    static QString rawValue(Mode mode);
    // The event of an XP award; the once-a-minute one has `focusMinuteReason()`.
    static QString xpEventText(qint64 amount, const QString &reason);
    static QString focusMinuteReason() { return QStringLiteral("Focused for one minute."); }

    SessionState *session() const { return m_session.get(); }
    CardsState *cards() const { return m_cards.get(); }
    PlanState *plan() const { return m_plan.get(); }
    ProgressState *progress() const { return m_progress.get(); }
    SettingsState *settings() const { return m_settings.get(); }
    BrowsersState *browsers() const { return m_browsers.get(); }
    CommitmentState *commitment() const { return m_commitment.get(); }
    RecentEventListModel *events() const { return m_events.get(); }
    ActivityHistoryModel *activityHistory() const { return m_activityHistory.get(); }
    Notices *notices() const { return m_notices.get(); }

    // The shared pieces the parts work with.
    AppLanguage language() const { return m_settings->language(); }
    const GuardServices &services() const { return m_services; }
    const Clock &clock() const { return *m_services.clock; }
    QSettings &preferences() const { return *m_services.preferences; }
    Enforcement &enforcement() { return m_enforcement; }
    SettleStep &settle() { return m_settle; }
    // Other writers of often-changing files register here, so everything flushes together.
    FlushScheduler &flushes() { return m_flush; }
    void flushPendingWrites();
    // Logs an event in the recent events and the activity history.
    void addEvent(const QString &text);
    // Writes a record file and reports what happened in the event log and the notices; the
    // failure's description, empty when the record was written.
    QString saveRecord(RecordFile &file, const QByteArray &bytes, const QString &failurePrefix,
                       Durability durability = Durability::durable);

    // Whether a window shows the controller's state. While none does, what changes every second (the
    // countdowns, today's and the total study time, the idle time and every derived text) is not
    // announced; the values stay current for anyone who reads them, and one announcement of each
    // comes when a window shows again, so a hidden window re-lays-out nothing. The mode, the events
    // and everything else are announced as always.
    void setViewShown(bool shown) { m_settle.setViewShown(shown); }
    bool isViewShown() const { return m_settle.isViewShown(); }
    // Whether Studymoat's own window is the active one. Where the desktop cannot tell what is in
    // front (a desktop extension that is not running yet), that window still is.
    void setViewActive(bool active) { m_viewActive = active; }
    bool isViewActive() const { return m_viewActive; }

    // The session's state, readable for the parts, the shell and tests.
    const QString &currentDayKey() const { return m_currentDayKey; }
    const std::optional<QUuid> &currentSessionID() const { return m_currentSessionID; }
    qint64 focusSecondsSinceXPAward() const { return m_focusSecondsSinceXPAward; }
    // Ends a session whose timer is done and whose proofs are in with its break.
    void tryUnlockBreakIfReady();
    // Outside a session the countdown shows the study length, which new settings change.
    void resetCountdownIfIdle();
    // Today's counts after the stored per-day values were replaced (by a sync).
    void reloadTodayStats() { loadTodayStats(); }
    // The texts built earlier follow a switch of the language.
    void refreshLocalizedRuntimeText();
    // Puts a coach suggestion's tasks and cards at the top of the plan and the bank.
    void applyAISuggestion(const AIStudySuggestion &suggestion, const QString &sourceLabel);

public slots:
    void startStudy();
    void lockNow();
    // Both are refused while a commitment runs.
    void stopGuard();
    void unlockManualBreak(qint64 minutes);
    // One engine step; the timer calls it once a second.
    void tick();

signals:
    // After every step of the one-second timer (and the steps that actions take at once), whether
    // the window is shown or not: what follows the countdown outside the window reads it then.
    void ticked();
    // The local calendar day turned; today's statistics are the new day's.
    void dayChanged();
    // A record file was written: what a sync sends may have changed.
    void recordSaved();

private:
    // Session bookkeeping shared by every way out of a session.
    // A completed session keeps its partial focus minute; every other way out drops it.
    enum class FocusCredit { reset, keep };
    void clearSession(FocusCredit focus = FocusCredit::reset);
    // Locking and stopping: the countdown starts over in `mode`, and the event and status say so.
    void leaveSession(Mode mode, const QString &event, QStringView statusKey);

    // Tick.
    void refreshDayIfNeeded();
    void loadTodayStats();
    void saveTodayStats(Durability durability = Durability::durable);
    void writeTodayStats();
    void updateStudyTimer();
    void updateBreakTimer();
    QString proofWaitMessage() const;

    GuardServices m_services;
    SettleStep m_settle;
    FlushScheduler m_flush; // before the writers that register with it
    Enforcement m_enforcement;
    std::unique_ptr<Notices> m_notices;
    std::unique_ptr<ActivityHistoryModel> m_activityHistory;
    std::unique_ptr<RecentEventListModel> m_events;
    std::unique_ptr<SettingsState> m_settings;
    std::unique_ptr<SessionState> m_session;
    std::unique_ptr<ProgressState> m_progress;
    std::unique_ptr<CardsState> m_cards;
    std::unique_ptr<PlanState> m_plan;
    std::unique_ptr<BrowsersState> m_browsers;
    std::unique_ptr<CommitmentState> m_commitment;
    QTimer m_timer;

    std::optional<RunningApplication> m_frontApplication;
    bool m_viewActive = false;
    QString m_currentDayKey;
    std::optional<QUuid> m_currentSessionID;
    qint64 m_focusSecondsSinceXPAward = 0;
    QString m_timeFormat;
    FlushScheduler::Target m_todayStatsFlush = -1;
};

} // namespace studymoat
