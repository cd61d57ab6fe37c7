// The card quiz: choosing cards, judging answers, counting proofs; adding and deleting cards.
#include "cards_state.h"

#include "card_order.h"
#include "guard_controller.h"
#include "stored_values.h"

#include <QMap>

namespace studymoat {

const QString CardsState::fileName = QStringLiteral("study-cards.json");

CardsState::CardsState(GuardController &controller)
    : ControllerPart(controller), m_model(this), m_file(controller.services().storageFolder, fileName)
{
    m_model.setClock(&controller.clock());
}

void CardsState::load(const StoredStudyCards &stored)
{
    // An unreadable bank would look like none at all: say so now, not only at its first save.
    if (stored.unreadable) {
        m_file.markUnreadable();
        m_controller.notices()->add(Notices::Kind::unreadable, fileName, QString());
    }
    // Without stored cards the bank starts empty, and the later steps run just the same.
    m_model.replaceAll(StudyCardBank(stored.cards.value_or(QList<StudyCard>())));
    m_model.setLanguage(language());
    bankChanged();
}

void CardsState::save()
{
    m_controller.saveRecord(m_file, encodeStudyCards(bank().cards()), QStringLiteral("Could not save cards: "));
}

void CardsState::adoptSyncedCards(QList<StudyCard> cards)
{
    const auto batch = this->batch();
    m_model.replaceAll(StudyCardBank(std::move(cards)));
    bankChanged();
    save();
    // The active card is a copy, so it has to be refreshed from the new bank. If its id is gone,
    // another card is chosen.
    if (m_activeStudyCard) {
        const StudyCard *current = bank().find(m_activeStudyCard->id);
        if (!current) {
            setActiveStudyCard(std::nullopt);
            selectNextStudyCard(false);
        } else {
            setActiveStudyCard(*current);
        }
    }
}

// Has to follow every change to the bank. It drops the kept match count and raises the change
// number, without which memorySummary() would go on returning figures for the old cards.
void CardsState::bankChanged()
{
    m_matchingCardCount.reset();
    ++m_bankChanges;
    settle().stateChanged();
}

// Counts due cards and expected recall in one pass over the bank and keeps the result until the
// bank, the day or the topic changes. The returned reference is to the kept value, which the next
// recount replaces.
const CardsState::MemorySummary &CardsState::memorySummary() const
{
    const QString &topic = m_controller.session()->normalizedStudyTopic();
    const SummaryKey key{m_bankChanges, m_controller.currentDayKey(), topic};
    if (m_summary && m_summary->first == key)
        return m_summary->second;
    const QDateTime now = m_controller.clock().now();
    // The limit is the coming local midnight and not 24 hours from now: at 15:00 a card due at
    // 23:00 counts as due today, and one due at 00:00 does not.
    const qint64 endOfToday = now.toLocalTime().date().addDays(1).startOfDay().toMSecsSinceEpoch();
    const QDateTime inAWeek = now.addDays(7);
    const StudyCardBank &cards = bank();
    MemorySummary summary;
    QMap<QString, qint64> byTopic;
    double recallSum = 0;
    for (qsizetype i = 0; i < cards.size(); ++i) {
        const fsrs::Memory &memory = cards.memoryAt(i);
        // New cards have no memory to judge yet, so they count neither as due nor towards the
        // topic's recall.
        if (memory.isNew())
            continue;
        const bool due = cards.dueAt(i) < endOfToday;
        const bool inTopic = cards.belongsToTopic(i, topic);
        if (due) {
            ++summary.dueToday;
            ++byTopic[cardTopicLabel(cards.at(i), language())];
        }
        if (inTopic) {
            ++summary.topicCards;
            summary.topicDueToday += due ? 1 : 0;
            recallSum += memory.retrievabilityAt(inAWeek);
        }
    }
    // The map is ordered by its keys, so the topics come out sorted by label.
    for (auto entry = byTopic.cbegin(); entry != byTopic.cend(); ++entry)
        summary.dueByTopic.append({entry.key(), entry.value()});
    // The mean over the topic's cards that are not new: chances of 0.9 and 0.7 give 0.8. With no
    // such card it is 0, which avoids a division by zero.
    summary.topicRecallInAWeek = summary.topicCards > 0 ? recallSum / double(summary.topicCards) : 0;
    m_summary = std::pair(key, std::move(summary));
    return m_summary->second;
}

QString CardsState::dueByTopicText() const
{
    const MemorySummary &summary = memorySummary();
    if (summary.dueByTopic.isEmpty())
        return t(u"cards_nothing_due");
    QStringList topics;
    for (const auto &[topic, count] : summary.dueByTopic)
        topics.append(L10n::format(u"cards_due_topic", language(), {topic, QString::number(count)}));
    return L10n::format(u"cards_due_by_topic", language(), {topics.join(QStringLiteral(", "))});
}

qint64 CardsState::matchingCardCount() const
{
    const QString &topic = m_controller.session()->normalizedStudyTopic();
    // The kept count holds for one topic only. A change of cards clears it through bankChanged(),
    // and a change of topic is noticed here.
    if (!m_matchingCardCount || m_matchingCardCount->first != topic)
        m_matchingCardCount = std::pair(topic, qint64(bank().countMatching(topic)));
    return m_matchingCardCount->second;
}

QList<StudyCard> CardsState::cardsMatchingCurrentTopic() const
{
    return bank().matching(m_controller.session()->normalizedStudyTopic());
}

qint64 CardsState::requiredProofsToUnlock() const
{
    return m_controller.settings()->config().requiredProofsToUnlock;
}

QString CardsState::proofText(QStringView offKey, QStringView countKey) const
{
    const qint64 required = requiredProofsToUnlock();
    // Zero required proofs means that cards play no part in unlocking, so a fixed text is shown
    // instead of a number.
    return required == 0 ? t(offKey) : L10n::plural(countKey, language(), required);
}

QString CardsState::proofPolicyText() const
{
    return proofText(u"timer_only", u"proof_policy_cards");
}

QString CardsState::proofProgressText() const
{
    const qint64 required = requiredProofsToUnlock();
    if (required == 0)
        return t(u"off");
    return L10n::format(u"proof_progress", language(), {QString::number(m_currentSessionCardProofCount), QString::number(required)});
}

QString CardsState::cardProofDescription() const
{
    return proofText(u"proof_off", u"card_proof_description");
}

QString CardsState::cardBankSubtitle() const
{
    return L10n::format(u"card_bank_subtitle", language(), {QString::number(bank().size()), QString::number(matchingCardCount())});
}

QString CardsState::activeCardTopicText() const
{
    return m_activeStudyCard ? cardTopicLabel(*m_activeStudyCard, language()) : QString();
}

QString CardsState::activeCardCountersText() const
{
    return m_activeStudyCard ? cardCountersText(*m_activeStudyCard, language()) : QString();
}

std::optional<StudyCard> CardsState::newStudyCard(const QString &topic, const QString &prompt, const QString &answer) const
{
    // A blank topic falls back to the session's. The result is empty when the card is refused, and
    // callers have to check for that.
    return StudyCard::create(topic.trimmed().isEmpty() ? m_controller.session()->currentStudyTopicText() : topic, prompt, answer,
                             m_controller.clock().now());
}

// Changes the bank in memory only; the caller saves, as addStudyCard() does.
void CardsState::prepend(StudyCard card)
{
    m_model.prepend(std::move(card));
    bankChanged();
}

void CardsState::clearProofs()
{
    // The set and the count go together, since addQuizProof() takes the count from the size of the
    // set.
    m_currentSessionProofCardIDs.clear();
    update(m_currentSessionCardProofCount, qint64(0), &CardsState::currentSessionCardProofCountChanged);
}

// Makes the next card for the session's topic the active one. `log` decides only whether the
// feedback is replaced: callers that pass false keep the message they have just set, unless no
// card is found.
void CardsState::selectNextStudyCard(bool log)
{
    const auto batch = this->batch();
    const QList<qsizetype> matching = bank().matchingIndices(m_controller.session()->normalizedStudyTopic());
    const QDateTime now = m_controller.clock().now();
    const qsizetype chosen = nextCardIndex(bank(), matching, m_currentSessionProofCardIDs, m_controller.settings()->config().cardOrder,
                                           now, now.toLocalTime().date().startOfDay());
    // A negative index means there is no card to ask. The feedback tells a missing topic from a
    // topic without cards.
    if (chosen < 0) {
        setActiveStudyCard(std::nullopt);
        setQuizRevealedAnswer(std::nullopt);
        setQuizFeedback(m_controller.session()->currentStudyTopicText().trimmed().isEmpty() ? t(u"quiz_initial")
                                                                                            : t(u"no_cards_match_topic"));
        return;
    }
    setActiveStudyCard(bank().at(chosen));
    // What was typed or revealed belongs to the previous card and must not carry over to this one.
    setQuizAnswerText(QString());
    setQuizRevealedAnswer(std::nullopt);
    if (log)
        setQuizFeedback(t(u"next_card_selected"));
}

void CardsState::addStudyCard()
{
    const auto batch = this->batch();
    const std::optional<StudyCard> card = newStudyCard(m_newCardTopicText, m_newCardPromptText, m_newCardAnswerText);
    if (!card) {
        setQuizFeedback(t(u"card_needs_question_answer"));
        return;
    }
    prepend(*card);
    // The fields are emptied only after the card was accepted, so a refused one leaves the user's
    // text in place to be completed.
    setNewCardTopicText(QString());
    setNewCardPromptText(QString());
    setNewCardAnswerText(QString());
    save();
    if (!m_activeStudyCard)
        setActiveStudyCard(card);
    setQuizFeedback(t(u"card_added_feedback"));
    m_controller.addEvent(QStringLiteral("Card added."));
}

void CardsState::deleteStudyCard(const StudyCard &card)
{
    const auto batch = this->batch();
    // Removes each card with this id. After a removal the next card slides into the same index, so
    // the search goes on from there: with ids A, B, B, index 1 is removed twice.
    for (qsizetype index = bank().indexOf(card.id); index >= 0; index = bank().indexOf(card.id, index))
        m_model.removeAt(index);
    bankChanged();
    save();
    if (m_activeStudyCard && m_activeStudyCard->id == card.id) {
        setActiveStudyCard(std::nullopt);
        selectNextStudyCard(false);
    }
    m_controller.addEvent(QStringLiteral("Card deleted."));
}

void CardsState::deleteStudyCard(const QString &id)
{
    // Deleting reads nothing but the id, so a card holding only that is enough. Text that is no
    // valid id becomes a null one and is ignored.
    StudyCard card;
    card.id = QUuid::fromString(id);
    if (!card.id.isNull())
        deleteStudyCard(card);
}

// Judges the typed answer, records it on the card and saves, whether right or wrong. A right
// answer may then count as a proof and leads to the next card, while a wrong one keeps the card
// active with its answer shown.
void CardsState::submitQuizAnswer()
{
    const auto batch = this->batch();
    if (!m_activeStudyCard) {
        setQuizFeedback(t(u"add_card_first"));
        return;
    }
    const QString answer = m_quizAnswerText.trimmed();
    if (answer.isEmpty()) {
        setQuizFeedback(t(u"type_answer_first"));
        return;
    }
    // The active card is a copy and its original may have left the bank. The answer is recorded on
    // the bank's card, and if there is none, another is chosen and nothing is counted.
    const qsizetype index = bank().indexOf(m_activeStudyCard->id);
    if (index < 0) {
        setActiveStudyCard(std::nullopt);
        selectNextStudyCard(false);
        return;
    }
    StudyCard card = bank().at(index);
    const QDateTime now = m_controller.clock().now();
    card.lastAskedAt = now;
    const bool right = card.accepts(answer);
    // Read now because a right answer clears it further down, while the commitment still has to
    // know whether the answer had been on show.
    const bool revealed = m_quizRevealedAnswer.has_value();
    if (right) {
        // The counters stop at their largest value instead of overflowing.
        card.correctCount = saturatingAdd(card.correctCount, 1);
        card.lastCorrectAt = now;
    } else {
        card.wrongCount = saturatingAdd(card.wrongCount, 1);
    }
    card.addReview({wholeSecondInstant(now), right, m_controller.currentSessionID()});
    m_model.replace(index, card);
    bankChanged();
    // The active copy takes over the new counters and review, so the texts about it match the
    // bank.
    setActiveStudyCard(card);
    save();
    m_controller.commitment()->noteAnswer(card, right, revealed);
    if (right) {
        setQuizAnswerText(QString());
        setQuizRevealedAnswer(std::nullopt);
        // Comes before the choice of the next card, so that choice already knows this card as
        // proven. The feedback set here survives because the choice is made with false.
        addQuizProof(card);
        selectNextStudyCard(false);
        return;
    }
    // The answer is now on show, so another try at this card is passed to the commitment as
    // revealed.
    setQuizRevealedAnswer(card.expectedAnswer);
    setQuizFeedback(t(u"incorrect_answer_feedback"));
    m_controller.addEvent(QStringLiteral("Quiz answer was incorrect."));
}

void CardsState::revealQuizAnswer()
{
    const auto batch = this->batch();
    if (!m_activeStudyCard) {
        setQuizFeedback(t(u"no_card_selected"));
        return;
    }
    // Showing the answer adds no review and changes no counter; it matters once an answer is
    // submitted.
    setQuizRevealedAnswer(m_activeStudyCard->expectedAnswer);
    setQuizFeedback(t(u"answer_revealed_feedback"));
}

// Turns a right answer into a proof if a study session runs, proofs are required, the card fits
// the topic and it has not counted yet. The first condition that fails decides the feedback, and
// no proof is added.
void CardsState::addQuizProof(const StudyCard &card)
{
    if (m_controller.session()->mode() != SessionState::Mode::studying || !m_controller.currentSessionID()) {
        setQuizFeedback(t(u"proof_outside_session"));
        m_controller.addEvent(QStringLiteral("Card answered correctly outside study session."));
        return;
    }
    if (requiredProofsToUnlock() == 0) {
        setQuizFeedback(t(u"proof_timer_only"));
        m_controller.addEvent(QStringLiteral("Card answered correctly."));
        return;
    }
    if (!belongsToTopic(normalizedCardTopic(card), m_controller.session()->normalizedStudyTopic())) {
        setQuizFeedback(t(u"proof_outside_topic"));
        m_controller.addEvent(QStringLiteral("Card answered correctly outside current topic."));
        return;
    }
    // A card counts once until clearProofs() empties the set, so repeating an easy card does not
    // bring the break closer.
    if (m_currentSessionProofCardIDs.contains(card.id)) {
        setQuizFeedback(t(u"proof_already_counted"));
        m_controller.addEvent(QStringLiteral("Card answered correctly again."));
        return;
    }
    m_currentSessionProofCardIDs.insert(card.id);
    update(m_currentSessionCardProofCount, qint64(m_currentSessionProofCardIDs.size()), &CardsState::currentSessionCardProofCountChanged);
    ProgressState &progress = *m_controller.progress();
    // The changed copy is put back before XP is awarded; held until later, it could overwrite what
    // the award changes.
    UserProgress counted = progress.userProgress();
    counted.totalCardProofs = saturatingAdd(counted.totalCardProofs, 1);
    progress.setUserProgress(counted);
    progress.awardXP(10, QStringLiteral("Card proof completed."));
    progress.save();
    // Built after the count was updated, so the text includes this proof.
    setQuizFeedback(L10n::format(u"proof_counted", language(), {proofProgressText()}));
    m_controller.addEvent(QStringLiteral("Card proof completed: ") + card.prompt);
    // Last, because this may be the proof that was still missing for the break.
    m_controller.tryUnlockBreakIfReady();
}

} // namespace studymoat
