// The card quiz: choosing cards, judging answers, counting proofs; adding and deleting cards.
#include "guard_controller.h"

namespace studymoat {

namespace {

// Which of two candidates the quiz asks first: more wrong answers, then fewer right ones, then a
// card never answered (older first) before the one answered longest ago.
bool asksBefore(const StudyCard &a, const StudyCard &b)
{
    if (a.wrongCount != b.wrongCount)
        return a.wrongCount > b.wrongCount;
    if (a.correctCount != b.correctCount)
        return a.correctCount < b.correctCount;
    if (a.lastAskedAt.has_value() != b.lastAskedAt.has_value())
        return !a.lastAskedAt.has_value();
    if (!a.lastAskedAt)
        return a.createdAt < b.createdAt;
    return *a.lastAskedAt < *b.lastAskedAt;
}

} // namespace

QList<StudyCard> GuardController::cardsMatchingCurrentTopic() const
{
    return m_studyCards.matching(m_normalizedStudyTopic);
}

void GuardController::setActiveStudyCard(const std::optional<StudyCard> &card)
{
    update(m_activeStudyCard, card, &GuardController::activeStudyCardChanged);
}

std::optional<StudyCard> GuardController::newStudyCard(const QString &topic, const QString &prompt, const QString &answer) const
{
    return StudyCard::create(topic.trimmed().isEmpty() ? m_currentStudyTopicText : topic, prompt, answer, m_services.clock->now());
}

void GuardController::prependCard(StudyCard card)
{
    emit studyCardAboutToBeInserted(0);
    m_studyCards.prepend(std::move(card));
    m_matchingCardCount.reset();
    emit studyCardInserted(0);
    emit studyCardsChanged();
    stateChanged();
}

void GuardController::removeCardAt(qsizetype index)
{
    emit studyCardAboutToBeRemoved(int(index));
    m_studyCards.removeAt(index);
    m_matchingCardCount.reset();
    emit studyCardRemoved(int(index));
}

void GuardController::selectNextStudyCard(bool log)
{
    Batch batch(*this);
    const QList<qsizetype> matching = m_studyCards.matchingIndices(m_normalizedStudyTopic);
    if (matching.isEmpty()) {
        setActiveStudyCard(std::nullopt);
        setQuizRevealedAnswer(std::nullopt);
        setQuizFeedback(m_currentStudyTopicText.trimmed().isEmpty()
                            ? t(u"quiz_initial")
                            : choose(QStringLiteral("No cards match the current study topic."),
                                     QStringLiteral("Нет карточек по текущей теме.")));
        return;
    }
    // The first card in bank order among the best by the ordering rules, which is what a stable
    // sort would put first; cards already proved in this session only when nothing else is left.
    const StudyCard *best = nullptr;
    const StudyCard *bestProved = nullptr;
    for (const qsizetype index : matching) {
        const StudyCard &card = m_studyCards.at(index);
        const StudyCard *&slot = m_currentSessionProofCardIDs.contains(card.id) ? bestProved : best;
        if (!slot || asksBefore(card, *slot))
            slot = &card;
    }
    setActiveStudyCard(*(best ? best : bestProved));
    setQuizAnswerText(QString());
    setQuizRevealedAnswer(std::nullopt);
    if (log)
        setQuizFeedback(choose(QStringLiteral("Next card selected."), QStringLiteral("Следующая карточка выбрана.")));
}

void GuardController::addStudyCard()
{
    Batch batch(*this);
    const std::optional<StudyCard> card = newStudyCard(m_newCardTopicText, m_newCardPromptText, m_newCardAnswerText);
    if (!card) {
        setQuizFeedback(t(u"card_needs_question_answer"));
        return;
    }
    prependCard(*card);
    setNewCardTopicText(QString());
    setNewCardPromptText(QString());
    setNewCardAnswerText(QString());
    saveStudyCards();
    if (!m_activeStudyCard)
        setActiveStudyCard(card);
    setQuizFeedback(t(u"card_added_feedback"));
    addEvent(QStringLiteral("Card added."));
}

void GuardController::deleteStudyCard(const StudyCard &card)
{
    Batch batch(*this);
    for (qsizetype index = m_studyCards.indexOf(card.id); index >= 0; index = m_studyCards.indexOf(card.id, index))
        removeCardAt(index);
    emit studyCardsChanged();
    stateChanged();
    saveStudyCards();
    if (m_activeStudyCard && m_activeStudyCard->id == card.id) {
        setActiveStudyCard(std::nullopt);
        selectNextStudyCard(false);
    }
    addEvent(QStringLiteral("Card deleted."));
}

void GuardController::deleteStudyCard(const QString &id)
{
    StudyCard card;
    card.id = QUuid::fromString(id);
    if (!card.id.isNull())
        deleteStudyCard(card);
}

void GuardController::submitQuizAnswer()
{
    Batch batch(*this);
    if (!m_activeStudyCard) {
        setQuizFeedback(t(u"add_card_first"));
        return;
    }
    const QString answer = m_quizAnswerText.trimmed();
    if (answer.isEmpty()) {
        setQuizFeedback(t(u"type_answer_first"));
        return;
    }
    const qsizetype index = m_studyCards.indexOf(m_activeStudyCard->id);
    if (index < 0) {
        setActiveStudyCard(std::nullopt);
        selectNextStudyCard(false);
        return;
    }
    StudyCard card = m_studyCards.at(index);
    const QDateTime now = m_services.clock->now();
    card.lastAskedAt = now;
    if (card.accepts(answer)) {
        card.correctCount = saturatingAdd(card.correctCount, 1);
        card.lastCorrectAt = now;
        m_studyCards.replace(index, card);
        emit studyCardUpdated(int(index));
        emit studyCardsChanged();
        setActiveStudyCard(card);
        saveStudyCards();
        setQuizAnswerText(QString());
        setQuizRevealedAnswer(std::nullopt);
        addQuizProof(card);
        selectNextStudyCard(false);
        return;
    }
    card.wrongCount = saturatingAdd(card.wrongCount, 1);
    m_studyCards.replace(index, card);
    emit studyCardUpdated(int(index));
    emit studyCardsChanged();
    setActiveStudyCard(card);
    saveStudyCards();
    setQuizRevealedAnswer(card.expectedAnswer);
    setQuizFeedback(t(u"incorrect_answer_feedback"));
    addEvent(QStringLiteral("Quiz answer was incorrect."));
}

void GuardController::revealQuizAnswer()
{
    Batch batch(*this);
    if (!m_activeStudyCard) {
        setQuizFeedback(t(u"no_card_selected"));
        return;
    }
    setQuizRevealedAnswer(m_activeStudyCard->expectedAnswer);
    setQuizFeedback(t(u"answer_revealed_feedback"));
}

void GuardController::addQuizProof(const StudyCard &card)
{
    if (m_mode != Mode::studying || !m_currentSessionID) {
        setQuizFeedback(choose(QStringLiteral("Correct. Start a study session to count cards toward a break."),
                               QStringLiteral("Верно. Начни учебную сессию, чтобы карточки засчитывались для отдыха.")));
        addEvent(QStringLiteral("Card answered correctly outside study session."));
        return;
    }
    if (m_config.requiredProofsToUnlock == 0) {
        setQuizFeedback(choose(QStringLiteral("Correct. Proofs are disabled, so the timer alone controls the break."),
                               QStringLiteral("Верно. Пруфы выключены, отдых контролирует только таймер.")));
        addEvent(QStringLiteral("Card answered correctly."));
        return;
    }
    if (!belongsToTopic(normalizedCardTopic(card), m_normalizedStudyTopic)) {
        setQuizFeedback(choose(QStringLiteral("Correct, but this card is not in the current study topic."),
                               QStringLiteral("Верно, но карточка не относится к текущей теме.")));
        addEvent(QStringLiteral("Card answered correctly outside current topic."));
        return;
    }
    if (m_currentSessionProofCardIDs.contains(card.id)) {
        setQuizFeedback(choose(QStringLiteral("Correct, but this card already counted in the current session."),
                               QStringLiteral("Верно, но эта карточка уже засчитана в текущей сессии.")));
        addEvent(QStringLiteral("Card answered correctly again."));
        return;
    }
    m_currentSessionProofCardIDs.insert(card.id);
    setCurrentSessionCardProofCount(m_currentSessionProofCardIDs.size());
    UserProgress progress = m_userProgress;
    progress.totalCardProofs = saturatingAdd(progress.totalCardProofs, 1);
    setUserProgress(progress);
    awardXP(10, QStringLiteral("Card proof completed."));
    saveUserProgress();
    setQuizFeedback(choose(QStringLiteral("Correct. Card proof: "), QStringLiteral("Верно. Пруф карточками: "))
                    + proofProgressText() + u'.');
    addEvent(QStringLiteral("Card proof completed: ") + card.prompt);
    tryUnlockBreakIfReady();
}

} // namespace studymoat
