#pragma once

#include <QDateTime>

#include <array>
#include <optional>

namespace studymoat::fsrs {

// FSRS-6, the free spaced-repetition scheduler: a card's memory is its stability (the days until
// recall falls to 90 %) and its difficulty (1 to 10), and each answer moves both. The weights are
// the published defaults; every step rounds as the reference implementation does, so the two agree.
inline constexpr std::array<double, 21> defaultWeights{
    0.212, 1.2931, 2.3065, 8.2956, 6.4133, 0.8334, 3.0194, 0.001, 1.8722, 0.1666, 0.796,
    1.4835, 0.0614, 0.2629, 1.6483, 0.6014, 1.8729, 0.5425, 0.0912, 0.0658, 0.1542,
};
// The recall the intervals aim at.
inline constexpr double requestedRetention = 0.9;
inline constexpr qint64 longestIntervalDays = 36500;

enum class Grade { again = 1, hard = 2, good = 3, easy = 4 };

struct MemoryState
{
    double stability = 0;
    double difficulty = 0;
    friend bool operator==(const MemoryState &, const MemoryState &) = default;
};

// The memory after an answer `elapsedDays` after the last one (nothing: a card's first answer). An
// answer on the day of the last one follows the short-term rule.
MemoryState nextState(const std::optional<MemoryState> &state, qint64 elapsedDays, Grade grade);
// The probability of recall `elapsedDays` after the last answer.
double retrievability(qint64 elapsedDays, double stability);
// Days from the last answer to the next, at the requested retention.
qint64 intervalDays(double stability);

// Days between two answers as the algorithm counts them: calendar days in UTC.
qint64 calendarDaysBetween(const QDateTime &earlier, const QDateTime &later);
// Whole 24-hour days since the last answer, as recall is read between answers (0 before it).
qint64 wholeDaysBetween(const QDateTime &earlier, const QDateTime &later);

// Follows one card's answers in order.
class Memory
{
public:
    // Takes in an answer given at `at`; answers come in time order.
    void review(const QDateTime &at, bool correct);

    bool isNew() const { return !m_answered; }
    // The memory after the answers; none before the first.
    const MemoryState *state() const { return m_answered ? &m_state : nullptr; }
    const QDateTime &lastReview() const { return m_lastReview; }
    const QDateTime &firstReview() const { return m_firstReview; }
    // The probability of recall at `now`; 0 for a card never answered.
    double retrievabilityAt(const QDateTime &now) const;
    // When the card is next due; invalid for a card never answered.
    QDateTime due() const;

private:
    MemoryState m_state;
    bool m_answered = false;
    QDateTime m_lastReview;
    QDateTime m_firstReview;
};

} // namespace studymoat::fsrs
