// Texts and values the views and the status item derive from the controller's state.
#include "duration_format.h"
#include "guard_controller.h"

#include <algorithm>

namespace studymoat {

namespace {
QString plural(qint64 count) { return count == 1 ? QString() : QStringLiteral("s"); }
} // namespace

QString GuardController::primaryTimerTitle() const
{
    return t(m_mode == Mode::breakTime ? u"break_remaining" : u"study_remaining");
}

QString GuardController::primaryTimerText() const
{
    return formatDuration(m_mode == Mode::breakTime ? m_breakRemaining : m_studyRemaining);
}

double GuardController::sessionProgress() const
{
    const bool onBreak = m_mode == Mode::breakTime;
    const qint64 total = std::max<qint64>(boundedMinutesToSeconds(onBreak ? m_config.breakMinutes : m_config.studyMinutes), 1);
    const qint64 left = onBreak ? m_breakRemaining : m_studyRemaining;
    return std::clamp(1.0 - double(left) / double(total), 0.0, 1.0);
}

QString GuardController::focusSubtitle() const
{
    const bool missingCards = startReadinessIsWarning();
    switch (m_mode) {
    case Mode::ready:
        return missingCards ? startReadinessText()
                            : choose(QStringLiteral("Blocking is off. Press Start Study to arm Studymoat."),
                                     QStringLiteral("Блокировка выключена. Нажми старт, чтобы включить Studymoat."));
    case Mode::locked:
        return missingCards ? startReadinessText()
                            : choose(QStringLiteral("Manual lock is active. Entertainment is blocked."),
                                     QStringLiteral("Ручная блокировка активна. Развлечения заблокированы."));
    case Mode::studying:
        return m_statusMessage;
    case Mode::breakTime:
        return choose(QStringLiteral("Break is unlocked. Entertainment is allowed until the timer ends."),
                      QStringLiteral("Отдых открыт. Развлечения доступны до конца таймера."));
    }
    return {};
}

QString GuardController::studyStartMessage() const
{
    const qint64 required = m_config.requiredProofsToUnlock;
    if (required != 0) {
        const QString count = QString::number(required);
        return choose(QStringLiteral("Study timer is running. Solve ") + count + QStringLiteral(" unique card") + plural(required)
                          + QStringLiteral(" to unlock a break."),
                      QStringLiteral("Учебный таймер идёт. Реши уникальных карточек: ") + count + QStringLiteral(", чтобы открыть отдых."));
    }
    return choose(QStringLiteral("Study timer is running. Proofs are disabled; the timer alone unlocks a break."),
                  QStringLiteral("Учебный таймер идёт. Пруфы выключены; отдых откроет только таймер."));
}

QString GuardController::startReadinessText() const
{
    if (m_mode == Mode::studying)
        return t(u"study_already_running");
    if (m_mode == Mode::breakTime)
        return t(u"break_active_ready");
    const qint64 required = m_config.requiredProofsToUnlock;
    if (required == 0)
        return choose(QStringLiteral("Ready. Proof is off, so the timer alone unlocks a break."),
                      QStringLiteral("Готово. Пруф выключен, отдых откроет только таймер."));
    const qint64 matching = matchingCardCount();
    if (matching >= required) {
        const QString count = QString::number(matching);
        return choose(QStringLiteral("Ready. ") + count + QStringLiteral(" matching card") + plural(matching) + QStringLiteral(" available."),
                      QStringLiteral("Готово. Подходящих карточек: ") + count + u'.');
    }
    const qint64 missing = required - matching;
    const QString count = QString::number(missing);
    return choose(QStringLiteral("Need ") + count + QStringLiteral(" more matching card") + plural(missing)
                      + QStringLiteral(", or set card proofs to 0."),
                  QStringLiteral("Не хватает карточек: ") + count + QStringLiteral(". Или поставь пруфы 0."));
}

QString GuardController::proofPolicyText() const
{
    const qint64 required = m_config.requiredProofsToUnlock;
    if (required == 0)
        return t(u"timer_only");
    const QString count = QString::number(required);
    return choose(count + QStringLiteral(" card") + plural(required), QStringLiteral("Карточек: ") + count);
}

QString GuardController::proofProgressText() const
{
    const qint64 required = m_config.requiredProofsToUnlock;
    if (required == 0)
        return t(u"off");
    return QString::number(m_currentSessionCardProofCount) + u'/' + QString::number(required);
}

QString GuardController::blockedAppSummaryText() const
{
    if (!isBlockingActive())
        return t(u"blocking_off");
    if (!m_blockedRunningAppNames.isEmpty())
        return m_blockedRunningAppNames.join(QStringLiteral(", "));
    return choose(QStringLiteral("No blocked apps running"), QStringLiteral("Нет запущенных блокируемых приложений"));
}

QString GuardController::activeTopicDisplay() const
{
    const QString topic = m_currentStudyTopicText.trimmed();
    return topic.isEmpty() ? t(u"all_topics_value") : topic;
}

bool GuardController::startReadinessIsWarning() const
{
    const qint64 required = m_config.requiredProofsToUnlock;
    return required > 0 && matchingCardCount() < required;
}

QString GuardController::cardProofDescription() const
{
    const qint64 required = m_config.requiredProofsToUnlock;
    if (required == 0)
        return t(u"proof_off");
    const QString count = QString::number(required);
    return choose(QStringLiteral("Solve ") + count + QStringLiteral(" unique card") + plural(required) + QStringLiteral(" in the current topic."),
                  QStringLiteral("Реши уникальных карточек по теме: ") + count + u'.');
}

QString GuardController::cardBankSubtitle() const
{
    const QString total = QString::number(m_studyCards.size());
    const QString matching = QString::number(matchingCardCount());
    return choose(total + QStringLiteral(" total, ") + matching + QStringLiteral(" matching current topic."),
                  QStringLiteral("Всего: ") + total + QStringLiteral(", по текущей теме: ") + matching + u'.');
}

QString GuardController::accountLineText() const
{
    if (m_signedInEmail && !m_signedInEmail->isEmpty())
        return *m_signedInEmail;
    return m_accessMode == AccessMode::guest ? QStringLiteral("Guest") : QStringLiteral("-");
}

QString GuardController::modeDisplayName() const
{
    switch (m_mode) {
    case Mode::ready: return t(u"ready");
    case Mode::locked: return t(u"locked");
    case Mode::studying: return t(u"studying");
    case Mode::breakTime: return t(u"break");
    }
    return {};
}

double GuardController::levelProgress() const
{
    return double(m_userProgress.xpWithinLevel()) / double(UserProgress::xpPerLevel);
}

QString GuardController::totalFocusText() const { return formatDuration(m_userProgress.totalFocusSeconds); }
QString GuardController::todayStudyText() const { return formatDuration(m_todayStudySeconds); }

QString cardTopicLabel(const StudyCard &card, AppLanguage language)
{
    // Only an edited file can hold a topic of blanks; it reads as no topic, as one typed in the form would.
    const QString topic = card.topicText();
    return topic.trimmed().isEmpty() ? L10n::t(u"no_topic", language) : topic;
}

QString cardCountersText(const StudyCard &card)
{
    return QStringLiteral("OK ") + QString::number(card.correctCount) + QStringLiteral(" / Miss ") + QString::number(card.wrongCount);
}

QString GuardController::activeCardTopicText() const
{
    return m_activeStudyCard ? cardTopicLabel(*m_activeStudyCard, m_language) : QString();
}

QString GuardController::activeCardCountersText() const
{
    return m_activeStudyCard ? cardCountersText(*m_activeStudyCard) : QString();
}

QString GuardController::idleText() const { return QString::number(m_idleSeconds) + u's'; }

int GuardController::completedStudyTaskCount() const
{
    return int(std::count_if(m_studyTasks.cbegin(), m_studyTasks.cend(), [](const StudyTask &task) { return task.isCompleted(); }));
}

void GuardController::refreshLocalizedRuntimeText()
{
    Batch batch(*this);
    if (L10n::isTextOf(u"unknown", m_activeAppName))
        update(m_activeAppName, t(u"unknown"), &GuardController::activeAppNameChanged);
    update(m_desktopNotice, m_services.applications->frontmostNotice(m_language), &GuardController::desktopNoticeChanged);
    switch (m_mode) {
    case Mode::ready: setStatusMessage(t(u"ready_status")); break;
    case Mode::locked: setStatusMessage(t(u"locked_status")); break;
    case Mode::studying: setStatusMessage(studyStartMessage()); break;
    case Mode::breakTime: setStatusMessage(t(u"manual_break_status")); break;
    }
    setQuizFeedback(t(u"quiz_initial"));
    if (!m_isAICoachRunning)
        update(m_aiOutputText, t(u"ai_initial"), &GuardController::aiOutputTextChanged);
}

qint64 GuardController::matchingCardCount() const
{
    // Answers change a card's counters, never its topic, so replacing a card keeps the count.
    if (!m_matchingCardCount)
        m_matchingCardCount = m_studyCards.countMatching(m_normalizedStudyTopic);
    return *m_matchingCardCount;
}

} // namespace studymoat
