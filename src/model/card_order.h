#pragma once

#include "study_card.h"

#include <QSet>

namespace studymoat {

// How the quiz picks the next card of the topic.
enum class CardOrder {
    // The card closest to being forgotten first; new cards after the due ones, a few a day.
    spacedRepetition,
    // More wrong answers first, then fewer right ones, then the card asked longest ago.
    fewestCorrectFirst,
};

// How many cards the spaced order brings in for the first time on one day.
inline constexpr int newCardsPerDay = 10;

// The position in `bank` of the card to ask next among `candidates` (positions in bank order);
// cards in `proved` come only when nothing else is left; -1 without candidates. `dayStart` is the
// start of the student's day, which the new cards of the day are counted from.
qsizetype nextCardIndex(const StudyCardBank &bank, const QList<qsizetype> &candidates, const QSet<QUuid> &proved,
                        CardOrder order, const QDateTime &now, const QDateTime &dayStart);

// How many cards of the bank were answered for the first time since `dayStart`.
int cardsIntroducedSince(const StudyCardBank &bank, const QDateTime &dayStart);

} // namespace studymoat
