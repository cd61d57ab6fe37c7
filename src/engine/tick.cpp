// The one-second engine step: refresh what the guard observes, enforce, advance the countdowns.
#include "duration_format.h"
#include "guard_controller.h"

#include <QSettings>

#include <algorithm>

namespace studymoat {

void GuardController::tick()
{
    const SettleStep::Batch batch(m_settle);
    refreshDayIfNeeded();
    m_commitment->tick();

    const AppLanguage language = this->language();
    SessionState &session = *m_session;
    std::optional<RunningApplication> front = m_services.applications->frontmostApplication();
    if (!front && m_viewActive) {
        RunningApplication own;
        own.processIdentifier = m_services.applications->ownProcessIdentifier();
        own.localizedName = QStringLiteral("Studymoat");
        own.bundleIdentifier = QStringLiteral("studymoat");
        front = own;
    }
    m_frontApplication = front;
    m_enforcement.followFrontWindow(front);
    session.setActiveAppName(front && front->localizedName && !front->localizedName->isEmpty() ? *front->localizedName
                                                                                             : L10n::t(u"unknown", language));
    session.setIdleSeconds(m_services.idle->idleSeconds());
    session.setDesktopNotice(m_services.applications->frontmostNotice(language));

    // One scan of the running applications serves the whole tick.
    const QList<RunningApplication> running = m_services.applications->runningApplications();
    // Outside blocking the list of blocked applications is shown empty, so it is not worked out.
    const bool blocking = session.isBlockingActive();
    const QList<RunningApplication> blocked = blocking ? m_enforcement.findBlockedRunningApps(running) : QList<RunningApplication>();
    QStringList names;
    if (blocking) {
        names.reserve(blocked.size());
        for (const RunningApplication &application : blocked)
            names.append(Enforcement::displayName(application, language));
        std::sort(names.begin(), names.end());
    }
    session.setBlockedRunningAppNames(names);
    const QList<RunningApplication> browsers = m_services.browsers->runningBrowsers(running);
    m_browsers->follow(browsers);

    if (blocking) {
        QList<RunningApplication> ending = blocked;
        if (const std::optional<RunningApplication> browser = m_commitment->browserToEnd(m_enforcement))
            ending.append(*browser);
        m_enforcement.enforceAppBlocks(ending);
        m_browsers->sweepIfDue(browsers);
    }

    switch (session.mode()) {
    case Mode::ready:
        session.setStatusMessage(L10n::t(u"ready_status", language));
        break;
    case Mode::locked:
        session.setStatusMessage(L10n::t(u"locked_tick_status", language));
        break;
    case Mode::studying:
        updateStudyTimer();
        break;
    case Mode::breakTime:
        updateBreakTimer();
        break;
    }
    m_flush.flushIfDue(m_services.clock->monotonicMilliseconds());
    emit ticked();
}

void GuardController::refreshDayIfNeeded()
{
    const QString today = dayKey(m_services.clock->now());
    if (today == m_currentDayKey)
        return;
    flushPendingWrites(); // what was counted belongs to the day that just ended
    m_currentDayKey = today;
    loadTodayStats();
    emit dayChanged();
}

void GuardController::loadTodayStats()
{
    const QSettings &preferences = *m_services.preferences;
    m_session->setTodayStudySeconds(storedDayValue(preferences, PreferenceKey::studySecondsPrefix, m_currentDayKey));
    m_session->setCompletedSessions(storedDayValue(preferences, PreferenceKey::completedSessionsPrefix, m_currentDayKey));
}

// A deferred save keeps the counts in memory only: the preferences store writes its whole file on
// every change, so they reach it with the next flush.
void GuardController::saveTodayStats(Durability durability)
{
    if (durability == Durability::deferred)
        m_flush.defer(m_todayStatsFlush, m_services.clock->monotonicMilliseconds());
    else
        writeTodayStats();
}

void GuardController::writeTodayStats()
{
    QSettings &preferences = *m_services.preferences;
    preferences.setValue(PreferenceKey::studySecondsPrefix + m_currentDayKey, m_session->todayStudySeconds());
    preferences.setValue(PreferenceKey::completedSessionsPrefix + m_currentDayKey, m_session->completedSessions());
    preferences.sync();
}

void GuardController::updateStudyTimer()
{
    SessionState &session = *m_session;
    const auto [isValid, reason] = m_enforcement.validateStudyMoment(m_frontApplication);
    if (isValid && session.studyRemaining() >= 1) {
        session.setStudyRemaining(std::max<qint64>(session.studyRemaining() - 1, 0));
        session.setTodayStudySeconds(saturatingAdd(session.todayStudySeconds(), 1));
        UserProgress progress = m_progress->userProgress();
        progress.totalFocusSeconds = saturatingAdd(progress.totalFocusSeconds, 1);
        m_progress->setUserProgress(progress);
        if (++m_focusSecondsSinceXPAward >= secondsPerFocusAward) {
            m_focusSecondsSinceXPAward -= secondsPerFocusAward;
            m_progress->awardXP(1, focusMinuteReason(), Durability::deferred);
        }
        saveTodayStats(Durability::deferred);
        m_progress->save(Durability::deferred);
        session.setStatusMessage(
            L10n::format(u"counting_status", language(), {m_cards->proofProgressText(), session.activeAppName()}));
        tryUnlockBreakIfReady();
        return;
    }
    session.setStatusMessage(isValid ? proofWaitMessage() : reason);
    tryUnlockBreakIfReady();
}

void GuardController::tryUnlockBreakIfReady()
{
    SessionState &session = *m_session;
    if (session.mode() != Mode::studying || session.studyRemaining() != 0)
        return;
    if (m_cards->currentSessionCardProofCount() < m_settings->config().requiredProofsToUnlock) {
        session.setStatusMessage(proofWaitMessage());
        return;
    }
    session.setCompletedSessions(saturatingAdd(session.completedSessions(), 1));
    UserProgress progress = m_progress->userProgress();
    progress.totalCompletedSessions = saturatingAdd(progress.totalCompletedSessions, 1);
    m_progress->setUserProgress(progress);
    m_progress->markCompletedStudyDay();
    m_progress->awardXP(25, QStringLiteral("Study session completed."));
    saveTodayStats();
    m_progress->save();
    session.setMode(Mode::breakTime);
    session.setBreakRemaining(std::max(boundedMinutesToSeconds(m_settings->config().breakMinutes), shortestPeriodSeconds));
    clearSession(FocusCredit::keep);
    addEvent(QStringLiteral("Study session completed. Break unlocked."));
    session.setStatusMessage(L10n::t(u"break_unlocked", language()));
}

QString GuardController::proofWaitMessage() const
{
    const qint64 required = m_settings->config().requiredProofsToUnlock;
    const qint64 missing = saturatingAdd(required, -m_cards->currentSessionCardProofCount());
    if (required != 0 && missing > 0)
        return L10n::plural(u"timer_done_need_cards", language(), missing);
    return L10n::t(u"timer_done_break_ready", language());
}

void GuardController::updateBreakTimer()
{
    SessionState &session = *m_session;
    session.setBreakRemaining(std::max<qint64>(session.breakRemaining() - 1, 0));
    session.setStatusMessage(L10n::t(u"break_active_status", language()));
    if (session.breakRemaining() != 0)
        return;
    if (m_commitment->isActive()) {
        // A break earned during a commitment ends in blocking again, not in Ready.
        addEvent(QStringLiteral("Break ended."));
        m_commitment->keepBlocking();
        return;
    }
    session.setMode(Mode::ready);
    session.setStudyRemaining(boundedMinutesToSeconds(m_settings->config().studyMinutes));
    addEvent(QStringLiteral("Break ended. Returned to Ready."));
    session.setStatusMessage(L10n::t(u"break_ended_status", language()));
}

} // namespace studymoat
