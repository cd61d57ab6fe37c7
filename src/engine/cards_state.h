#pragma once

#include "controller_part.h"
#include "list_models.h"
#include "record_file.h"
#include "study_card.h"

#include <QSet>
#include <QUuid>

#include <optional>

namespace studymoat {

struct StoredStudyCards;

// The card bank and the quiz: the cards, the card asked now, what the last answer earned, the new
// card's form and the proofs of the running session.
class CardsState : public ControllerPart
{
    Q_OBJECT
    Q_PROPERTY(studymoat::StudyCardListModel *model READ model CONSTANT)
    Q_PROPERTY(studymoat::StudyCard activeStudyCard READ activeStudyCardValue NOTIFY activeStudyCardChanged)
    Q_PROPERTY(bool hasActiveStudyCard READ hasActiveStudyCard NOTIFY activeStudyCardChanged)
    Q_PROPERTY(qint64 currentSessionCardProofCount READ currentSessionCardProofCount NOTIFY currentSessionCardProofCountChanged)
    Q_PROPERTY(QString quizFeedback READ quizFeedback NOTIFY quizFeedbackChanged)
    Q_PROPERTY(QString quizRevealedAnswer READ quizRevealedAnswerText NOTIFY quizRevealedAnswerChanged)
    Q_PROPERTY(bool hasQuizRevealedAnswer READ hasQuizRevealedAnswer NOTIFY quizRevealedAnswerChanged)
    Q_PROPERTY(QString newCardTopicText READ newCardTopicText WRITE setNewCardTopicText NOTIFY newCardTopicTextChanged)
    Q_PROPERTY(QString newCardPromptText READ newCardPromptText WRITE setNewCardPromptText NOTIFY newCardPromptTextChanged)
    Q_PROPERTY(QString newCardAnswerText READ newCardAnswerText WRITE setNewCardAnswerText NOTIFY newCardAnswerTextChanged)
    Q_PROPERTY(QString quizAnswerText READ quizAnswerText WRITE setQuizAnswerText NOTIFY quizAnswerTextChanged)

    Q_PROPERTY(qint64 topicCardCount READ matchingCardCount NOTIFY topicCardCountChanged STORED false)
    Q_PROPERTY(qint64 requiredProofsToUnlock READ requiredProofsToUnlock NOTIFY requiredProofsToUnlockChanged STORED false)
    Q_PROPERTY(QString proofPolicyText READ proofPolicyText NOTIFY proofPolicyTextChanged STORED false)
    Q_PROPERTY(QString proofProgressText READ proofProgressText NOTIFY proofProgressTextChanged STORED false)
    Q_PROPERTY(QString cardProofDescription READ cardProofDescription NOTIFY cardProofDescriptionChanged STORED false)
    Q_PROPERTY(QString cardBankSubtitle READ cardBankSubtitle NOTIFY cardBankSubtitleChanged STORED false)
    Q_PROPERTY(QString activeCardTopicText READ activeCardTopicText NOTIFY activeCardTopicTextChanged STORED false)
    Q_PROPERTY(QString activeCardCountersText READ activeCardCountersText NOTIFY activeCardCountersTextChanged STORED false)
    // The cards whose next answer is due by the end of today, in the whole bank; and by topic.
    Q_PROPERTY(qint64 dueTodayCount READ dueTodayCount NOTIFY dueTodayCountChanged STORED false)
    Q_PROPERTY(QString dueByTopicText READ dueByTopicText NOTIFY dueByTopicTextChanged STORED false)

public:
    static const QString fileName;

    // What the bank's memory says today: worked out once per change of the bank, of the topic and of
    // the day.
    struct MemorySummary
    {
        qint64 dueToday = 0;
        QList<std::pair<QString, qint64>> dueByTopic; // topic labels in order, with their due cards
        qint64 topicCards = 0;                        // the current topic's cards answered at least once
        qint64 topicDueToday = 0;
        double topicRecallInAWeek = 0;                // their mean probability of recall 7 days from now
    };

    explicit CardsState(GuardController &controller);

    StudyCardListModel *model() { return &m_model; }
    const StudyCardBank &bank() const { return m_model.rows(); }
    const std::optional<StudyCard> &activeStudyCard() const { return m_activeStudyCard; }
    StudyCard activeStudyCardValue() const { return m_activeStudyCard.value_or(StudyCard()); }
    bool hasActiveStudyCard() const { return m_activeStudyCard.has_value(); }
    qint64 currentSessionCardProofCount() const { return m_currentSessionCardProofCount; }
    const QSet<QUuid> &currentSessionProofCardIDs() const { return m_currentSessionProofCardIDs; }
    QString quizFeedback() const { return m_quizFeedback; }
    const std::optional<QString> &quizRevealedAnswer() const { return m_quizRevealedAnswer; }
    QString quizRevealedAnswerText() const { return m_quizRevealedAnswer.value_or(QString()); }
    bool hasQuizRevealedAnswer() const { return m_quizRevealedAnswer.has_value(); }
    QString newCardTopicText() const { return m_newCardTopicText; }
    QString newCardPromptText() const { return m_newCardPromptText; }
    QString newCardAnswerText() const { return m_newCardAnswerText; }
    QString quizAnswerText() const { return m_quizAnswerText; }

    // How many cards match the current topic, counted once per change of the bank or the topic.
    qint64 matchingCardCount() const;
    qint64 requiredProofsToUnlock() const;
    QString proofPolicyText() const;
    QString proofProgressText() const;
    QString cardProofDescription() const;
    QString cardBankSubtitle() const;
    QString activeCardTopicText() const;
    QString activeCardCountersText() const;
    qint64 dueTodayCount() const { return memorySummary().dueToday; }
    QString dueByTopicText() const;
    const MemorySummary &memorySummary() const;
    // The cards of the current study topic, in bank order.
    QList<StudyCard> cardsMatchingCurrentTopic() const;

    void setNewCardTopicText(const QString &text) { update(m_newCardTopicText, text, &CardsState::newCardTopicTextChanged); }
    void setNewCardPromptText(const QString &text) { update(m_newCardPromptText, text, &CardsState::newCardPromptTextChanged); }
    void setNewCardAnswerText(const QString &text) { update(m_newCardAnswerText, text, &CardsState::newCardAnswerTextChanged); }
    void setQuizAnswerText(const QString &text) { update(m_quizAnswerText, text, &CardsState::quizAnswerTextChanged); }
    void setQuizFeedback(const QString &text) { update(m_quizFeedback, text, &CardsState::quizFeedbackChanged); }

    Q_INVOKABLE void selectNextStudyCard(bool log);
    Q_INVOKABLE void addStudyCard();
    Q_INVOKABLE void deleteStudyCard(const QString &id);
    void deleteStudyCard(const StudyCard &card);
    Q_INVOKABLE void submitQuizAnswer();
    Q_INVOKABLE void revealQuizAnswer();

    // The controller's start-up, session bookkeeping and the coach's suggestions.
    void load(const StoredStudyCards &stored);
    void save();
    // A card made by the program, filed under `topic`, or under the current study topic when that is blank.
    std::optional<StudyCard> newStudyCard(const QString &topic, const QString &prompt, const QString &answer) const;
    void prepend(StudyCard card);
    void clearProofs();
    // The bank as merged with the other devices' copies: stored, and the card asked now follows it.
    void adoptSyncedCards(QList<StudyCard> cards);
    RecordFile &file() { return m_file; }

signals:
    void activeStudyCardChanged();
    void currentSessionCardProofCountChanged();
    void quizFeedbackChanged();
    void quizRevealedAnswerChanged();
    void newCardTopicTextChanged();
    void newCardPromptTextChanged();
    void newCardAnswerTextChanged();
    void quizAnswerTextChanged();
    void topicCardCountChanged();
    void requiredProofsToUnlockChanged();
    void proofPolicyTextChanged();
    void proofProgressTextChanged();
    void cardProofDescriptionChanged();
    void cardBankSubtitleChanged();
    void activeCardTopicTextChanged();
    void activeCardCountersTextChanged();
    void dueTodayCountChanged();
    void dueByTopicTextChanged();

private:
    void setActiveStudyCard(const std::optional<StudyCard> &card) { update(m_activeStudyCard, card, &CardsState::activeStudyCardChanged); }
    void setQuizRevealedAnswer(const std::optional<QString> &answer) { update(m_quizRevealedAnswer, answer, &CardsState::quizRevealedAnswerChanged); }
    void addQuizProof(const StudyCard &card);
    // The text of `offKey` without required proofs, else the one of `countKey` for their number.
    QString proofText(QStringView offKey, QStringView countKey) const;
    void bankChanged();

    StudyCardListModel m_model;
    RecordFile m_file;
    std::optional<StudyCard> m_activeStudyCard;
    qint64 m_currentSessionCardProofCount = 0;
    QSet<QUuid> m_currentSessionProofCardIDs;
    QString m_quizFeedback;
    std::optional<QString> m_quizRevealedAnswer;
    QString m_newCardTopicText;
    QString m_newCardPromptText;
    QString m_newCardAnswerText;
    QString m_quizAnswerText;
    // The topic the count below was made for; answers change a card's counters, never its topic.
    mutable std::optional<std::pair<QString, qint64>> m_matchingCardCount;
    // Counts every change of the bank, answers included, for the summary's cache.
    quint64 m_bankChanges = 0;
    struct SummaryKey
    {
        quint64 bankChanges;
        QString day;
        QString topic;
        friend bool operator==(const SummaryKey &, const SummaryKey &) = default;
    };
    mutable std::optional<std::pair<SummaryKey, MemorySummary>> m_summary;
};

} // namespace studymoat
