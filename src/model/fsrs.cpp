/*
 * Computes how long a card stays remembered and when it should be asked again. Memory feeds each
 * answer to nextState, which picks one of four stability rules (first answer, same day, lapse,
 * recall) and then moves the difficulty. The resulting stability drives both the recall curve and
 * the next interval. Stability has to stay above zero, since it is divided by and raised to
 * negative powers; the clamps to 0.001 keep it so.
 */
#include "fsrs.h"

#include <algorithm>
#include <cmath>

namespace studymoat::fsrs {

namespace {

constexpr auto &w = defaultWeights;
constexpr double shortestStability = 0.001;
constexpr double longestStability = 36500;
constexpr qint64 millisecondsPerDay = 24 * 60 * 60 * 1000;

// Eight decimals, halves rounded up, as every step of the reference does.
double rounded(double value)
{
    return std::floor(value * 1e8 + 0.5) / 1e8;
}

// The upper bound is applied last, so it wins should low exceed high.
double clamped(double value, double low, double high)
{
    return std::min(std::max(value, low), high);
}

// The forgetting curve's shape: recall is (1 + factor · t / S) ^ decay, which is 90 % at t = S.
const double decay = -w[20];
// About 0.98 with the default weights. It reads decay, so it must stay defined after it.
const double factor = rounded(std::exp(std::log(0.9) / decay) - 1);

// Not clamped here: easy gives about -4.77, and nextDifficulty pulls toward that raw value. A
// first answer is clamped by nextState.
double initialDifficulty(Grade grade)
{
    return rounded(w[4] - std::exp((int(grade) - 1) * w[5]) + 1);
}

double initialStability(Grade grade)
{
    return std::max(w[int(grade) - 1], 0.1);
}

double nextDifficulty(double difficulty, Grade grade)
{
    // Good leaves this at 0 and again makes it about 6.04: from difficulty 5, again steps to about
    // 8.35, and the pull brings it to about 8.34.
    const double delta = -w[6] * (int(grade) - 3);
    // The closer to 10, the smaller the step (linear damping), then a pull toward an easy card's.
    const double stepped = difficulty + rounded(delta * (10 - difficulty) / 9);
    return clamped(rounded(w[7] * initialDifficulty(Grade::easy) + (1 - w[7]) * stepped), 1, 10);
}

double shortTermStability(double stability, Grade grade)
{
    const double increase = std::pow(stability, -w[19]) * std::exp(w[17] * (int(grade) - 3 + w[18]));
    // From hard upward a same-day answer never lowers stability: good at 2.3065 gives a factor of
    // about 0.995, which becomes 1.
    const double masked = grade >= Grade::hard ? std::max(increase, 1.0) : increase;
    return rounded(clamped(stability * masked, shortestStability, longestStability));
}

double recallStability(double difficulty, double stability, double recall, Grade grade)
{
    const double hardPenalty = grade == Grade::hard ? w[15] : 1;
    const double easyBonus = grade == Grade::easy ? w[16] : 1;
    // Growth shrinks as difficulty, stability or recall rises; at a recall of 1 it is 0 and
    // stability stays put.
    const double growth = std::exp(w[8]) * (11 - difficulty) * std::pow(stability, -w[9]) * (std::exp((1 - recall) * w[10]) - 1)
        * hardPenalty * easyBonus;
    return rounded(clamped(stability * (1 + growth), shortestStability, longestStability));
}

double forgetStability(double difficulty, double stability, double recall)
{
    return rounded(clamped(w[11] * std::pow(difficulty, -w[12]) * (std::pow(stability + 1, w[13]) - 1)
                               * std::exp((1 - recall) * w[14]),
                           shortestStability, longestStability));
}

} // namespace

double retrievability(qint64 elapsedDays, double stability)
{
    return rounded(std::pow(1 + factor * double(elapsedDays) / stability, decay));
}

qint64 intervalDays(double stability)
{
    static const double modifier = rounded((std::pow(requestedRetention, 1 / decay) - 1) / factor);
    // At a retention of 0.9 the modifier is 1, so stability 2.3065 gives 2 days and 0.212 is
    // lifted to 1.
    return std::min<qint64>(std::max<qint64>(1, qint64(std::floor(stability * modifier + 0.5))), longestIntervalDays);
}

MemoryState nextState(const std::optional<MemoryState> &state, qint64 elapsedDays, Grade grade)
{
    if (!state)
        return {initialStability(grade), clamped(initialDifficulty(grade), 1, 10)};
    const double s = state->stability;
    const double d = state->difficulty;
    const double recall = retrievability(elapsedDays, s);
    double stability;
    if (elapsedDays == 0) {
        stability = shortTermStability(s, grade);
    } else if (grade == Grade::again) {
        // A lapse never leaves the card more stable than before, nor below what the short term keeps.
        const double floor = rounded(s / std::exp(w[17] * w[18]));
        // The smaller value wins: stability 10, difficulty 5 and 10 elapsed days give about 9.52
        // and 1.39, so 1.39 is kept.
        stability = clamped(floor, shortestStability, forgetStability(d, s, recall));
    } else {
        stability = recallStability(d, s, recall, grade);
    }
    return {stability, nextDifficulty(d, grade)};
}

// 23:59 to 00:01 UTC counts as one day here but as none in wholeDaysBetween. Negative when later
// precedes earlier.
qint64 calendarDaysBetween(const QDateTime &earlier, const QDateTime &later)
{
    return earlier.toUTC().date().daysTo(later.toUTC().date());
}

qint64 wholeDaysBetween(const QDateTime &earlier, const QDateTime &later)
{
    const qint64 milliseconds = earlier.msecsTo(later);
    return milliseconds <= 0 ? 0 : milliseconds / millisecondsPerDay;
}

void Memory::review(const QDateTime &at, bool correct)
{
    const Grade grade = correct ? Grade::good : Grade::again;
    if (!m_answered) {
        m_state = nextState(std::nullopt, 0, grade);
        m_firstReview = at;
        m_answered = true;
    } else {
        // An answer stamped before the last one (the clock was set back) counts as the same day.
        m_state = nextState(m_state, std::max<qint64>(calendarDaysBetween(m_lastReview, at), 0), grade);
    }
    m_lastReview = at;
}

double Memory::retrievabilityAt(const QDateTime &now) const
{
    return m_answered ? retrievability(wholeDaysBetween(m_lastReview, now), m_state.stability) : 0;
}

QDateTime Memory::due() const
{
    return m_answered ? m_lastReview.addMSecs(intervalDays(m_state.stability) * millisecondsPerDay) : QDateTime();
}

} // namespace studymoat::fsrs
