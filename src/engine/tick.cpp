// The one-second engine step: refresh what the guard observes, enforce, advance the countdowns.
#include "guard_controller.h"

#include <QSettings>

#include <algorithm>

namespace studymoat {

void GuardController::tick()
{
    Batch batch(*this);
    refreshDayIfNeeded();

    const std::optional<RunningApplication> front = m_services.applications->frontmostApplication();
    m_frontApplication = front;
    update(m_activeAppName, front && front->localizedName && !front->localizedName->isEmpty() ? *front->localizedName : t(u"unknown"),
           &GuardController::activeAppNameChanged);
    update(m_idleSeconds, m_services.idle->idleSeconds(), &GuardController::idleSecondsChanged);
    update(m_desktopNotice, m_services.applications->frontmostNotice(m_language), &GuardController::desktopNoticeChanged);

    // One scan of the running applications serves the whole tick.
    const QList<RunningApplication> running = m_services.applications->runningApplications();
    // Outside blocking the list of blocked applications is shown empty, so it is not worked out.
    const QList<RunningApplication> blocked = isBlockingActive() ? findBlockedRunningApps(running) : QList<RunningApplication>();
    QStringList names;
    if (isBlockingActive()) {
        names.reserve(blocked.size());
        for (const RunningApplication &application : blocked)
            names.append(displayName(application));
        std::sort(names.begin(), names.end());
    }
    update(m_blockedRunningAppNames, names, &GuardController::blockedRunningAppNamesChanged);
    const QList<RunningApplication> browsers = m_services.browsers->runningBrowsers(running);
    updateBrowserConnections(browsers);

    if (isBlockingActive()) {
        enforceAppBlocks(blocked);
        checkBrowsersIfNeeded(browsers);
    }

    switch (m_mode) {
    case Mode::ready:
        setStatusMessage(t(u"ready_status"));
        break;
    case Mode::locked:
        setStatusMessage(choose(QStringLiteral("Manual lock is active. Start Study to run a timed session."),
                                QStringLiteral("Ручная блокировка активна. Нажми «Начать учёбу», чтобы запустить сессию.")));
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
    const auto readInteger = [&](QLatin1StringView prefix) { return storedDayValue(preferences, prefix, m_currentDayKey); };
    update(m_todayStudySeconds, readInteger(PreferenceKey::studySecondsPrefix), &GuardController::todayStudySecondsChanged);
    update(m_completedSessions, readInteger(PreferenceKey::completedSessionsPrefix), &GuardController::completedSessionsChanged);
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
    preferences.setValue(PreferenceKey::studySecondsPrefix + m_currentDayKey, m_todayStudySeconds);
    preferences.setValue(PreferenceKey::completedSessionsPrefix + m_currentDayKey, m_completedSessions);
    preferences.sync();
}

void GuardController::updateStudyTimer()
{
    const auto [isValid, reason] = validateStudyMoment();
    if (isValid && m_studyRemaining >= 1) {
        setStudyRemaining(std::max<qint64>(m_studyRemaining - 1, 0));
        update(m_todayStudySeconds, saturatingAdd(m_todayStudySeconds, 1), &GuardController::todayStudySecondsChanged);
        UserProgress progress = m_userProgress;
        progress.totalFocusSeconds = saturatingAdd(progress.totalFocusSeconds, 1);
        setUserProgress(progress);
        if (++m_focusSecondsSinceXPAward >= secondsPerFocusAward) {
            m_focusSecondsSinceXPAward -= secondsPerFocusAward;
            awardXP(1, focusMinuteReason(), Durability::deferred);
        }
        saveTodayStats(Durability::deferred);
        saveUserProgress(Durability::deferred);
        setStatusMessage(choose(QStringLiteral("Counting study time. Card proof: ") + proofProgressText()
                                    + QStringLiteral(". Active app: ") + m_activeAppName + u'.',
                                QStringLiteral("Считаю учебное время. Пруф: ") + proofProgressText()
                                    + QStringLiteral(". Активное приложение: ") + m_activeAppName + u'.'));
        tryUnlockBreakIfReady();
        return;
    }
    setStatusMessage(isValid ? proofWaitMessage() : reason);
    tryUnlockBreakIfReady();
}

void GuardController::tryUnlockBreakIfReady()
{
    if (m_mode != Mode::studying || m_studyRemaining != 0)
        return;
    if (m_currentSessionCardProofCount < m_config.requiredProofsToUnlock) {
        setStatusMessage(proofWaitMessage());
        return;
    }
    update(m_completedSessions, saturatingAdd(m_completedSessions, 1), &GuardController::completedSessionsChanged);
    UserProgress progress = m_userProgress;
    progress.totalCompletedSessions = saturatingAdd(progress.totalCompletedSessions, 1);
    setUserProgress(progress);
    markCompletedStudyDay();
    awardXP(25, QStringLiteral("Study session completed."));
    saveTodayStats();
    saveUserProgress();
    setMode(Mode::breakTime);
    setBreakRemaining(std::max(boundedMinutesToSeconds(m_config.breakMinutes), shortestPeriodSeconds));
    clearSession(FocusCredit::keep);
    addEvent(QStringLiteral("Study session completed. Break unlocked."));
    setStatusMessage(choose(QStringLiteral("Break unlocked."), QStringLiteral("Отдых открыт.")));
}

QString GuardController::proofWaitMessage() const
{
    const qint64 required = m_config.requiredProofsToUnlock;
    const qint64 missing = saturatingAdd(required, -m_currentSessionCardProofCount);
    if (required != 0 && missing > 0) {
        const QString count = QString::number(missing);
        return choose(QStringLiteral("Timer done. Solve ") + count + QStringLiteral(" more unique card")
                          + (missing == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" to unlock break."),
                      QStringLiteral("Таймер завершён. Реши ещё карточек: ") + count + QStringLiteral(", чтобы открыть отдых."));
    }
    return choose(QStringLiteral("Timer done. Break is ready."), QStringLiteral("Таймер завершён. Отдых готов."));
}

void GuardController::updateBreakTimer()
{
    setBreakRemaining(std::max<qint64>(m_breakRemaining - 1, 0));
    setStatusMessage(choose(QStringLiteral("Break is active. Entertainment is allowed."),
                            QStringLiteral("Отдых активен. Развлечения доступны.")));
    if (m_breakRemaining != 0)
        return;
    setMode(Mode::ready);
    setStudyRemaining(boundedMinutesToSeconds(m_config.studyMinutes));
    addEvent(QStringLiteral("Break ended. Returned to Ready."));
    setStatusMessage(choose(QStringLiteral("Break ended. Blocking is off until you start again."),
                            QStringLiteral("Перерыв закончился. Блокировка выключена до нового старта.")));
}

} // namespace studymoat
