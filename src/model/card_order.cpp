#include "card_order.h"

namespace studymoat {

namespace {

// The classic order: more wrong answers, then fewer right ones, then a card never answered (older
// first) before the one answered longest ago.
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

// The first card in bank order among the best by `before`, which is what a stable sort would put
// first.
template <typename Before>
qsizetype best(const QList<qsizetype> &positions, Before before)
{
    qsizetype chosen = -1;
    for (const qsizetype position : positions) {
        if (chosen < 0 || before(position, chosen))
            chosen = position;
    }
    return chosen;
}

qsizetype spacedChoice(const StudyCardBank &bank, const QList<qsizetype> &positions, const QDateTime &now,
                       const QDateTime &dayStart)
{
    // One pass finds the least recalled due card and the oldest new one; a bank of many cards is
    // mostly this loop, so it reads each card's kept memory once.
    const qint64 nowMs = now.toMSecsSinceEpoch();
    qsizetype due = -1, fresh = -1;
    double dueRecall = 0;
    bool waiting = false;
    for (const qsizetype position : positions) {
        if (!bank.isAnswered(position)) {
            if (fresh < 0 || bank.at(position).createdAt < bank.at(fresh).createdAt)
                fresh = position;
        } else if (bank.dueAt(position) <= nowMs) {
            const double recall = bank.recallAt(position, nowMs);
            if (due < 0 || recall < dueRecall) {
                due = position;
                dueRecall = recall;
            }
        } else {
            waiting = true;
        }
    }
    if (due >= 0)
        return due;
    if (fresh >= 0 && cardsIntroducedSince(bank, dayStart) < newCardsPerDay)
        return fresh;
    // Nothing is due and the day's new cards are in: the proofs of a session still need cards.
    if (waiting) {
        return best(positions, [&](qsizetype a, qsizetype b) {
            const bool aWaits = bank.isAnswered(a), bWaits = bank.isAnswered(b);
            if (aWaits != bWaits)
                return aWaits;
            return aWaits && bank.recallAt(a, nowMs) < bank.recallAt(b, nowMs);
        });
    }
    return fresh;
}

} // namespace

int cardsIntroducedSince(const StudyCardBank &bank, const QDateTime &dayStart)
{
    const qint64 start = dayStart.toMSecsSinceEpoch();
    int count = 0;
    for (qsizetype i = 0; i < bank.size(); ++i)
        count += bank.isAnswered(i) && bank.firstAnswerAt(i) >= start;
    return count;
}

qsizetype nextCardIndex(const StudyCardBank &bank, const QList<qsizetype> &candidates, const QSet<QUuid> &proved,
                        CardOrder order, const QDateTime &now, const QDateTime &dayStart)
{
    // A session proves a few cards: without any, the candidates are the pool as they are.
    QList<qsizetype> open, done;
    if (proved.isEmpty()) {
        open = candidates;
    } else {
        for (const qsizetype position : candidates)
            (proved.contains(bank.at(position).id) ? done : open).append(position);
    }
    const QList<qsizetype> &pool = open.isEmpty() ? done : open;
    if (pool.isEmpty())
        return -1;
    if (order == CardOrder::fewestCorrectFirst)
        return best(pool, [&](qsizetype a, qsizetype b) { return asksBefore(bank.at(a), bank.at(b)); });
    return spacedChoice(bank, pool, now, dayStart);
}

} // namespace studymoat
