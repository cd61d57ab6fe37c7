// Applying a coach suggestion: its tasks and cards go to the top of the plan and the bank.
#include "guard_controller.h"

namespace studymoat {

void GuardController::applyAISuggestion(const AIStudySuggestion &suggestion, const QString &sourceLabel)
{
    Batch batch(*this);
    const QDateTime now = m_services.clock->now();
    for (auto title = suggestion.tasks.crbegin(); title != suggestion.tasks.crend(); ++title) {
        if (std::optional<StudyTask> task = StudyTask::create(*title, now))
            prependTask(std::move(*task));
    }
    for (auto suggested = suggestion.cards.crbegin(); suggested != suggestion.cards.crend(); ++suggested) {
        if (std::optional<StudyCard> card = newStudyCard(suggested->topic, suggested->prompt, suggested->answer))
            prependCard(std::move(*card));
    }
    saveStudyTasks();
    saveStudyCards();
    selectNextStudyCard(false);
    setAiOutputText(aiSummaryText(sourceLabel, suggestion));
    addEvent(sourceLabel + QStringLiteral(" added ") + QString::number(suggestion.tasks.size()) + QStringLiteral(" tasks and ")
             + QString::number(suggestion.cards.size()) + QStringLiteral(" cards."));
}

QString GuardController::aiSummaryText(const QString &sourceLabel, const AIStudySuggestion &suggestion) const
{
    const qsizetype tasks = suggestion.tasks.size();
    const qsizetype cards = suggestion.cards.size();
    const QString head = sourceLabel + QStringLiteral(": ") + suggestion.message;
    if (m_language == AppLanguage::russian)
        return head + QStringLiteral("\n\nДобавлено задач: ") + QString::number(tasks) + QStringLiteral(". Добавлено карточек: ")
            + QString::number(cards) + u'.';
    return head + QStringLiteral("\n\nAdded ") + QString::number(tasks) + QStringLiteral(" task") + (tasks == 1 ? QString() : QStringLiteral("s"))
        + QStringLiteral(" and ") + QString::number(cards) + QStringLiteral(" card") + (cards == 1 ? QString() : QStringLiteral("s")) + u'.';
}

} // namespace studymoat
