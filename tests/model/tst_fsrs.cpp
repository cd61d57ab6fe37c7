// The card scheduler: the memory model checked against the reference implementation, installed
// from the npm registry for the test, and the order the quiz asks cards in.
#include "card_order.h"
#include "fsrs.h"
#include "study_card.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <cmath>
#include <numeric>

using namespace studymoat;
using namespace Qt::Literals::StringLiterals;

namespace {

const QDateTime start(QDate(2026, 1, 5), QTime(8, 0), QTimeZone::utc());

bool near(double ours, double reference)
{
    return std::abs(ours - reference) <= 1e-6 * std::max(1.0, std::abs(reference));
}

// A card answered at these minutes after `start`.
StudyCard answered(const QList<std::pair<qint64, bool>> &answers, qint64 createdMinutes = 0)
{
    StudyCard card = *StudyCard::create(QString(), u"q"_s, u"a"_s, start.addSecs(createdMinutes * 60));
    for (const auto &[minutes, correct] : answers)
        card.addReview({start.addSecs(minutes * 60), correct, std::nullopt});
    return card;
}

constexpr qint64 day = 24 * 60;

} // namespace

class FsrsTest : public QObject
{
    Q_OBJECT

private slots:
    // The forgetting curve passes 90 % at the stability, and the intervals aim at it.
    void recallCurve()
    {
        for (const double stability : {0.5, 3.0, 10.0, 123.0}) {
            QCOMPARE(fsrs::retrievability(0, stability), 1.0);
            QVERIFY(std::abs(fsrs::retrievability(qint64(stability), stability) - 0.9) < 0.01 || stability < 1);
            QVERIFY(fsrs::retrievability(40, stability) < fsrs::retrievability(20, stability));
        }
        QCOMPARE(fsrs::intervalDays(10), 10);
        QCOMPARE(fsrs::intervalDays(0.2), 1);
        QCOMPARE(fsrs::intervalDays(1e9), fsrs::longestIntervalDays);
    }

    // Days between answers are UTC calendar days; recall counts whole 24-hour days.
    void dayCounting()
    {
        const QDateTime lateEvening(QDate(2026, 1, 5), QTime(23, 50), QTimeZone::utc());
        QCOMPARE(fsrs::calendarDaysBetween(lateEvening, lateEvening.addSecs(20 * 60)), 1);
        QCOMPARE(fsrs::wholeDaysBetween(lateEvening, lateEvening.addSecs(20 * 60)), 0);
        QCOMPARE(fsrs::wholeDaysBetween(lateEvening, lateEvening.addDays(2).addSecs(-1)), 1);
        QCOMPARE(fsrs::wholeDaysBetween(lateEvening, lateEvening.addSecs(-60)), 0);
        // A clock set back between two answers counts as the same day, not as an error.
        fsrs::Memory memory;
        memory.review(start, true);
        memory.review(start.addSecs(-3600), false);
        QVERIFY(memory.state()->stability > 0 && std::isfinite(memory.state()->difficulty));
    }

    // 1,000 seeded random pass/fail histories through the reference implementation and through
    // ours: the memory after every answer, the recall at a later moment and the due instant agree
    // within 1e-6, and both ask the same due card first.
    void agreesWithTheReference()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QProcess npm;
        npm.setProcessChannelMode(QProcess::MergedChannels);
        npm.start(u"npm"_s, {u"install"_s, u"--prefix"_s, folder.path(), u"--no-audit"_s, u"--no-fund"_s, u"--loglevel=error"_s,
                            u"--cache"_s, QStringLiteral(NPM_CACHE), u"ts-fsrs@5.4.2"_s});
        QVERIFY2(npm.waitForFinished(180'000) && npm.exitCode() == 0, npm.readAll().constData());

        QRandomGenerator random(20260105);
        QJsonArray histories;
        QList<QList<CardReview>> ours;
        QDateTime latest = start;
        for (int h = 0; h < 1000; ++h) {
            QDateTime at = start.addSecs(random.bounded(0, 14 * 24 * 3600));
            QJsonArray history;
            QList<CardReview> reviews;
            const int count = random.bounded(1, 31);
            for (int r = 0; r < count; ++r) {
                const bool correct = random.generateDouble() < 0.7;
                history.append(QJsonObject({{u"at"_s, double(at.toMSecsSinceEpoch())}, {u"correct"_s, correct}}));
                reviews.append({at, correct, std::nullopt});
                latest = std::max(latest, at);
                // Some answers follow on the same day or the next, most after days or weeks.
                at = random.generateDouble() < 0.3 ? at.addSecs(random.bounded(60, 10 * 3600))
                                                   : at.addSecs(random.bounded(1, 60) * 24 * 3600 + random.bounded(0, 24 * 3600));
            }
            histories.append(history);
            ours.append(reviews);
        }
        const QDateTime probe = latest.addDays(10).addSecs(1234);
        QFile input(folder.filePath(u"histories.json"_s));
        QVERIFY(input.open(QIODevice::WriteOnly));
        input.write(QJsonDocument(QJsonObject({{u"histories"_s, histories}, {u"probe"_s, double(probe.toMSecsSinceEpoch())}})).toJson());
        input.close();

        QProcess node;
        node.setProcessChannelMode(QProcess::MergedChannels);
        node.start(u"node"_s, {QStringLiteral(FSRS_REFERENCE_SCRIPT), folder.path(), input.fileName(), folder.filePath(u"answers.json"_s)});
        QVERIFY2(node.waitForFinished(120'000) && node.exitCode() == 0, node.readAll().constData());
        QFile output(folder.filePath(u"answers.json"_s));
        QVERIFY(output.open(QIODevice::ReadOnly));
        const QJsonObject answers = QJsonDocument::fromJson(output.readAll()).object();
        const QJsonArray cards = answers.value(u"cards").toArray();
        QCOMPARE(cards.size(), ours.size());

        QList<StudyCard> bank;
        int checked = 0;
        for (qsizetype i = 0; i < ours.size(); ++i) {
            const QJsonObject reference = cards.at(i).toObject();
            const QJsonArray states = reference.value(u"states").toArray();
            fsrs::Memory memory;
            for (qsizetype r = 0; r < ours.at(i).size(); ++r) {
                memory.review(ours.at(i).at(r).at, ours.at(i).at(r).correct);
                const QJsonArray state = states.at(r).toArray();
                QVERIFY2(near(memory.state()->stability, state.at(0).toDouble()) && near(memory.state()->difficulty, state.at(1).toDouble()),
                         qPrintable(u"history %1, answer %2: S %3 / %4, D %5 / %6"_s.arg(i).arg(r).arg(memory.state()->stability, 0, 'g', 12)
                                        .arg(state.at(0).toDouble(), 0, 'g', 12).arg(memory.state()->difficulty, 0, 'g', 12)
                                        .arg(state.at(1).toDouble(), 0, 'g', 12)));
                ++checked;
            }
            QVERIFY2(near(memory.retrievabilityAt(probe), reference.value(u"recall").toDouble()), qPrintable(QString::number(i)));
            QCOMPARE(memory.due().toMSecsSinceEpoch(), qint64(reference.value(u"due").toDouble()));
            StudyCard card = *StudyCard::create(QString(), u"q%1"_s.arg(i), u"a"_s, start);
            card.reviews = ours.at(i);
            bank.append(card);
        }
        QVERIFY(checked > 10'000);

        const StudyCardBank cardBank(bank);
        QList<qsizetype> all(cardBank.size());
        std::iota(all.begin(), all.end(), qsizetype(0));
        const qsizetype chosen = nextCardIndex(cardBank, all, {}, CardOrder::spacedRepetition, probe, probe.date().startOfDay(Qt::UTC));
        QVERIFY(answers.value(u"chosen").toInt() >= 0);
        QCOMPARE(chosen, qsizetype(answers.value(u"chosen").toInt()));
    }

    // The spaced order: due cards first, the least recalled of them; new cards after them, ten a
    // day; then the cards not yet due; cards proved in the session only when nothing else is left.
    void spacedOrder_data()
    {
        QTest::addColumn<QList<StudyCard>>("cards");
        QTest::addColumn<qint64>("now"); // minutes after `start`
        QTest::addColumn<QList<int>>("proved");
        QTest::addColumn<int>("chosen");

        const QList<std::pair<qint64, bool>> onceRight{{0, true}};
        const QList<std::pair<qint64, bool>> onceWrong{{0, false}};
        const QList<std::pair<qint64, bool>> learned{{0, true}, {2 * day, true}, {9 * day, true}};
        QTest::newRow("the due card recalled least") << QList<StudyCard>{answered(onceRight), answered(onceWrong), answered(learned)}
                                                     << 20 * day << QList<int>{} << 1;
        QTest::newRow("a due card before a new one") << QList<StudyCard>{answered({}), answered(onceRight)} << 20 * day << QList<int>{}
                                                     << 1;
        QTest::newRow("new cards before ones not due, oldest first")
            << QList<StudyCard>{answered(learned), answered({}, 30), answered({}, 10)} << 10 * day << QList<int>{} << 2;
        QTest::newRow("proved cards last") << QList<StudyCard>{answered(onceWrong), answered(onceRight)} << 20 * day << QList<int>{0}
                                           << 1;
        QTest::newRow("all proved: the least recalled of them")
            << QList<StudyCard>{answered(onceRight), answered(onceWrong)} << 20 * day << QList<int>{0, 1} << 1;
        QTest::newRow("equal: bank order") << QList<StudyCard>{answered(onceRight), answered(onceRight)} << 20 * day << QList<int>{}
                                           << 0;
        QList<StudyCard> tenNewToday;
        for (int i = 0; i < newCardsPerDay; ++i)
            tenNewToday.append(answered({{20 * day + i, true}}));
        QTest::newRow("ten new today: the ones not due first")
            << QList<StudyCard>{answered({}, 5)} + tenNewToday << 20 * day + 60 << QList<int>{} << 1;
        QTest::newRow("nine new today: one more") << QList<StudyCard>{answered({}, 5)} + tenNewToday.mid(1) << 20 * day + 60
                                                  << QList<int>{} << 0;
        QTest::newRow("ten new today and no other: still new ones")
            << QList<StudyCard>{answered({}, 5)} + tenNewToday << 20 * day + 60 << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10} << 0;
    }

    void spacedOrder()
    {
        QFETCH(QList<StudyCard>, cards);
        QFETCH(qint64, now);
        QFETCH(QList<int>, proved);
        QFETCH(int, chosen);
        const StudyCardBank bank(cards);
        QList<qsizetype> all(bank.size());
        std::iota(all.begin(), all.end(), qsizetype(0));
        QSet<QUuid> provedIds;
        for (const int index : proved)
            provedIds.insert(cards.at(index).id);
        const QDateTime at = start.addSecs(now * 60);
        QCOMPARE(nextCardIndex(bank, all, provedIds, CardOrder::spacedRepetition, at, at.date().startOfDay(Qt::UTC)), qsizetype(chosen));
        QCOMPARE(nextCardIndex(bank, {}, provedIds, CardOrder::spacedRepetition, at, at), qsizetype(-1));
    }

    // A card's memory follows its log: replacing the card (a new answer) is seen at once, and a
    // log cut to its newest answers is what the memory is made of.
    void bankFollowsAnswers()
    {
        StudyCardBank bank(QList<StudyCard>{answered({{0, true}})});
        const double before = bank.recallAt(0, start.addDays(3));
        StudyCard card = bank.at(0);
        card.addReview({start.addDays(3), true, std::nullopt});
        bank.replace(0, card);
        QCOMPARE(bank.memoryAt(0).lastReview(), start.addDays(3));
        QCOMPARE(bank.recallAt(0, start.addDays(3)), 1.0);
        QVERIFY(before < 1.0);
        QVERIFY(bank.dueAt(0) > start.addDays(4).toMSecsSinceEpoch());
        bank.prepend(answered({}));
        QVERIFY(bank.memoryAt(0).isNew());
        QCOMPARE(bank.dueAt(0), 0);
        QCOMPARE(bank.memoryAt(1).lastReview(), start.addDays(3));
    }
};

QTEST_GUILESS_MAIN(FsrsTest)
#include "tst_fsrs.moc"
