// Card pick benchmark: choosing the quiz's next card in a bank of 100,000 cards with 20 answers each,
// by the spaced order (each card's memory worked out once, then kept) against the classic order
// (fewest correct first), timed in alternation in the same run. Also the first pick, which works
// out every card's memory from its log, and loading the bank with its logs.
//
// Run (Release build):
//   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release &&
//   cmake --build build/release --target studymoat_card_pick_bench &&
//   build/release/bin/studymoat_card_pick_bench
//
// Goal: a spaced pick under 2 ms.

#include "bench_ratio.h"
#include "card_order.h"
#include "study_card.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>

#include <cstdio>
#include <numeric>

using namespace studymoat;

namespace {

QList<StudyCard> generateBank(qsizetype count, int answers, const QDateTime &now)
{
    QRandomGenerator random(29);
    QList<StudyCard> cards;
    cards.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        StudyCard card = *StudyCard::create(QStringLiteral("Topic %1").arg(i % 20), QStringLiteral("Question %1?").arg(i),
                                            QStringLiteral("answer %1").arg(i), now.addDays(-400));
        QDateTime at = now.addDays(-300).addSecs(random.bounded(0, 86400 * 30));
        for (int a = 0; a < answers; ++a) {
            const bool correct = random.generateDouble() < 0.75;
            card.addReview({at, correct, std::nullopt});
            card.correctCount += correct;
            card.wrongCount += !correct;
            at = at.addSecs(random.bounded(600, 86400 * 14));
        }
        card.lastAskedAt = card.reviews.last().at;
        cards.append(std::move(card));
    }
    return cards;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QDateTime now(QDate(2026, 6, 1), QTime(9, 0), Qt::UTC);
    const qsizetype count = 100000;
    const QList<StudyCard> cards = generateBank(count, 20, now);
    const QByteArray bytes = encodeStudyCards(cards);
    std::printf("%lld cards, 20 answers each; file %.1f MB\n", static_cast<long long>(count), bytes.size() / 1e6);

    QElapsedTimer timer;
    timer.start();
    const StudyCardBank bank(*decodeStudyCards(bytes));
    std::printf("  load with the logs: %.1f ms\n", timer.nsecsElapsed() / 1e6);

    QList<qsizetype> all(bank.size());
    std::iota(all.begin(), all.end(), qsizetype(0));
    const QDateTime dayStart = now.date().startOfDay(Qt::UTC);
    timer.restart();
    sink = sink + nextCardIndex(bank, all, {}, CardOrder::spacedRepetition, now, dayStart);
    std::printf("  first spaced pick (every memory from its log): %.1f ms\n", timer.nsecsElapsed() / 1e6);

    // Steady state: the memories are kept; a pick a few seconds later reads them again.
    qint64 second = 0;
    const auto [spaced, classic] = bestOf(
        20,
        [&] { return qint64(nextCardIndex(bank, all, {}, CardOrder::spacedRepetition, now.addSecs(++second), dayStart)); },
        [&] { return qint64(nextCardIndex(bank, all, {}, CardOrder::fewestCorrectFirst, now, dayStart)); });
    report("pick: spaced against classic", spaced, classic, 0);
    const bool met = spaced < 2'000'000;
    std::printf("  spaced pick %.3f ms (goal < 2 ms: %s)\n", spaced / 1e6, met ? "met" : "MISSED");
    return met ? 0 : 1;
}
