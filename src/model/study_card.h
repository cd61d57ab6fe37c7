#pragma once

#include "fsrs.h"
#include "json_io.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace studymoat {

// The canonical form of an answer or a topic: Unicode default lower case, ё read as е, the accents
// of precomposed letters and width variants folded away, white space trimmed and inner runs joined
// by one space, no spaces around + - * / = ^ ( ), and no trailing run of . ; : ! ?
QString normalizeStudyAnswer(const QString &text);

// An answer or an expected alternative read as a number: trimmed, every U+0020 deleted, commas made
// full stops, then the whole text parsed as the C library's strtod does in the C locale, whatever
// the process locale is. Nothing when any of the text is left over.
std::optional<double> studyAnswerNumber(QStringView text);

// One answer to a card: when, whether it was right, and in which study session (none outside one).
struct CardReview
{
    QDateTime at;
    bool correct = false;
    std::optional<QUuid> session;
    UnknownMembers unknownMembers = {}; // of a newer version, kept for the next save

    friend bool operator==(const CardReview &, const CardReview &) = default;
};

// A recall card; stored in "study-cards.json".
struct StudyCard
{
    Q_GADGET
    Q_PROPERTY(QString id READ idText)
    Q_PROPERTY(bool hasTopic READ hasTopic)
    Q_PROPERTY(QString topic READ topicText)
    Q_PROPERTY(QString prompt MEMBER prompt)
    Q_PROPERTY(QString expectedAnswer MEMBER expectedAnswer)
    Q_PROPERTY(QDateTime createdAt MEMBER createdAt)
    Q_PROPERTY(qint64 correctCount MEMBER correctCount)
    Q_PROPERTY(qint64 wrongCount MEMBER wrongCount)
    Q_PROPERTY(QDateTime lastAskedAt READ lastAskedAtOrInvalid)
    Q_PROPERTY(QDateTime lastCorrectAt READ lastCorrectAtOrInvalid)
    Q_PROPERTY(QStringList acceptedAnswers READ acceptedAnswers)

public:
    QUuid id;
    std::optional<QString> topic;
    QString prompt;
    QString expectedAnswer; // alternatives separated by "|"
    QDateTime createdAt;
    qint64 correctCount = 0;
    qint64 wrongCount = 0;
    std::optional<QDateTime> lastAskedAt;
    std::optional<QDateTime> lastCorrectAt;
    // Every answer, oldest first; only the newest maxReviews are kept.
    QList<CardReview> reviews;
    // Keys of the card's object that this version does not know, written back after its own.
    UnknownMembers unknownMembers;

    static constexpr qsizetype maxReviews = 200;
    // Adds an answer to the log, dropping the oldest beyond maxReviews.
    void addReview(CardReview review);

    // A new card as the program creates it: a fresh id, the three texts trimmed, no counters. Nothing
    // when the prompt or the answer is blank; a blank topic means no topic.
    static std::optional<StudyCard> create(const QString &topic, const QString &prompt, const QString &answer,
                                           const QDateTime &now);

    // The normalised, non-empty alternatives of expectedAnswer, in order, duplicates kept.
    QStringList acceptedAnswers() const;
    // Whether a typed answer is correct: equal to an alternative once both are normalised, or within
    // 0.000001 of an alternative that reads as a number.
    Q_INVOKABLE bool accepts(const QString &answer) const;

    QString idText() const;
    bool hasTopic() const { return topic.has_value(); }
    QString topicText() const { return topic.value_or(QString()); }
    // Views show absent instants as invalid dates.
    QDateTime lastAskedAtOrInvalid() const { return lastAskedAt.value_or(QDateTime()); }
    QDateTime lastCorrectAtOrInvalid() const { return lastCorrectAt.value_or(QDateTime()); }

    friend bool operator==(const StudyCard &, const StudyCard &) = default;
};

// The normalised topic a card is filed under; a card without a topic has the empty one.
QString normalizedCardTopic(const StudyCard &card);

// The topic rule on normalised texts: an empty current topic takes every card, any other only the
// cards whose normalised topic equals it exactly.
inline bool belongsToTopic(QStringView normalizedCardTopic, QStringView normalizedCurrentTopic)
{
    return normalizedCurrentTopic.isEmpty() || normalizedCardTopic == normalizedCurrentTopic;
}

// Whether `card` belongs to the topic the user typed (not yet normalised).
bool cardBelongsToTopic(const StudyCard &card, const QString &currentTopicText);

// "study-cards.json": one array of card objects. A single bad card fails the whole bank, and so does
// any text that is not strict JSON (strictJsonText). Keys this version does not know, in a card or
// in an answer, are kept as they were written.
std::optional<QList<StudyCard>> decodeStudyCards(const QByteArray &json);
// The same through Qt's JSON document alone; decodeStudyCards gives the same result for every input
// and is much faster on the files this program writes.
std::optional<QList<StudyCard>> decodeStudyCardsThroughDocument(const QByteArray &json);
// The direct reader of the form this program writes, on its own and without the strict check in
// front: nothing whenever it gives up. It leaves the UTF-8 check to that one; on valid UTF-8,
// whatever it reads must be strict JSON holding these very cards.
std::optional<QList<StudyCard>> decodeStudyCardsDirectly(const QByteArray &json);
QByteArray encodeStudyCards(const QList<StudyCard> &cards);

// The card bank, newest first, with each card's normalised topic kept beside it so that picking the
// cards of a topic compares ready strings. Every change goes through the methods below, which keep
// the two lists in step.
class StudyCardBank
{
public:
    StudyCardBank() = default;
    explicit StudyCardBank(QList<StudyCard> cards) { replaceAll(std::move(cards)); }

    const QList<StudyCard> &cards() const { return m_cards; }
    qsizetype size() const { return m_cards.size(); }
    bool isEmpty() const { return m_cards.isEmpty(); }
    const StudyCard &at(qsizetype index) const { return m_cards.at(index); }
    // The memory of the card at `index` after its answers, worked out once per change of the card.
    const fsrs::Memory &memoryAt(qsizetype index) const { return memoryEntry(index).memory; }
    // Its probability of recall at `now` (milliseconds since the epoch), worked out again only when
    // another whole day has passed since its last answer; 0 for a card never answered.
    double recallAt(qsizetype index, qint64 now) const;
    double recallAt(qsizetype index, const QDateTime &now) const { return recallAt(index, now.toMSecsSinceEpoch()); }
    // When it is next due and when it was first answered, in milliseconds since the epoch; both 0
    // for a card never answered.
    qint64 dueAt(qsizetype index) const { return memoryEntry(index).due; }
    qint64 firstAnswerAt(qsizetype index) const { return memoryEntry(index).first; }
    bool isAnswered(qsizetype index) const { return memoryEntry(index).first != 0; }
    const QString &normalizedTopicAt(qsizetype index) const { return m_topics.at(index); }

    // The first card with `id` at or after `from`; -1 when there is none.
    qsizetype indexOf(const QUuid &id, qsizetype from = 0) const;
    const StudyCard *find(const QUuid &id) const;

    void prepend(StudyCard card);
    void removeAt(qsizetype index);
    // Removes every card with `id`; returns how many went.
    qsizetype removeAll(const QUuid &id);
    // Puts `card` in place of the one at `index` (counters changed, for instance).
    void replace(qsizetype index, StudyCard card);
    void replaceAll(QList<StudyCard> cards);

    // Whether the card at `index` belongs to the normalised current topic.
    bool belongsToTopic(qsizetype index, const QString &normalizedTopic) const
    {
        return studymoat::belongsToTopic(m_topics.at(index), normalizedTopic);
    }
    // The cards (or their positions) of a normalised topic, in bank order.
    QList<StudyCard> matching(const QString &normalizedTopic) const;
    QList<qsizetype> matchingIndices(const QString &normalizedTopic) const;
    qsizetype countMatching(const QString &normalizedTopic) const;

    friend bool operator==(const StudyCardBank &a, const StudyCardBank &b) { return a.m_cards == b.m_cards; }

private:
    struct Memory
    {
        bool known = false; // worked out from the card's log
        fsrs::Memory memory;
        qint64 first = 0;
        qint64 last = 0;
        qint64 due = 0;
        qint64 recallDays = -1; // the whole days `recall` is for
        double recall = 0;
    };
    Memory &memoryEntry(qsizetype index) const;

    QList<StudyCard> m_cards;
    QList<QString> m_topics; // normalizedCardTopic of m_cards[i]
    // The memory of m_cards[i] once asked for; not known until then and after the card changes.
    mutable QList<Memory> m_memories;
};

} // namespace studymoat
