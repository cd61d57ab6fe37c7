// Card bank benchmark: loading and saving "study-cards.json", picking the cards of a topic, and
// judging answers, on generated banks of 10,000 and 100,000 cards. Each figure is a ratio against a
// baseline measured in the same run, side by side (the two are timed in alternation, best of several
// repetitions each).
//
// Run (Release build):
//   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release &&
//   cmake --build build/release --target studymoat_card_bank_bench &&
//   build/release/bin/studymoat_card_bank_bench
//
// Goals: loading and saving at most 2x a bare QJsonDocument::fromJson / toJson(Compact) of the same
// bytes; topic matching through StudyCardBank at most 3x a plain loop over ready-made strings.

#include "bench_ratio.h"
#include "study_card.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>

using namespace studymoat;

namespace {

QList<StudyCard> generateBank(qsizetype count)
{
    static const char16_t *const topics[] = {
        u"Algebra", u"algebra!", u"Linear algebra", u"Geometry", u"Trigonometry", u"Calculus", u"Physics",
        u"Organic chemistry", u"Biology", u"History of Rome", u"Алгебра", u"Тригонометрия", u"Химия",
        u"Français", u"Deutsch", u"World War II", u"Statistics", u"Probability", u"Économie", u"Информатика",
    };
    const qsizetype topicCount = qsizetype(std::size(topics));
    const QDateTime base(QDate(2025, 1, 1), QTime(8, 0, 0), Qt::UTC);
    QList<StudyCard> cards;
    cards.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        StudyCard card;
        card.id = QUuid::createUuid();
        if (i % 7 != 0)
            card.topic = QString::fromUtf16(topics[i % topicCount]);
        card.prompt = QStringLiteral("What is the key idea number %1 of this chapter, in one short sentence?").arg(i);
        card.expectedAnswer = i % 3 == 0 ? QStringLiteral("%1.5|%1,5").arg(i) : QStringLiteral(u"ответ %1|answer %1").arg(i);
        card.createdAt = base.addSecs(i * 37);
        card.correctCount = i % 11;
        card.wrongCount = i % 5;
        if (i % 2 == 0) {
            card.lastAskedAt = base.addSecs(i * 41);
            card.lastCorrectAt = base.addSecs(i * 43);
        }
        cards.append(std::move(card));
    }
    return cards;
}

bool benchBank(qsizetype count)
{
    const int repetitions = count <= 10000 ? 30 : 8;
    std::printf("%lld cards\n", static_cast<long long>(count));
    const QList<StudyCard> cards = generateBank(count);
    const QByteArray bytes = encodeStudyCards(cards);
    std::printf("  file size %.2f MB\n", bytes.size() / 1e6);
    bool met = true;

    // Loading: the whole decoder against Qt's parse alone.
    const auto [load, parse] = bestOf(
        repetitions, [&] { return qint64(decodeStudyCards(bytes)->size()); },
        [&] { return qint64(QJsonDocument::fromJson(bytes).array().size()); });
    met &= report("load (decodeStudyCards)", load, parse, 2.0);

    // Saving: the ordered writer against Qt's compact writer of the same document.
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    const auto [save, write] = bestOf(
        repetitions, [&] { return qint64(encodeStudyCards(cards).size()); },
        [&] { return qint64(document.toJson(QJsonDocument::Compact).size()); });
    met &= report("save (encodeStudyCards)", save, write, 2.0);

    // Topic matching over the whole bank against a plain loop over ready strings.
    const StudyCardBank bank(cards);
    QList<QString> ready;
    ready.reserve(count);
    for (const StudyCard &card : cards)
        ready.append(normalizeStudyAnswer(card.topic.value_or(QString())));
    const QString topic = normalizeStudyAnswer(QStringLiteral("  ALGEBRA. "));
    const int matchRepetitions = repetitions * 10;
    const auto plainCount = [&] {
        qint64 n = 0;
        for (const QString &t : std::as_const(ready))
            n += t == topic;
        return n;
    };
    const auto plainIndices = [&] {
        QList<qsizetype> indices;
        for (qsizetype i = 0; i < ready.size(); ++i) {
            if (ready.at(i) == topic)
                indices.append(i);
        }
        return qint64(indices.size());
    };
    const auto [counted, plainCounted] =
        bestOf(matchRepetitions, [&] { return qint64(bank.countMatching(topic)); }, plainCount);
    met &= report("topic: countMatching", counted, plainCounted, 3.0);
    const auto [indices, plainIndexed] =
        bestOf(matchRepetitions, [&] { return qint64(bank.matchingIndices(topic).size()); }, plainIndices);
    met &= report("topic: matchingIndices", indices, plainIndexed, 3.0);
    const auto plainCards = [&] {
        QList<StudyCard> matching;
        for (qsizetype i = 0; i < ready.size(); ++i) {
            if (ready.at(i) == topic)
                matching.append(cards.at(i));
        }
        return qint64(matching.size());
    };
    const auto [matched, plainMatched] =
        bestOf(matchRepetitions, [&] { return qint64(bank.matching(topic).size()); }, plainCards);
    met &= report("topic: matching (the cards)", matched, plainMatched, 3.0);
    // For scale: what the cache saves, normalising every card's topic on each pick.
    const auto [uncached, plainIndexed3] = bestOf(
        std::max(2, repetitions / 4),
        [&] {
            qint64 n = 0;
            for (const StudyCard &card : cards)
                n += cardBelongsToTopic(card, QStringLiteral("  ALGEBRA. "));
            return n;
        },
        plainIndices);
    report("topic: normalising each card (no cache)", uncached, plainIndexed3, 0);
    return met;
}

void benchAccepts()
{
    struct Case
    {
        const char *what;
        const char16_t *expected;
        const char16_t *answer;
    };
    const Case cases[] = {
        {"word answer, alternatives", u"Photosynthesis|photo synthesis", u"  photosynthesis. "},
        {"Cyrillic answer with ё", u"Пётр Первый|Петр I", u"петр первый"},
        {"numeric answer, comma", u"3.14|pi", u"3,14"},
        {"wrong answer (numeric reading fails)", u"mitochondria", u"the nucleus"},
    };
    std::printf("accepts\n");
    for (const Case &c : cases) {
        StudyCard card;
        card.expectedAnswer = QString::fromUtf16(c.expected);
        const QString answer = QString::fromUtf16(c.answer);
        constexpr int calls = 200000;
        qint64 best = std::numeric_limits<qint64>::max();
        for (int round = 0; round < 5; ++round) {
            QElapsedTimer timer;
            timer.start();
            qint64 correct = 0;
            for (int i = 0; i < calls; ++i)
                correct += card.accepts(answer);
            best = std::min(best, timer.nsecsElapsed());
            sink = sink + correct;
        }
        std::printf("  %-44s %12.0f calls/s  (%.2f us a call)\n", c.what, calls / (best / 1e9), best / 1e3 / calls);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    bool met = true;
    for (const qsizetype count : {qsizetype(10000), qsizetype(100000)})
        met &= benchBank(count);
    benchAccepts();
    std::printf(met ? "all goals met\n" : "some goals MISSED\n");
    return 0;
}
