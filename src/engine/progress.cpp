// XP, the daily streak and the progress texts.
#include "guard_controller.h"

namespace studymoat {

void GuardController::awardXP(qint64 amount, const QString &reason, Durability durability)
{
    if (amount < 1)
        return;
    Batch batch(*this);
    UserProgress progress = m_userProgress;
    const qint64 levelBefore = progress.level();
    progress.totalXP = saturatingAdd(progress.totalXP, amount);
    setUserProgress(progress);
    if (progress.level() > levelBefore)
        addEvent(QStringLiteral("Level up: ") + progress.title() + u'.');
    addEvent(xpEventText(amount, reason));
    saveUserProgress(durability);
}

void GuardController::markCompletedStudyDay()
{
    const QDateTime now = m_services.clock->now().toLocalTime();
    const QString today = dayKey(now);
    UserProgress progress = m_userProgress;
    if (progress.lastCompletedStudyDay == today)
        return;
    const QDate lastDay = progress.lastCompletedStudyDay
        ? QDate::fromString(*progress.lastCompletedStudyDay, QStringLiteral("yyyy-MM-dd"))
        : QDate();
    if (lastDay.isValid() && lastDay.addDays(1) == now.date())
        progress.currentStreak = saturatingAdd(progress.currentStreak, 1);
    else
        progress.currentStreak = 1;
    progress.lastCompletedStudyDay = today;
    progress.longestStreak = std::max(progress.longestStreak, progress.currentStreak);
    setUserProgress(progress);
}

QString GuardController::levelText() const { return studymoat::levelText(m_userProgress, m_language); }
QString GuardController::xpText() const { return studymoat::xpText(m_userProgress); }
QString GuardController::streakText() const { return studymoat::streakText(m_userProgress, m_language); }
QString GuardController::characterTitleText() const { return studymoat::characterTitleText(m_userProgress, m_language); }
QString GuardController::progressSummaryText() const { return studymoat::progressSummaryText(m_userProgress, m_language); }

} // namespace studymoat
