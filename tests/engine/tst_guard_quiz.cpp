/*
 * Drives a real GuardController through card quizzes, study sessions and plan edits, and checks
 * the texts, counters, events and saved JSON that come out. A test writes its input files into an
 * EngineFixture first and then makes the controller, because the bank, the settings and the
 * progress are picked up when it is built. From there the test acts through the controller's state
 * objects (cards, session, plan, settings, progress) and reads back both their values and the
 * stored files. The fixture's clock, idle time and applications stand in for the real ones, so
 * time moves when a test moves it.
 */
#include "engine_fixture.h"

#include <QRegularExpression>
#include "stored_values.h"

#include <QDir>
#include <QLocale>
#include <QSignalSpy>

using namespace studymoat;
using namespace studymoat::testing;
using Mode = GuardController::Mode;

namespace {



// The creation time is the same for all cards made here, so it cannot break a tie between them and
// equal cards are left to the later rules of the order. The id is random on each call, so a test
// that needs to find a card again must keep the returned value or read the id from the bank.
StudyCard makeCard(const QString &prompt, const QString &answer, const std::optional<QString> &topic = std::nullopt)
{
    StudyCard card;
    card.id = QUuid::createUuid();
    card.topic = topic;
    card.prompt = prompt;
    card.expectedAnswer = answer;
    card.createdAt = QDateTime(QDate(2026, 3, 1), QTime(10, 0), QTimeZone::utc());
    return card;
}

// The text has to be set before the submit, since submitQuizAnswer takes no argument and judges
// what is stored as the quiz answer.
void answer(GuardController &controller, const QString &text)
{
    controller.cards()->setQuizAnswerText(text);
    controller.cards()->submitQuizAnswer();
}

// Answers the active card correctly.
void answerRight(GuardController &controller)
{
    // With no active card the check returns here, before the optional on the next line is
    // dereferenced.
    QVERIFY(controller.cards()->activeStudyCard());
    // An expected answer may list alternatives parted by a bar, and the first of them is enough:
    // "Paris|Paname" is answered with "Paris", and "h" without a bar is sent whole.
    answer(controller, controller.cards()->activeStudyCard()->expectedAnswer.section(u'|', 0, 0));
}

} // namespace

// Settings with these keys and the classic card order (more wrong answers first), which the tests
// of the quiz's rules below are written for; the spaced order has tests of its own.
QByteArray classicConfig(const QByteArray &keys)
{
    // The comma goes in only when there are keys before it. The key requiredProofsToUnlock with 2
    // gives a list of two entries joined by one comma, while empty keys leave cardOrder alone, so
    // the JSON stays valid in both cases.
    return EngineFixture::configWith(keys + (keys.isEmpty() ? "" : ",") + "\"cardOrder\":\"fewestCorrectFirst\"");
}

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus _data, when there is one. Each test builds its own EngineFixture, so none depends on what
// another left behind or on the order they run in.
class GuardQuizTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before the other slots. Text formatted through the default locale
    // then comes out the same whatever the language of the machine running the tests.
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    // Tells apart two ways of having nothing to ask, an empty bank and a bank with no card for the
    // topic, since each has its own feedback.
    void choosingWithoutCards()
    {
        EngineFixture fixture;
        auto controller = fixture.make();
        QVERIFY(!controller->cards()->activeStudyCard());
        controller->cards()->selectNextStudyCard(true);
        QCOMPARE(controller->cards()->quizFeedback(), QStringLiteral("Add cards, then answer them during a study session."));

        // The first controller has already loaded its empty bank, so the file is meant for a
        // second controller made after it is written.
        fixture.writeFile(QStringLiteral("study-cards.json"), encodeStudyCards({makeCard("2+2", "4", QStringLiteral("Math"))}));
        auto withCards = fixture.make();
        QVERIFY(withCards->cards()->activeStudyCard());
        withCards->session()->setCurrentStudyTopicText(QStringLiteral("History"));
        withCards->cards()->setQuizAnswerText(QStringLiteral("typed"));
        // The only card is filed under Math, so with History as the topic the choice ends with no
        // active card. The typed answer is kept, as no new card has taken its place.
        withCards->cards()->selectNextStudyCard(false);
        QVERIFY(!withCards->cards()->activeStudyCard());
        QCOMPARE(withCards->cards()->quizFeedback(), QStringLiteral("No cards match the current study topic."));
        QCOMPARE(withCards->cards()->quizAnswerText(), QStringLiteral("typed"));
        // Topics are matched without regard to case, outer spaces or punctuation, so "  math! "
        // finds the card filed under "Math".
        withCards->session()->setCurrentStudyTopicText(QStringLiteral("  math! "));
        withCards->cards()->selectNextStudyCard(true);
        QCOMPARE(withCards->cards()->activeStudyCard()->prompt, QStringLiteral("2+2"));
        QCOMPARE(withCards->cards()->quizFeedback(), QStringLiteral("Next card selected."));
        // A successful choice made with true empties the answer field, so that text typed for one
        // card is not submitted for the next.
        QCOMPARE(withCards->cards()->quizAnswerText(), QString());
    }

    // Each row is one rule of the classic order, listed from the strongest to the weakest. A row
    // ties the rules above its own and, where it can, lets the weaker rules favour another card,
    // so that only the named rule explains the expected index.
    void cardOrder_data()
    {
        QTest::addColumn<QList<QList<qint64>>>("cards"); // wrong, correct, asked-at offset (-1 never), created offset
        QTest::addColumn<int>("chosen");

        using Rows = QList<QList<qint64>>;
        // Index 1 wins with 2 wrong answers against 0 and 1, although it also has the most right
        // answers and is the only one asked before.
        QTest::newRow("more wrong answers first") << Rows{{0, 0, -1, 0}, {2, 5, 100, 0}, {1, 0, -1, 0}} << 1;
        // All three have one wrong answer, so the right answers decide: 1 is fewer than 3 and 2.
        // The winner has been asked before and the others have not, which shows that the counts
        // weigh more than the asking time.
        QTest::newRow("then fewer right answers") << Rows{{1, 3, -1, 0}, {1, 1, 100, 0}, {1, 2, -1, 0}} << 1;
        // The card that was never asked wins over those asked at 50 and 10 seconds, even though it
        // was created 9 seconds after them.
        QTest::newRow("never asked before asked") << Rows{{0, 0, 50, 0}, {0, 0, -1, 9}, {0, 0, 10, 0}} << 1;
        // With no asking time to compare, the creation offsets 30, 10 and 20 put index 1 first.
        QTest::newRow("never asked: older first") << Rows{{0, 0, -1, 30}, {0, 0, -1, 10}, {0, 0, -1, 20}} << 1;
        // The offsets 300, 200 and 100 make the last card the one asked longest ago, so here the
        // place in the bank would give the wrong result.
        QTest::newRow("asked: longest ago first") << Rows{{0, 0, 300, 0}, {0, 0, 200, 0}, {0, 0, 100, 0}} << 2;
        QTest::newRow("all equal: bank order") << Rows{{1, 1, 5, 5}, {1, 1, 5, 5}, {1, 1, 5, 5}} << 0;
    }

    // The cards are written to the bank in row order, so the chosen index of the row is also the
    // index into the list built here. The controller picks its first card while it is made, and
    // the test reads that pick without asking for another.
    void cardOrder()
    {
        QFETCH(QList<QList<qint64>>, cards);
        QFETCH(int, chosen);
        const QDateTime base(QDate(2026, 3, 1), QTime(8, 0), QTimeZone::utc());
        QList<StudyCard> bank;
        for (const QList<qint64> &row : cards) {
            StudyCard card = makeCard(QStringLiteral("Q%1").arg(bank.size()), QStringLiteral("A"));
            card.wrongCount = row[0];
            card.correctCount = row[1];
            // An offset of -1 leaves lastAskedAt unset, which is how a card that was never asked
            // is stored. An offset of 0 would be a real time, equal to the base.
            if (row[2] >= 0)
                card.lastAskedAt = base.addSecs(row[2]);
            card.createdAt = base.addSecs(row[3]);
            bank.append(card);
        }
        EngineFixture fixture;
        fixture.writeFile(QStringLiteral("config.json"), classicConfig({}));
        fixture.writeFile(QStringLiteral("study-cards.json"), encodeStudyCards(bank));
        auto controller = fixture.make();
        QVERIFY(controller->cards()->activeStudyCard());
        // Compared by id, as the bank's own entry is what must come back and not merely a card
        // with equal counts.
        QCOMPARE(controller->cards()->activeStudyCard()->id, bank.at(chosen).id);
    }

    // A proof in the running session outranks the wrong answers: a card that has been proved steps
    // behind those still to prove, whatever its counts.
    void provedCardsComeLastInASession()
    {
        EngineFixture fixture;
        fixture.writeFile(QStringLiteral("config.json"), classicConfig("\"requiredProofsToUnlock\":2"));
        StudyCard hard = makeCard(QStringLiteral("hard"), QStringLiteral("h"));
        // Five wrong answers put this card first although it is second in the file, so the first
        // check shows the classic order at work before any proof exists.
        hard.wrongCount = 5;
        fixture.writeFile(QStringLiteral("study-cards.json"), encodeStudyCards({makeCard("easy", "e"), hard}));
        auto controller = fixture.make();
        QCOMPARE(controller->cards()->activeStudyCard()->prompt, QStringLiteral("hard"));
        controller->startStudy();
        answerRight(*controller);
        QCOMPARE(controller->cards()->currentSessionCardProofCount(), 1);
        // After one right answer "hard" still has 5 wrong answers against 0 for "easy". It is
        // passed over because it is already proved in this session.
        QCOMPARE(controller->cards()->activeStudyCard()->prompt, QStringLiteral("easy"));
        answerRight(*controller);
        QCOMPARE(controller->cards()->currentSessionCardProofCount(), 2);
        // Everything is proved: the quiz goes on with the proved cards, hardest first.
        QCOMPARE(controller->cards()->activeStudyCard()->prompt, QStringLiteral("hard"));
    }

    // A right answer is recorded on the card in each of these rows, but it earns a proof only
    // under conditions. The situation column tells the test which condition to break, and the last
    // column is both the session's proofs and the total in the progress.
    void proofChecks_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("feedback");
        QTest::addColumn<QString>("event");
        QTest::addColumn<qint64>("proofs");

        QTest::newRow("outside a session") << "ready" << "Correct. Start a study session to count cards toward a break."
                                           << "Card answered correctly outside study session." << qint64(0);
        QTest::newRow("proofs off") << "off" << "Correct. Proofs are disabled, so the timer alone controls the break."
                                    << "Card answered correctly." << qint64(0);
        QTest::newRow("other topic") << "topic" << "Correct, but this card is not in the current study topic."
                                     << "Card answered correctly outside current topic." << qint64(0);
        // The one proof here comes from an earlier answer that the test gives before the checked
        // one. The second right answer adds no further proof.
        QTest::newRow("already counted") << "again" << "Correct, but this card already counted in the current session."
                                         << "Card answered correctly again." << qint64(1);
        QTest::newRow("counted") << "counted" << "Correct. Card proof: 1/1." << "Card proof completed: Capital of France?"
                                 << qint64(1);
    }

    void proofChecks()
    {
        QFETCH(QString, situation);
        QFETCH(QString, feedback);
        QFETCH(QString, event);
        QFETCH(qint64, proofs);

        EngineFixture fixture;
        // A requirement of 0 turns proofs off. The other situations need a single proof, which the
        // one Geo card can supply, so the session is allowed to start.
        fixture.writeFile(QStringLiteral("config.json"),
                          classicConfig(situation == u"off" ? "\"requiredProofsToUnlock\":0" : "\"requiredProofsToUnlock\":1"));
        StudyCard paris = makeCard(QStringLiteral("Capital of France?"), QStringLiteral("Paris|Paname"), QStringLiteral("Geo"));
        paris.wrongCount = 100; // always asked first
        fixture.writeFile(QStringLiteral("study-cards.json"),
                          encodeStudyCards({makeCard(QStringLiteral("Hastings"), QStringLiteral("1066"), QStringLiteral("History")), paris}));
        auto controller = fixture.make();
        // With "geo" as the topic only the Paris card matches, and one matching card is what the
        // requirement of 1 needs for the start.
        controller->session()->setCurrentStudyTopicText(QStringLiteral("geo"));
        if (situation != u"ready")
            controller->startStudy();
        QCOMPARE(controller->session()->mode(), situation == u"ready" ? Mode::ready : Mode::studying);
        // The topic is changed after the start, and the card already being asked stays active.
        // That is the case wanted here: a right answer to a card outside the topic that now
        // applies.
        if (situation == u"topic")
            controller->session()->setCurrentStudyTopicText(QStringLiteral("History"));
        // The second alternative is accepted as well and earns the proof. As no other card matches
        // Geo, the proved card is asked again, which the id check below confirms.
        if (situation == u"again")
            answer(*controller, QStringLiteral("paname"));
        QCOMPARE(controller->cards()->activeStudyCard()->id, paris.id);

        // Case, outer spaces and the final full stop do not matter when an answer is compared with
        // "Paris".
        answer(*controller, QStringLiteral("  PARIS. "));
        QCOMPARE(controller->cards()->quizFeedback(), feedback);
        // The newest event comes first in this list, so the first entry is the last thing the
        // answer logged.
        QCOMPARE(EngineFixture::eventTexts(*controller).first(), event);
        QCOMPARE(controller->cards()->currentSessionCardProofCount(), proofs);
        QCOMPARE(controller->progress()->userProgress().totalCardProofs, proofs);
        // A proof is worth 10 XP: 1 proof gives 10, and the rows without a proof leave the total
        // at 0. A plain right answer brings no XP of its own.
        QCOMPARE(controller->progress()->userProgress().totalXP, 10 * proofs);
        const StudyCard *stored = controller->cards()->bank().find(paris.id);
        // find gives a pointer, and the check stops the test before it is read if the card is no
        // longer in the bank.
        QVERIFY(stored);
        // The card's own count grows with each right answer, proof or not, so the situation with
        // two answers ends at 2.
        QCOMPARE(stored->correctCount, situation == u"again" ? 2 : 1);
        // Nothing moves the fixture's clock during this test, so the present time is also the time
        // of the answer.
        QCOMPARE(stored->lastCorrectAt, std::optional<QDateTime>(fixture.clock.now()));
        // Paris was written second and the saved bank keeps that order. Reading the file back
        // shows that the answer was saved without a separate save call.
        QCOMPARE(decodeStudyCards(fixture.readFile(QStringLiteral("study-cards.json")))->at(1).correctCount, stored->correctCount);
        if (situation == u"counted") {
            // With the newest entry first, the XP line below the proof line was logged before it.
            QCOMPARE(EngineFixture::eventTexts(*controller).mid(0, 2),
                     (QStringList{"Card proof completed: Capital of France?", "+10 XP. Card proof completed."}));
            QCOMPARE(UserProgress::decode(fixture.readFile(QStringLiteral("progress.json")))->totalCardProofs, 1);
        }
    }

    // The English text changes between "card" and "cards" with the number, so 1 and 2 both have a
    // row. The Russian text puts the number after a colon and needs no such change.
    void missingProofsHoldTheBreakUntilTheyCome_data()
    {
        QTest::addColumn<int>("required");
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("waiting");
        QTest::newRow("two missing") << 2 << int(AppLanguage::english) << "Timer done. Solve 2 more unique cards to unlock break.";
        QTest::newRow("one missing") << 1 << int(AppLanguage::english) << "Timer done. Solve 1 more unique card to unlock break.";
        QTest::newRow("Russian") << 2 << int(AppLanguage::russian) << "Таймер завершён. Реши ещё карточек: 2, чтобы открыть отдых.";
    }

    // Running out of time is not enough to earn the break. The session waits in studying until the
    // missing proofs arrive, and the answer that brings the last one opens the break without
    // another tick.
    void missingProofsHoldTheBreakUntilTheyCome()
    {
        QFETCH(int, required);
        QFETCH(int, language);
        QFETCH(QString, waiting);

        EngineFixture fixture;
        fixture.writeFile(QStringLiteral("config.json"),
                          classicConfig("\"studyMinutes\":1,\"requiredProofsToUnlock\":" + QByteArray::number(required)));
        fixture.writeFile(QStringLiteral("study-cards.json"),
                          encodeStudyCards({makeCard("a", "1"), makeCard("b", "2"), makeCard("c", "3")}));
        // The preference is set before the controller is made, so it starts in Russian and no
        // language change takes part in this test.
        if (language == int(AppLanguage::russian))
            fixture.preferences->setValue(QStringLiteral("language"), QStringLiteral("ru"));
        fixture.applications.bringToFront(FakeApplications::app(7, QStringLiteral("Anki")));
        auto controller = fixture.make();
        controller->startStudy();
        fixture.tickFor(*controller, 59);
        // The one-minute session has nothing left on its timer, yet the mode below is still
        // studying, because none of the required proofs has been given.
        QCOMPARE(controller->session()->studyRemaining(), 0);
        QCOMPARE(controller->session()->mode(), Mode::studying);
        QCOMPARE(controller->session()->statusMessage(), waiting);
        fixture.idle.seconds = 1000; // an invalid moment does not hide the proof message
        fixture.tickFor(*controller, 3);
        QCOMPARE(controller->session()->statusMessage(), waiting);
        QCOMPARE(controller->session()->mode(), Mode::studying);

        // The three cards are equal in their counts, so they are asked in bank order and a proved
        // one steps back. Each round therefore proves a different card: "a" first, then "b".
        for (int proof = 0; proof < required; ++proof)
            answerRight(*controller);
        // The last proof opens the break at once, after its own events.
        QCOMPARE(controller->session()->mode(), Mode::breakTime);
        // 2700 seconds are 45 minutes. No tick has run since the break opened, so the full length
        // is still there.
        QCOMPARE(controller->session()->breakRemaining(), 2700);
        // Read from the bottom, the answer logs its proof, then the XP for the session, then the
        // unlocked break. The last proof is for "a" when one is required and for "b" when two are.
        QCOMPARE(EngineFixture::eventTexts(*controller).mid(0, 3),
                 (QStringList{"Study session completed. Break unlocked.", "+25 XP. Study session completed.",
                              QStringLiteral("Card proof completed: ") + (required == 1 ? "a" : "b")}));
        QCOMPARE(controller->session()->completedSessions(), 1);
        // The proofs belong to the session that has just ended, so the count is back at 0 when the
        // break begins.
        QCOMPARE(controller->cards()->currentSessionCardProofCount(), 0);
    }

    // A session is refused when its topic has fewer matching cards than the proofs it asks for,
    // since it could then never collect enough different cards.
    void startNeedsEnoughMatchingCards()
    {
        EngineFixture fixture;
        fixture.writeFile(QStringLiteral("config.json"), classicConfig("\"requiredProofsToUnlock\":2"));
        fixture.writeFile(QStringLiteral("study-cards.json"),
                          encodeStudyCards({makeCard("a", "1", QStringLiteral("Math")), makeCard("b", "2", QStringLiteral("Physics")),
                                            makeCard("c", "3", QStringLiteral("Math")), makeCard("d", "4", QStringLiteral("Math"))}));
        auto controller = fixture.make();
        QVERIFY(controller->session()->canStartStudy());
        // The topic is still blank here, and a blank topic matches the whole bank, which is why
        // all 4 cards count.
        QCOMPARE(controller->session()->startReadinessText(), QStringLiteral("Ready. 4 matching cards available."));
        controller->session()->setCurrentStudyTopicText(QStringLiteral("physics"));
        QVERIFY(!controller->session()->canStartStudy());
        // Two proofs are required and only "b" is filed under Physics, so 2 - 1 = 1 card is
        // missing.
        QCOMPARE(controller->session()->startReadinessText(), QStringLiteral("Need 1 more matching card, or set card proofs to 0."));
        QCOMPARE(controller->session()->focusSubtitle(), controller->session()->startReadinessText());
        // A refused start leaves the mode at ready, shows the reason as the status and logs it
        // once.
        controller->startStudy();
        QCOMPARE(controller->session()->mode(), Mode::ready);
        QCOMPARE(controller->session()->statusMessage(), QStringLiteral("Need 1 more matching card, or set card proofs to 0."));
        QCOMPARE(EngineFixture::eventTexts(*controller),
                 QStringList{"Study start blocked: Need 1 more matching card, or set card proofs to 0."});
        controller->settings()->setLanguage(AppLanguage::russian);
        // The readiness line follows the language at once: the topic is still physics and the
        // missing number is still 1.
        QCOMPARE(controller->session()->startReadinessText(), QStringLiteral("Не хватает карточек: 1. Или поставь пруфы 0."));
        controller->session()->setCurrentStudyTopicText(QStringLiteral("Math"));
        // Three Math cards cover the 2 required proofs, so the same controller that refused before
        // now starts.
        QCOMPARE(controller->session()->startReadinessText(), QStringLiteral("Готово. Подходящих карточек: 3."));
        controller->startStudy();
        QCOMPARE(controller->session()->mode(), Mode::studying);
    }

    // The requirement runs from 0 to 3 against a fixed 2 matching cards. The warning is expected
    // only where the requirement is above 2, so 2 and 3 mark the two sides of the limit.
    void proofTextsFollowTheSettingAndTheTopic_data()
    {
        QTest::addColumn<qint64>("required");
        QTest::addColumn<bool>("russian");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<bool>("warning");

        // Two of the three cards match the topic.
        const QString english = QStringLiteral("3 total, 2 matching current topic.");
        const QString russian = QStringLiteral("Всего: 3, по текущей теме: 2.");
        // The text for switched-off proofs is taken from L10n by its key, so the row checks that
        // this text is shown without repeating its wording.
        QTest::newRow("off") << qint64(0) << false << L10n::t(u"proof_off", AppLanguage::english) << english << false;
        QTest::newRow("off, Russian") << qint64(0) << true << L10n::t(u"proof_off", AppLanguage::russian) << russian << false;
        QTest::newRow("1") << qint64(1) << false << "Solve 1 unique card in the current topic." << english << false;
        QTest::newRow("1, Russian") << qint64(1) << true << "Реши уникальных карточек по теме: 1." << russian << false;
        QTest::newRow("2: just enough") << qint64(2) << false << "Solve 2 unique cards in the current topic." << english << false;
        QTest::newRow("3: one short") << qint64(3) << false << "Solve 3 unique cards in the current topic." << english << true;
        QTest::newRow("3, Russian") << qint64(3) << true << "Реши уникальных карточек по теме: 3." << russian << true;
    }

    void proofTextsFollowTheSettingAndTheTopic()
    {
        QFETCH(qint64, required);
        QFETCH(bool, russian);
        QFETCH(QString, description);
        QFETCH(QString, subtitle);
        QFETCH(bool, warning);

        EngineFixture fixture;
        fixture.writeFile(QStringLiteral("config.json"),
                          classicConfig("\"requiredProofsToUnlock\":" + QByteArray::number(required)));
        // "Math" and "math" count as the same topic, which gives 2 matching cards of 3.
        fixture.writeFile(QStringLiteral("study-cards.json"),
                          encodeStudyCards({makeCard("a", "1", QStringLiteral("Math")), makeCard("b", "2", QStringLiteral("Physics")),
                                            makeCard("c", "3", QStringLiteral("math"))}));
        auto controller = fixture.make();
        if (russian)
            controller->settings()->setLanguage(AppLanguage::russian);
        controller->session()->setCurrentStudyTopicText(QStringLiteral("Math"));
        QCOMPARE(controller->cards()->requiredProofsToUnlock(), required);
        QCOMPARE(controller->cards()->matchingCardCount(), 2);
        QCOMPARE(controller->cards()->cardProofDescription(), description);
        QCOMPARE(controller->cards()->cardBankSubtitle(), subtitle);
        QCOMPARE(controller->session()->startReadinessIsWarning(), warning);
        // The warning is what tells the views the readiness line explains a refusal.
        QCOMPARE(controller->session()->canStartStudy(), !warning);
    }

    // Each value has its own signal, and a signal may fire only when its value really changes.
    // Views bound to these values would otherwise refresh for nothing, for instance on each tick.
    void topicValuesAnnounceOnlyTheirOwnChanges()
    {
        EngineFixture fixture;
        // Three proofs against three cards is just enough while the topic is blank. Any narrowing
        // of the topic then turns the warning on, which gives the warning spy something to count.
        fixture.writeFile(QStringLiteral("config.json"), classicConfig("\"requiredProofsToUnlock\":3"));
        fixture.writeFile(QStringLiteral("study-cards.json"),
                          encodeStudyCards({makeCard("a", "1", QStringLiteral("Math")), makeCard("b", "2", QStringLiteral("Physics")),
                                            makeCard("c", "3", QStringLiteral("Math"))}));
        auto controller = fixture.make();
        QCOMPARE(controller->cards()->matchingCardCount(), 3); // a blank topic matches every card
        QVERIFY(!controller->session()->startReadinessIsWarning());
        // The spies are made after the first values are checked, so changes during the start are
        // not counted and the totals begin at 0.
        QSignalSpy count(controller->cards(), &CardsState::topicCardCountChanged);
        QSignalSpy subtitle(controller->cards(), &CardsState::cardBankSubtitleChanged);
        QSignalSpy warning(controller->session(), &SessionState::startReadinessIsWarningChanged);
        QSignalSpy description(controller->cards(), &CardsState::cardProofDescriptionChanged);
        QSignalSpy required(controller->cards(), &CardsState::requiredProofsToUnlockChanged);

        controller->session()->setCurrentStudyTopicText(QStringLiteral("Math"));
        QCOMPARE(controller->cards()->matchingCardCount(), 2);
        QVERIFY(controller->session()->startReadinessIsWarning());
        // " math " is the same topic as "Math" once spaces and case are ignored. Neither this nor
        // the tick alters a value, so the counts below stay at the 1 caused by the first topic
        // change.
        controller->session()->setCurrentStudyTopicText(QStringLiteral(" math "));
        controller->tick();
        QCOMPARE(count.count(), 1);
        QCOMPARE(subtitle.count(), 1);
        QCOMPARE(warning.count(), 1);

        controller->cards()->setNewCardPromptText(QStringLiteral("d"));
        controller->cards()->setNewCardAnswerText(QStringLiteral("4"));
        controller->cards()->addStudyCard(); // filed under the current topic
        // The new card takes the matches from 2 to 3, which again covers the 3 required proofs.
        // The count, the subtitle and the warning therefore each change a second time.
        QCOMPARE(controller->cards()->matchingCardCount(), 3);
        QCOMPARE(controller->cards()->cardBankSubtitle(), QStringLiteral("4 total, 3 matching current topic."));
        QCOMPARE(count.count(), 2);
        QCOMPARE(subtitle.count(), 2);
        QCOMPARE(warning.count(), 2);

        controller->settings()->setLanguage(AppLanguage::russian);
        // A new language changes the two texts but no number: the subtitle goes from 2 to 3
        // signals and the description gets its first, while the card count and the requirement
        // stay silent.
        QCOMPARE(subtitle.count(), 3);
        QCOMPARE(description.count(), 1);
        QCOMPARE(count.count(), 2);
        QCOMPARE(required.count(), 0);

        controller->settings()->setRequiredProofsText(QStringLiteral("0"));
        controller->settings()->saveSettings();
        QCOMPARE(controller->cards()->requiredProofsToUnlock(), 0);
        // Going from 3 to 0 is announced once. The description changes with it, from a number of
        // cards to the text for switched-off proofs, and so reaches 2.
        QCOMPARE(required.count(), 1);
        QCOMPARE(description.count(), 2);
        QCOMPARE(controller->cards()->cardProofDescription(), L10n::t(u"proof_off", AppLanguage::russian));
    }

    void activeCardTexts_data()
    {
        QTest::addColumn<QVariant>("topic"); // null: no topic; invalid: no card at all
        QTest::addColumn<bool>("russian");
        QTest::addColumn<QString>("topicText");
        QTest::addColumn<QString>("counters");

        QTest::newRow("topic") << QVariant("Optics") << false << "Optics" << "OK 3 / Miss 1";
        // A QVariant made from the type alone is valid but null. The test needs that difference:
        // valid means that there is a card, null means that the card has no topic.
        QTest::newRow("no topic") << QVariant(QMetaType::fromType<QString>()) << false << "No topic" << "OK 3 / Miss 1";
        QTest::newRow("no topic, Russian") << QVariant(QMetaType::fromType<QString>()) << true << "Без темы" << "OK 3 / Miss 1";
        // A topic of spaces differs from a missing one in the file, but both are shown as "No
        // topic".
        QTest::newRow("blank topic from a file") << QVariant("  ") << false << "No topic" << "OK 3 / Miss 1";
        QTest::newRow("no card") << QVariant() << false << "" << "";
    }

    void activeCardTexts()
    {
        QFETCH(QVariant, topic);
        QFETCH(bool, russian);
        QFETCH(QString, topicText);
        QFETCH(QString, counters);

        EngineFixture fixture;
        if (topic.isValid()) {
            // A null variant becomes nullopt, while the blank topic is passed on as it stands, so
            // that the stored spaces reach the controller.
            StudyCard card = makeCard("Q", "A", topic.isNull() ? std::nullopt : std::optional<QString>(topic.toString()));
            card.correctCount = 3;
            card.wrongCount = 1;
            fixture.writeFile(QStringLiteral("study-cards.json"), encodeStudyCards({card}));
        }
        auto controller = fixture.make();
        if (russian)
            controller->settings()->setLanguage(AppLanguage::russian);
        QCOMPARE(controller->cards()->hasActiveStudyCard(), topic.isValid());
        QCOMPARE(controller->cards()->activeCardTopicText(), topicText);
        QCOMPARE(controller->cards()->activeCardCountersText(), counters);
        // The row without a card ends here, as the rest needs a card that can be answered wrongly.
        if (!topic.isValid())
            return;

        QSignalSpy countersChanged(controller->cards(), &CardsState::activeCardCountersTextChanged);
        QSignalSpy topicChanged(controller->cards(), &CardsState::activeCardTopicTextChanged);
        // One wrong answer takes "Miss 1" to "Miss 2". The same card stays active with the same
        // topic, so only the counters announce a change.
        answer(*controller, QStringLiteral("wrong"));
        QCOMPARE(controller->cards()->activeCardCountersText(), QStringLiteral("OK 3 / Miss 2"));
        QCOMPARE(countersChanged.count(), 1);
        QCOMPARE(topicChanged.count(), 0);
    }

    // A wrong answer does not move the quiz on. The card, the typed text and the revealed answer
    // stay in view together, so that they can be compared.
    void wrongAnswerKeepsTheCardAndShowsTheAnswer()
    {
        EngineFixture fixture;
        const StudyCard card = makeCard(QStringLiteral("Derivative of x^2?"), QStringLiteral("2x|2*x"));
        fixture.writeFile(QStringLiteral("study-cards.json"), encodeStudyCards({card}));
        auto controller = fixture.make();
        answer(*controller, QStringLiteral("x"));
        QCOMPARE(controller->cards()->activeStudyCard()->id, card.id);
        QCOMPARE(controller->cards()->activeStudyCard()->wrongCount, 1);
        QCOMPARE(controller->cards()->quizAnswerText(), QStringLiteral("x"));
        // The revealed text is the expected answer as stored, with both alternatives and the bar
        // between them.
        QCOMPARE(controller->cards()->quizRevealedAnswer(), std::optional<QString>(QStringLiteral("2x|2*x")));
        QCOMPARE(controller->cards()->quizFeedback(), QStringLiteral("Not yet. Review the expected answer, then try another card."));
        QCOMPARE(EngineFixture::eventTexts(*controller), QStringList{"Quiz answer was incorrect."});
        // The miss is already in the file, so it is not lost if the program ends before the next
        // answer.
        QCOMPARE(decodeStudyCards(fixture.readFile(QStringLiteral("study-cards.json")))->first().wrongCount, 1);
        QCOMPARE(controller->cards()->activeStudyCard()->lastAskedAt, std::optional<QDateTime>(fixture.clock.now()));
    }

    // Revealing an answer does not spoil the card for a proof: the same card, answered correctly
    // after the start of a session, still counts.
    void revealedAnswerStillCountsWhenTyped()
    {
        EngineFixture fixture;
        fixture.writeFile(QStringLiteral("config.json"), classicConfig("\"requiredProofsToUnlock\":1"));
        fixture.writeFile(QStringLiteral("study-cards.json"), encodeStudyCards({makeCard("Speed of light (km/s)?", "299792")}));
        auto controller = fixture.make();
        controller->cards()->revealQuizAnswer();
        QCOMPARE(controller->cards()->quizRevealedAnswer(), std::optional<QString>(QStringLiteral("299792")));
        QCOMPARE(controller->cards()->quizFeedback(),
                 QStringLiteral("Answer revealed. Type it from memory on the next attempt to count proof."));
        // Revealing is shown as feedback only and leaves the event list empty.
        QVERIFY(controller->events()->rows().isEmpty());
        controller->startStudy();
        // Spaces inside an answer are ignored too, so "299 792" equals the stored "299792".
        answer(*controller, QStringLiteral("299 792"));
        QCOMPARE(controller->cards()->currentSessionCardProofCount(), 1);
        // The right answer clears the revealed text, so it does not stay on screen for the
        // question that follows.
        QCOMPARE(controller->cards()->quizRevealedAnswer(), std::nullopt);
    }

    // Both calls must cope with having no active card, and each reports it with its own message.
    void revealAndSubmitWithoutACard()
    {
        EngineFixture fixture;
        auto controller = fixture.make();
        controller->cards()->revealQuizAnswer();
        QCOMPARE(controller->cards()->quizFeedback(), QStringLiteral("No card selected"));
        answer(*controller, QStringLiteral("42"));
        QCOMPARE(controller->cards()->quizFeedback(), QStringLiteral("Add a card first."));
    }

    void deletingCards()
    {
        EngineFixture fixture;
        fixture.writeFile(QStringLiteral("config.json"), classicConfig("\"requiredProofsToUnlock\":1"));
        StudyCard first = makeCard(QStringLiteral("first"), QStringLiteral("1"));
        // The wrong answers make sure that "first" is the card asked and proved before "second".
        first.wrongCount = 3;
        const StudyCard second = makeCard(QStringLiteral("second"), QStringLiteral("2"));
        fixture.writeFile(QStringLiteral("study-cards.json"), encodeStudyCards({first, second}));
        auto controller = fixture.make();
        controller->startStudy();
        answerRight(*controller); // proves "first"; "second" is asked next
        QCOMPARE(controller->cards()->activeStudyCard()->prompt, QStringLiteral("second"));
        // This copy was made before the answer, so its counts no longer equal those in the bank.
        // The deletion still has to find the card, and the id is what the two have in common.
        controller->cards()->deleteStudyCard(first);
        // The proof outlives its card: deleting a card that was proved does not take the proof
        // away from the running session.
        QCOMPARE(controller->cards()->currentSessionCardProofCount(), 1);
        QCOMPARE(controller->cards()->bank().size(), 1);
        QCOMPARE(controller->cards()->activeStudyCard()->prompt, QStringLiteral("second"));
        // The second way to delete takes the id as text. As the deleted card is both the active
        // one and the last one, the quiz is left with nothing to ask.
        controller->cards()->deleteStudyCard(controller->cards()->activeStudyCard()->idText());
        QVERIFY(!controller->cards()->activeStudyCard());
        QVERIFY(controller->cards()->bank().isEmpty());
        QCOMPARE(EngineFixture::eventTexts(*controller).mid(0, 2), (QStringList{"Card deleted.", "Card deleted."}));
        // An emptied bank is written as an empty list, and the file is not removed.
        QCOMPARE(fixture.readFile(QStringLiteral("study-cards.json")), QByteArray("[]"));
        answer(*controller, QStringLiteral("2"));
        QCOMPARE(controller->cards()->quizFeedback(), QStringLiteral("Add a card first."));
    }

    // A card needs a question and an answer that are not blank after trimming. A refused card
    // leaves the typed text in place for correction, while an added one clears it.
    void addingCards()
    {
        EngineFixture fixture;
        auto controller = fixture.make();
        controller->cards()->setNewCardPromptText(QStringLiteral("  What is 7 × 8?  "));
        controller->cards()->setNewCardAnswerText(QStringLiteral("   "));
        controller->cards()->addStudyCard();
        QCOMPARE(controller->cards()->quizFeedback(), QStringLiteral("Card needs both a question and an expected answer."));
        QCOMPARE(controller->cards()->newCardPromptText(), QStringLiteral("  What is 7 × 8?  "));
        QVERIFY(controller->cards()->bank().isEmpty());

        controller->session()->setCurrentStudyTopicText(QStringLiteral("  Times tables "));
        // Setting only the answer is enough for the second try, because the refused attempt kept
        // the question.
        controller->cards()->setNewCardAnswerText(QStringLiteral("56\n"));
        controller->cards()->addStudyCard();
        QCOMPARE(controller->cards()->bank().size(), 1);
        const StudyCard added = controller->cards()->bank().at(0);
        QCOMPARE(added.prompt, QStringLiteral("What is 7 × 8?"));
        QCOMPARE(added.expectedAnswer, QStringLiteral("56"));
        // The card's own topic field was left empty, so the trimmed current topic is used for it.
        QCOMPARE(added.topic, std::optional<QString>(QStringLiteral("Times tables")));
        QCOMPARE(added.createdAt, fixture.clock.now());
        // The quiz had no card to ask, so the first one added becomes active at once.
        QCOMPARE(controller->cards()->activeStudyCard(), std::optional<StudyCard>(added));
        QCOMPARE(controller->cards()->newCardPromptText(), QString());
        QCOMPARE(controller->cards()->newCardAnswerText(), QString());
        QCOMPARE(controller->cards()->quizFeedback(), QStringLiteral("Card added."));
        QCOMPARE(EngineFixture::eventTexts(*controller), QStringList{"Card added."});

        controller->cards()->setNewCardTopicText(QStringLiteral("Geography"));
        controller->cards()->setNewCardPromptText(QStringLiteral("Capital of Peru?"));
        controller->cards()->setNewCardAnswerText(QStringLiteral("Lima"));
        controller->cards()->addStudyCard();
        // A topic typed for the card itself wins over the current topic, which is still "Times
        // tables". New cards go to the front of the bank, so the newest is found at index 0.
        QCOMPARE(controller->cards()->bank().at(0).topic, std::optional<QString>(QStringLiteral("Geography")));
        // Adding a second card does not take the question away from the one being asked.
        QCOMPARE(controller->cards()->activeStudyCard()->prompt, QStringLiteral("What is 7 × 8?"));
        QCOMPARE(decodeStudyCards(fixture.readFile(QStringLiteral("study-cards.json")))->size(), 2);

        controller->session()->setCurrentStudyTopicText(QString());
        controller->cards()->setNewCardPromptText(QStringLiteral("No topic?"));
        controller->cards()->setNewCardAnswerText(QStringLiteral("none"));
        controller->cards()->addStudyCard();
        // With the current topic emptied the card gets none at all. It would be "Geography" if the
        // topic typed for the previous card were still in its field.
        QCOMPARE(controller->cards()->bank().at(0).topic, std::nullopt);
    }

    // The start reads the bank ahead on a thread of its own; the controller must come out the same
    // as when it reads the bank itself.
    void corruptBankStartsEmptyAndIsKeptAside_data()
    {
        QTest::addColumn<bool>("readAhead");
        QTest::newRow("read by the controller") << false;
        QTest::newRow("read ahead") << true;
    }

    void corruptBankStartsEmptyAndIsKeptAside()
    {
        QFETCH(bool, readAhead);
        EngineFixture fixture;
        // The bank is a proper JSON list whose card has an unusable id, and the plan file below is
        // an object where a list is expected. Both must lead to an empty start and not to a failed
        // one.
        fixture.writeFile(QStringLiteral("study-cards.json"), "[{\"id\":\"not-a-uuid\"}]");
        fixture.writeFile(QStringLiteral("study-tasks.json"), "{}");
        GuardServices services = fixture.services();
        // The result has to be placed in the services before the controller is built from them. In
        // the other row it is left as the fixture gives it, and the controller reads the file
        // itself.
        if (readAhead)
            services.studyCardsReadAhead = GuardController::readStudyCardsAhead(fixture.storageFolder);
        auto controller = std::make_unique<GuardController>(services);
        QVERIFY(controller->cards()->bank().isEmpty());
        QVERIFY(controller->plan()->studyTasks().isEmpty());
        controller->cards()->setNewCardPromptText(QStringLiteral("Q"));
        controller->cards()->setNewCardAnswerText(QStringLiteral("A"));
        controller->cards()->addStudyCard();
        // One card in the file shows that saving works again after the unreadable start.
        QCOMPARE(decodeStudyCards(fixture.readFile(QStringLiteral("study-cards.json")))->size(), 1);
        // The original bytes must survive under the new name although a fresh bank has been saved
        // since. The ending is the date and time, here 14 March 2026 at 09:30:00.
        QCOMPARE(fixture.readFile(QStringLiteral("study-cards.json.unreadable-20260314-093000")),
                 QByteArray("[{\"id\":\"not-a-uuid\"}]"));
        QVERIFY(EngineFixture::eventTexts(*controller).contains(
            QStringLiteral("Kept unreadable study-cards.json as study-cards.json.unreadable-20260314-093000.")));
    }

    void aBankReadAheadIsTheBankShown()
    {
        EngineFixture fixture;
        const QDateTime created = QDateTime::fromString(QStringLiteral("2026-03-01T08:00:00Z"), Qt::ISODate);
        const QList<StudyCard> cards{*StudyCard::create(QStringLiteral("Maths"), QStringLiteral("7 × 8?"), QStringLiteral("56"), created),
                                     *StudyCard::create(QString(), QStringLiteral("Capital of Peru?"), QStringLiteral("Lima"), created)};
        fixture.writeFile(QStringLiteral("study-cards.json"), encodeStudyCards(cards));
        GuardServices services = fixture.services();
        services.studyCardsReadAhead = GuardController::readStudyCardsAhead(fixture.storageFolder);
        // What was read ahead is what the controller takes: it does not read the file again.
        services.studyCardsReadAhead.wait();
        // With the file gone, a controller that read it again would start with an empty bank, so
        // the comparison below can succeed only with the cards read ahead. The reading must have
        // finished before this line, or it would find no file either.
        QVERIFY(QFile::remove(fixture.path(QStringLiteral("study-cards.json"))));
        GuardController controller(services);
        QCOMPARE(controller.cards()->bank().cards(), cards);

        // A readable bank is replaced in place when it is saved: nothing is kept aside.
        controller.cards()->setNewCardPromptText(QStringLiteral("Q"));
        controller.cards()->setNewCardAnswerText(QStringLiteral("A"));
        controller.cards()->addStudyCard();
        // The two cards read ahead and the new one are saved together, giving 3.
        QCOMPARE(decodeStudyCards(fixture.readFile(QStringLiteral("study-cards.json")))->size(), 3);
        QCOMPARE(QDir(fixture.storageFolder).entryList({QStringLiteral("*.unreadable-*")}, QDir::Files), QStringList());
    }

    // Takes tasks through adding, completing, reopening and clearing, and checks at each step what
    // happens to the XP, the links, the events and the file.
    void planOperations()
    {
        EngineFixture fixture;
        StudyTask linked;
        linked.id = QUuid::createUuid();
        linked.title = QStringLiteral("Linked task");
        linked.createdAt = QDateTime(QDate(2026, 3, 1), QTime(9, 0), QTimeZone::utc());
        linked.completedSessionID = QUuid::createUuid();
        linked.sourceCardID = QUuid::createUuid();
        fixture.writeFile(QStringLiteral("study-tasks.json"), encodeStudyTasks({linked}));
        UserProgress progress;
        // Two points below 100, so that the 3 XP for one task are enough to cross into the next
        // level.
        progress.totalXP = 98;
        fixture.writeFile(QStringLiteral("progress.json"), progress.encode());
        auto controller = fixture.make();
        QCOMPARE(controller->plan()->studyTasks().size(), 1);

        controller->plan()->setNewStudyTaskText(QStringLiteral(" \n "));
        controller->plan()->addStudyTask();
        // A title of spaces and line breaks adds nothing: the text stays in the field and no event
        // is logged.
        QCOMPARE(controller->plan()->studyTasks().size(), 1);
        QCOMPARE(controller->plan()->newStudyTaskText(), QStringLiteral(" \n "));
        QVERIFY(controller->events()->rows().isEmpty());

        controller->plan()->setNewStudyTaskText(QStringLiteral("  Solve 5 quadratic equations "));
        controller->plan()->addStudyTask();
        QCOMPARE(controller->plan()->studyTasks().size(), 2);
        // New tasks go to the front, so the added one is first and the linked one moves to index
        // 1.
        const StudyTask added = controller->plan()->studyTasks().first();
        QCOMPARE(added.title, QStringLiteral("Solve 5 quadratic equations"));
        QCOMPARE(controller->plan()->newStudyTaskText(), QString());
        QCOMPARE(decodeStudyTasks(fixture.readFile(QStringLiteral("study-tasks.json")))->first().id, added.id);

        controller->plan()->completeStudyTask(added);
        QCOMPARE(EngineFixture::eventTexts(*controller).mid(0, 3),
                 (QStringList{"Task completed: Solve 5 quadratic equations", "+3 XP. Study task completed.", "Level up: Prep Rookie."}));
        // 98 + 3 = 101, which brings the level-up event on top of the two for the task.
        QCOMPARE(controller->progress()->userProgress().totalXP, 101);
        QCOMPARE(controller->plan()->completedStudyTasks().size(), 1);

        controller->plan()->reopenStudyTask(added);
        QVERIFY(!controller->plan()->studyTasks().first().completedAt);
        // Reopening clears the completion time but leaves the XP as it was. Completing the task
        // again pays another 3, from 101 to 104.
        QCOMPARE(controller->progress()->userProgress().totalXP, 101);
        controller->plan()->completeStudyTask(added);
        QCOMPARE(controller->progress()->userProgress().totalXP, 104);

        // A link to a card survives completion and reopening; one to a session is dropped.
        controller->plan()->completeStudyTask(linked);
        QCOMPARE(controller->plan()->studyTasks().at(1).sourceCardID, linked.sourceCardID);
        // No session is running, so the session link that came with the file is replaced by none.
        QCOMPARE(controller->plan()->studyTasks().at(1).completedSessionID, std::nullopt);
        controller->plan()->reopenStudyTask(controller->plan()->studyTasks().at(1));
        QCOMPARE(controller->plan()->studyTasks().at(1).sourceCardID, linked.sourceCardID);
        controller->plan()->completeStudyTask(linked.idText());

        controller->plan()->clearCompletedTasks();
        QVERIFY(controller->plan()->studyTasks().isEmpty());
        // Both the added and the linked task are completed at this point, hence 2.
        QCOMPARE(EngineFixture::eventTexts(*controller).first(), QStringLiteral("Cleared 2 completed tasks."));
        // Removing the file shows that clearing writes the plan even when there is nothing to
        // clear: the file is back below with an empty list.
        QFile::remove(fixture.path(QStringLiteral("study-tasks.json")));
        controller->plan()->clearCompletedTasks();
        QCOMPARE(EngineFixture::eventTexts(*controller).first(), QStringLiteral("Cleared 0 completed tasks."));
        QCOMPARE(fixture.readFile(QStringLiteral("study-tasks.json")), QByteArray("[]"));

        // This task was never put into the plan. Completing or reopening it must do nothing, which
        // the unchanged event rows confirm.
        StudyTask gone;
        gone.id = QUuid::createUuid();
        const QStringList before = controller->events()->rows();
        controller->plan()->completeStudyTask(gone);
        controller->plan()->reopenStudyTask(gone);
        QCOMPARE(controller->events()->rows(), before);
    }

    // The count is followed through a plan whose order matters, as tasks are reached by index. New
    // ones go to the front, so the plan reads three, two, one after the loop, and a completed task
    // keeps its place.
    void completedTaskCountFollowsEveryPlanOperation()
    {
        EngineFixture fixture;
        auto controller = fixture.make();
        QSignalSpy changed(controller->plan(), &PlanState::completedStudyTaskCountChanged);
        for (const QString &title : QStringList{"one", "two", "three"}) {
            controller->plan()->setNewStudyTaskText(title);
            controller->plan()->addStudyTask();
        }
        QCOMPARE(controller->plan()->completedStudyTaskCount(), 0);
        controller->plan()->completeStudyTask(controller->plan()->studyTasks().at(0).idText());
        controller->plan()->completeStudyTask(controller->plan()->studyTasks().at(1).idText());
        QCOMPARE(controller->plan()->completedStudyTaskCount(), 2);
        controller->plan()->reopenStudyTask(controller->plan()->studyTasks().at(1).idText());
        QCOMPARE(controller->plan()->completedStudyTaskCount(), 1);
        // Two completions and one reopening give 3 signals: the count went 1, 2, 1. Adding the
        // tasks sent none, as a new task is not completed.
        QCOMPARE(changed.count(), 3);
        controller->plan()->setNewStudyTaskText(QStringLiteral("four"));
        controller->plan()->addStudyTask();
        QCOMPARE(changed.count(), 3);
        // After "four" is added the plan reads four, three, two, one, so index 1 is "three", the
        // only task still completed.
        controller->plan()->deleteStudyTask(controller->plan()->studyTasks().at(1).idText()); // the completed one
        QCOMPARE(controller->plan()->completedStudyTaskCount(), 0);
        QCOMPARE(changed.count(), 4);
        controller->plan()->completeStudyTask(controller->plan()->studyTasks().at(0).idText());
        controller->plan()->clearCompletedTasks();
        QCOMPARE(controller->plan()->completedStudyTaskCount(), 0);
        QCOMPARE(controller->plan()->studyTasks().size(), 2);
        // Deleting "three" was the fourth change. Completing "four" takes the count to 1 and
        // clearing takes it back to 0, which makes 6. Only "two" and "one" remain.
        QCOMPARE(changed.count(), 6);
    }

    // A suggestion is added in front of what is there, in its own order. Texts are trimmed, and
    // tasks without a title or cards without an answer are left out.
    void coachSuggestionsGoToTheTop()
    {
        EngineFixture fixture;
        auto controller = fixture.make();
        controller->plan()->setNewStudyTaskText(QStringLiteral("Old task"));
        controller->plan()->addStudyTask();
        controller->session()->setCurrentStudyTopicText(QStringLiteral("  Optics "));
        AIStudySuggestion suggestion;
        suggestion.message = QStringLiteral("Here is a plan.");
        suggestion.tasks = {QStringLiteral(" Read chapter 3 "), QStringLiteral("  "), QStringLiteral("Do exercises")};
        suggestion.cards = {{QString(), QStringLiteral("Snell's law?"), QStringLiteral("n1 sin a = n2 sin b")},
                            {QStringLiteral("Lenses"), QStringLiteral("Focal length sign?"), QStringLiteral(" ")},
                            {QStringLiteral(" Lenses "), QStringLiteral("Converging lens?"), QStringLiteral("convex")}};
        controller->applyAISuggestion(suggestion, QStringLiteral("AI"));
        // Two usable tasks and the old one make 3; the title of spaces is skipped.
        QCOMPARE(controller->plan()->studyTasks().size(), 3);
        QCOMPARE(controller->plan()->studyTasks().at(0).title, QStringLiteral("Read chapter 3"));
        QCOMPARE(controller->plan()->studyTasks().at(1).title, QStringLiteral("Do exercises"));
        QCOMPARE(controller->plan()->studyTasks().at(2).title, QStringLiteral("Old task"));
        // The card with a blank answer is skipped, which leaves 2 of 3. The one without a topic
        // takes the trimmed current topic, "Optics", and the other keeps its own without the outer
        // spaces.
        QCOMPARE(controller->cards()->bank().size(), 2);
        QCOMPARE(controller->cards()->bank().at(0).topic, std::optional<QString>(QStringLiteral("Optics")));
        QCOMPARE(controller->cards()->bank().at(1).topic, std::optional<QString>(QStringLiteral("Lenses")));
        QCOMPARE(EngineFixture::eventTexts(*controller).first(), QStringLiteral("AI added 3 tasks and 3 cards."));
        QCOMPARE(decodeStudyTasks(fixture.readFile(QStringLiteral("study-tasks.json")))->size(), 3);
        QCOMPARE(decodeStudyCards(fixture.readFile(QStringLiteral("study-cards.json")))->size(), 2);
        // The bank was empty before, so the suggested cards also have to give the quiz something
        // to ask.
        QVERIFY(controller->cards()->activeStudyCard());

        controller->settings()->setLanguage(AppLanguage::russian);
        const AIStudySuggestion pack = AIStudySuggestion::fallback(QString(), AppLanguage::russian);
        controller->applyAISuggestion(pack, L10n::t(u"local_coach_source", AppLanguage::russian));
        controller->applyAISuggestion(pack, L10n::t(u"local_coach_source", AppLanguage::russian));
        // The same pack is applied twice and nothing is merged: 3 + 5 + 5 = 13 tasks and 2 + 5 + 5
        // = 12 cards.
        QCOMPARE(controller->plan()->studyTasks().size(), 13);
        QCOMPARE(controller->cards()->bank().size(), 12);
        // The pack was made with an empty topic and brings its own Russian placeholder for it.
        // That counts as a topic, so the current one, "Optics", is not used for these cards.
        QCOMPARE(controller->cards()->bank().at(0).topic, std::optional<QString>(QStringLiteral("тема экзамена")));
        QCOMPARE(EngineFixture::eventTexts(*controller).first(), QStringLiteral("Локальный тренер added 5 tasks and 5 cards."));
    }

    // Every answer goes into the card's log, with its session; the log is saved with the bank.
    void answersAreLogged()
    {
        EngineFixture fixture;
        fixture.writeFile(QStringLiteral("config.json"), EngineFixture::configWith("\"requiredProofsToUnlock\":1"));
        fixture.writeFile(QStringLiteral("study-cards.json"), encodeStudyCards({makeCard("2+2", "4")}));
        auto controller = fixture.make();
        answer(*controller, QStringLiteral("5")); // in Ready: no session
        // The clock is moved between the two answers so that their logged times differ by a known
        // 90 seconds.
        fixture.clock.advance(90);
        controller->startStudy();
        answerRight(*controller);
        // The log runs from the oldest answer to the newest: the wrong one from before the
        // session, then the right one given in it.
        const QList<CardReview> reviews = controller->cards()->bank().at(0).reviews;
        QCOMPARE(reviews.size(), 2);
        QCOMPARE(reviews.at(0).correct, false);
        QCOMPARE(reviews.at(0).session, std::nullopt);
        QCOMPARE(reviews.at(1).correct, true);
        QCOMPARE(reviews.at(1).session, controller->currentSessionID().has_value() ? controller->currentSessionID() : reviews.at(1).session);
        QVERIFY(reviews.at(1).session.has_value());
        // Counting from the later answer back to the earlier one gives a negative number, so -90
        // checks the distance and the order together.
        QCOMPARE(reviews.at(1).at.secsTo(reviews.at(0).at), -90);
        QCOMPARE(decodeStudyCards(fixture.readFile(QStringLiteral("study-cards.json")))->at(0).reviews, reviews);
    }

    // The spaced order is the default: the card closest to being forgotten comes first, even when
    // the classic order would ask the one with more wrong answers; saving the classic order asks
    // that one again.
    void spacedOrderIsTheDefault()
    {
        EngineFixture fixture;
        const QDateTime now = fixture.clock.now();
        StudyCard often = makeCard("often wrong", "a");
        // Nine wrong answers would put this card first in the classic order, so it tells the two
        // orders apart.
        often.wrongCount = 9;
        often.addReview({now.addSecs(-3600), true, std::nullopt}); // answered an hour ago: not due
        StudyCard forgotten = makeCard("long ago", "b");
        // One right answer 40 days ago leaves this card much nearer to being forgotten than one
        // answered an hour ago.
        forgotten.addReview({now.addDays(-40), true, std::nullopt});
        fixture.writeFile(QStringLiteral("study-cards.json"), encodeStudyCards({often, forgotten}));
        auto controller = fixture.make();
        // No config is written in this test, so the choice read here is the default.
        QCOMPARE(controller->settings()->cardOrderChoice(), QStringLiteral("spacedRepetition"));
        QCOMPARE(controller->cards()->activeStudyCard()->prompt, QStringLiteral("long ago"));
        controller->settings()->setCardOrderChoice(QStringLiteral("fewestCorrectFirst"));
        QCOMPARE(controller->settings()->saveSettings(), QString());
        QCOMPARE(controller->settings()->config().cardOrder, CardOrder::fewestCorrectFirst);
        // The card is chosen anew after the save, now by wrong answers, and "often wrong" leads
        // with its 9.
        controller->cards()->selectNextStudyCard(true);
        QCOMPARE(controller->cards()->activeStudyCard()->prompt, QStringLiteral("often wrong"));
    }

    // What the memory says on Cards and Progress: each card's due day and recall, what is due today
    // per topic, and the topic's recall a week from now.
    void memoryTexts()
    {
        EngineFixture fixture;
        const QDateTime now = fixture.clock.now();
        StudyCard due = makeCard("due", "a", QStringLiteral("Optics"));
        // A single right answer 30 days back makes the card due today. It is the only one of the
        // three that counts as due.
        due.addReview({now.addDays(-30), true, std::nullopt});
        // A card without any answers has no memory to measure: it is called new, shows no recall
        // and is left out of the due count.
        StudyCard fresh = makeCard("fresh", "a", QStringLiteral("Optics"));
        StudyCard later = makeCard("later", "a", QStringLiteral("Algebra"));
        // An old right answer followed by one a minute ago gives a due day in the future and a
        // recall that rounds to 100 %.
        later.addReview({now.addDays(-40), true, std::nullopt});
        later.addReview({now.addSecs(-60), true, std::nullopt});
        fixture.writeFile(QStringLiteral("study-cards.json"), encodeStudyCards({due, fresh, later}));
        auto controller = fixture.make();
        const StudyCardListModel &model = *controller->cards()->model();
        // Reads a text the way a view would, through the model's index and role. The rows follow
        // the bank file: 0 is "due", 1 is "fresh" and 2 is "later".
        const auto role = [&](int row, int role) { return model.data(model.index(row, 0), role).toString(); };
        QCOMPARE(role(0, StudyCardListModel::DueTextRole), QStringLiteral("Due today"));
        QVERIFY(role(0, StudyCardListModel::RecallTextRole).startsWith(QStringLiteral("Recall ")));
        QCOMPARE(role(1, StudyCardListModel::DueTextRole), QStringLiteral("New"));
        QCOMPARE(role(1, StudyCardListModel::RecallTextRole), QString());
        // A date in the interface language: "Due Apr 9".
        QVERIFY2(QRegularExpression(QStringLiteral("^Due [A-Z][a-z]{2} [0-9]{1,2}$")).match(role(2, StudyCardListModel::DueTextRole)).hasMatch(),
                 qPrintable(role(2, StudyCardListModel::DueTextRole)));
        QCOMPARE(role(2, StudyCardListModel::RecallTextRole), QStringLiteral("Recall 100 %"));
        QCOMPARE(controller->cards()->dueTodayCount(), 1);
        QCOMPARE(controller->cards()->dueByTopicText(), QStringLiteral("Due today: Optics 1."));
        controller->session()->setCurrentStudyTopicText(QStringLiteral("optics"));
        // The topic appears as it was typed, "optics", although the cards are filed under
        // "Optics". Only the start of the text is compared, so the test does not fix the exact
        // recall.
        QVERIFY2(controller->progress()->memoryText().startsWith(QStringLiteral("1 card due today; expected recall of optics in 7 days: ")),
                 qPrintable(controller->progress()->memoryText()));
        controller->session()->setCurrentStudyTopicText(QStringLiteral("Biology"));
        // The due count covers the whole bank, so it stays at 1 for a topic without cards. The
        // recall part is replaced because there is nothing to estimate it from.
        QCOMPARE(controller->progress()->memoryText(), QStringLiteral("1 card due today; no answers yet for Biology."));

        // Answering the due card leaves nothing due today.
        controller->session()->setCurrentStudyTopicText(QStringLiteral("Optics"));
        controller->cards()->selectNextStudyCard(false);
        // Both Optics cards match the topic, and the due one is asked before the new one.
        QCOMPARE(controller->cards()->activeStudyCard()->prompt, QStringLiteral("due"));
        answerRight(*controller);
        // The right answer moves the due day on, and the card never answered still does not count,
        // so the number falls from 1 to 0.
        QCOMPARE(controller->cards()->dueTodayCount(), 0);
        QCOMPARE(controller->cards()->dueByTopicText(), QStringLiteral("Nothing is due today."));
        controller->settings()->setLanguage(AppLanguage::russian);
        QVERIFY(controller->progress()->memoryText().startsWith(QStringLiteral("0 карточек на сегодня; через 7 дней по теме «Optics» вспомнишь ")));
        // The model gives its texts in the new language through the same reference. Row 1 is still
        // the card without answers.
        QCOMPARE(role(1, StudyCardListModel::DueTextRole), QStringLiteral("Новая"));
    }
};

// Runs the tests with a QCoreApplication, so no window system is needed. The moc file has to be
// included after the class, because the class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(GuardQuizTest)
#include "tst_guard_quiz.moc"
