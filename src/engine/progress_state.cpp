// XP, the daily streak and the progress texts.
#include "progress_state.h"

#include "duration_format.h"
#include "guard_controller.h"

namespace studymoat {

const QString ProgressState::fileName = QStringLiteral("progress.json");

ProgressState::ProgressState(GuardController &controller)
    : ControllerPart(controller), m_file(controller.services().storageFolder, fileName)
{
    // Each deferred save passes this handle to defer(); when the target is flushed, the lambda
    // syncs the file.
    m_flush = controller.flushes().addTarget([this] { m_file.sync(); });
}

void ProgressState::load()
{
    // A record that gives no value starts from empty progress. The member is assigned directly, so
    // loading doesn't go through setUserProgress() and its signal.
    m_userProgress = loadRecord(m_file, UserProgress::decode).value_or(UserProgress::empty());
}

void ProgressState::save(Durability durability)
{
    m_controller.saveRecord(m_file, m_userProgress.encode(), QStringLiteral("Could not save progress: "), durability);
    // The delay is counted on the monotonic clock, which a change of the system time doesn't move.
    if (durability == Durability::deferred)
        m_controller.flushes().defer(m_flush, m_controller.clock().monotonicMilliseconds());
}

void ProgressState::awardXP(qint64 amount, const QString &reason, Durability durability)
{
    // An award of zero or less leaves no event and causes no save.
    if (amount < 1)
        return;
    const auto batch = this->batch();
    UserProgress progress = m_userProgress;
    const qint64 levelBefore = progress.level();
    progress.totalXP = saturatingAdd(progress.totalXP, amount);
    setUserProgress(progress);
    // An award that crosses several levels still gives one event, with the title finally reached.
    if (progress.level() > levelBefore)
        m_controller.addEvent(QStringLiteral("Level up: ") + progress.title() + u'.');
    m_controller.addEvent(GuardController::xpEventText(amount, reason));
    save(durability);
}

// Updates the streak in memory only; storing it takes a separate save().
void ProgressState::markCompletedStudyDay()
{
    // Local time makes the day turn at the user's midnight.
    const QDateTime now = m_controller.clock().now().toLocalTime();
    const QString today = dayKey(now);
    UserProgress progress = m_userProgress;
    // Further sessions on the same day leave the streak alone.
    if (progress.lastCompletedStudyDay == today)
        return;
    const QDate lastDay = progress.lastCompletedStudyDay
        ? QDate::fromString(*progress.lastCompletedStudyDay, QStringLiteral("yyyy-MM-dd"))
        : QDate();
    // A streak of 4 that last grew on Monday becomes 5 on Tuesday, but 1 if the next completed day
    // is Thursday. A missing or unreadable last day, or one later than today, also starts again at
    // 1.
    if (lastDay.isValid() && lastDay.addDays(1) == now.date())
        progress.currentStreak = saturatingAdd(progress.currentStreak, 1);
    else
        progress.currentStreak = 1;
    progress.lastCompletedStudyDay = today;
    // Comes after the streak's update so that a new record counts at once; a restart at 1 leaves
    // the old record standing.
    progress.longestStreak = std::max(progress.longestStreak, progress.currentStreak);
    setUserProgress(progress);
}

QString ProgressState::levelText() const { return studymoat::levelText(m_userProgress, language()); }
QString ProgressState::xpText() const { return studymoat::xpText(m_userProgress, language()); }
QString ProgressState::streakText() const { return studymoat::streakText(m_userProgress, language()); }
QString ProgressState::characterTitleText() const { return studymoat::characterTitleText(m_userProgress, language()); }
QString ProgressState::progressSummaryText() const { return studymoat::progressSummaryText(m_userProgress, language()); }
// Both sides are made double so that an integer division can't cut the fraction down to 0.
double ProgressState::levelProgress() const { return double(m_userProgress.xpWithinLevel()) / double(UserProgress::xpPerLevel); }
QString ProgressState::totalFocusText() const { return formatDuration(m_userProgress.totalFocusSeconds); }

QString ProgressState::memoryText() const
{
    const CardsState::MemorySummary &summary = m_controller.cards()->memorySummary();
    const QString due = L10n::plural(u"memory_due_cards", language(), summary.dueToday);
    const QString topic = m_controller.session()->activeTopicDisplay();
    // Without cards for the topic there is no recall to quote. Otherwise the fraction is shown as
    // a whole percentage: 0.874 becomes 87.
    const QString recall = summary.topicCards == 0
        ? L10n::format(u"memory_no_answers", language(), {topic})
        : L10n::format(u"memory_recall_in_a_week", language(),
                       {topic, QString::number(qRound(summary.topicRecallInAWeek * 100))});
    return L10n::format(u"memory_line", language(), {due, recall});
}

} // namespace studymoat
