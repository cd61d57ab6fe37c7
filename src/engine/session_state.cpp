/*
 * Turns the stored session values into what the views show: the timer, the progress, the subtitle,
 * the readiness line and the names. These are worked out on each call from the mode, the
 * configuration and the number of matching cards, so they have no cache to keep in step. Commands
 * are passed straight to the controller, which sets the results through the setters. The one
 * derived value kept here is the normalized topic, renewed together with the topic text.
 */
#include "session_state.h"

#include "duration_format.h"
#include "guard_controller.h"

#include <algorithm>

namespace studymoat {

SessionState::SessionState(GuardController &controller) : ControllerPart(controller) {}

void SessionState::setMode(Mode mode)
{
    // What was counted so far is kept before the next mode begins.
    if (update(m_mode, mode, &SessionState::modeChanged))
        m_controller.flushPendingWrites();
}

void SessionState::setCurrentStudyTopicText(const QString &text)
{
    if (text == m_currentStudyTopicText)
        return;
    // Renewed before update() announces the text, so that code reacting to the change already
    // finds the matching form.
    m_normalizedStudyTopic = normalizeStudyAnswer(text);
    update(m_currentStudyTopicText, text, &SessionState::currentStudyTopicTextChanged);
}

void SessionState::startStudy() { m_controller.startStudy(); }
void SessionState::lockNow() { m_controller.lockNow(); }
void SessionState::stopGuard() { m_controller.stopGuard(); }
void SessionState::unlockManualBreak(qint64 minutes) { m_controller.unlockManualBreak(minutes); }

bool SessionState::canStartStudy() const
{
    // Only a running study session rules out a start by mode; from a break or the locked mode the
    // cards alone decide.
    if (m_mode == Mode::studying)
        return false;
    const qint64 required = m_controller.settings()->config().requiredProofsToUnlock;
    // With 3 proofs required, 2 matching cards aren't enough and 3 are; with 0 required, the cards
    // aren't counted.
    return required == 0 || m_controller.cards()->matchingCardCount() >= required;
}

QString SessionState::primaryTimerTitle() const
{
    return t(m_mode == Mode::breakTime ? u"break_remaining" : u"study_remaining");
}

QString SessionState::primaryTimerText() const
{
    return formatDuration(m_mode == Mode::breakTime ? m_breakRemaining : m_studyRemaining);
}

double SessionState::sessionProgress() const
{
    const GuardConfig &config = m_controller.settings()->config();
    const bool onBreak = m_mode == Mode::breakTime;
    // At least 1, so the division below can't be by zero.
    const qint64 total = std::max<qint64>(boundedMinutesToSeconds(onBreak ? config.breakMinutes : config.studyMinutes), 1);
    const qint64 left = onBreak ? m_breakRemaining : m_studyRemaining;
    // With 25 study minutes (1500 s) and 375 s left this gives 0.75. If the configured length
    // drops to 600 s while 1500 s are left, the raw value is -1.5 and the clamp makes it 0.
    return std::clamp(1.0 - double(left) / double(total), 0.0, 1.0);
}

QString SessionState::focusSubtitle() const
{
    // Used in the ready and locked modes, where the shortage of cards replaces the usual subtitle;
    // during study the status message is shown regardless.
    const bool missingCards = startReadinessIsWarning();
    switch (m_mode) {
    case Mode::ready: return missingCards ? startReadinessText() : t(u"focus_subtitle_ready");
    case Mode::locked: return missingCards ? startReadinessText() : t(u"focus_subtitle_locked");
    case Mode::studying: return m_statusMessage;
    case Mode::breakTime: return t(u"focus_subtitle_break");
    }
    return {};
}

QString SessionState::studyStartMessage() const
{
    const qint64 required = m_controller.settings()->config().requiredProofsToUnlock;
    if (required != 0)
        return L10n::plural(u"study_start_proofs", language(), required);
    return t(u"study_start_timer_only");
}

// The mode is asked first, so a running session or break hides the card count.
QString SessionState::startReadinessText() const
{
    if (m_mode == Mode::studying)
        return t(u"study_already_running");
    if (m_mode == Mode::breakTime)
        return t(u"break_active_ready");
    const qint64 required = m_controller.settings()->config().requiredProofsToUnlock;
    if (required == 0)
        return t(u"readiness_proof_off");
    const qint64 matching = m_controller.cards()->matchingCardCount();
    if (matching >= required)
        return L10n::plural(u"readiness_cards_available", language(), matching);
    // With 5 required and 2 matching, the text speaks of 3 missing.
    return L10n::plural(u"readiness_cards_missing", language(), required - matching);
}

// Ignores the mode, so it can be true in the middle of a session too; callers that care have to
// check the mode themselves.
bool SessionState::startReadinessIsWarning() const
{
    const qint64 required = m_controller.settings()->config().requiredProofsToUnlock;
    return required > 0 && m_controller.cards()->matchingCardCount() < required;
}

QString SessionState::blockedAppSummaryText() const
{
    // Checked before the names, so a list left over from a blocking mode isn't shown in the ready
    // or break mode.
    if (!isBlockingActive())
        return t(u"blocking_off");
    if (!m_blockedRunningAppNames.isEmpty())
        return m_blockedRunningAppNames.join(QStringLiteral(", "));
    return t(u"no_blocked_apps_running");
}

QString SessionState::activeTopicDisplay() const
{
    // A topic of nothing but spaces counts as none. The trimming is for display; the stored text
    // stays as typed.
    const QString topic = m_currentStudyTopicText.trimmed();
    return topic.isEmpty() ? t(u"all_topics_value") : topic;
}

QString SessionState::modeDisplayName() const
{
    switch (m_mode) {
    case Mode::ready: return t(u"ready");
    case Mode::locked: return t(u"locked");
    case Mode::studying: return t(u"studying");
    case Mode::breakTime: return t(u"break");
    }
    return {};
}

QString SessionState::todayStudyText() const { return formatDuration(m_todayStudySeconds); }

QString SessionState::idleText() const
{
    return L10n::format(u"idle_seconds", language(), {QString::number(m_idleSeconds)});
}

} // namespace studymoat
