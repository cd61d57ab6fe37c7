#include "engine_fixture.h"
#include "stored_values.h"

#include <QDir>
#include <QLocale>
#include <QSignalSpy>

using namespace studymoat;
using namespace studymoat::testing;
using Mode = GuardController::Mode;

namespace {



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

void answer(GuardController &controller, const QString &text)
{
    controller.setQuizAnswerText(text);
    controller.submitQuizAnswer();
}

// Answers the active card correctly.
void answerRight(GuardController &controller)
{
    QVERIFY(controller.activeStudyCard());
    answer(controller, controller.activeStudyCard()->expectedAnswer.section(u'|', 0, 0));
}

} // namespace

class GuardQuizTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    void choosingWithoutCards()
    {
        EngineFixture fixture;
        auto controller = fixture.make();
        QVERIFY(!controller->activeStudyCard());
        controller->selectNextStudyCard(true);
        QCOMPARE(controller->quizFeedback(), QStringLiteral("Add cards, then answer them during a study session."));

        fixture.writeFile(QStringLiteral("study-cards.json"), encodeStudyCards({makeCard("2+2", "4", QStringLiteral("Math"))}));
        auto withCards = fixture.make();
        QVERIFY(withCards->activeStudyCard());
        withCards->setCurrentStudyTopicText(QStringLiteral("History"));
        withCards->setQuizAnswerText(QStringLiteral("typed"));
        withCards->selectNextStudyCard(false);
        QVERIFY(!withCards->activeStudyCard());
        QCOMPARE(withCards->quizFeedback(), QStringLiteral("No cards match the current study topic."));
        QCOMPARE(withCards->quizAnswerText(), QStringLiteral("typed"));
        withCards->setCurrentStudyTopicText(QStringLiteral("  math! "));
        withCards->selectNextStudyCard(true);
        QCOMPARE(withCards->activeStudyCard()->prompt, QStringLiteral("2+2"));
        QCOMPARE(withCards->quizFeedback(), QStringLiteral("Next card selected."));
        QCOMPARE(withCards->quizAnswerText(), QString());
    }

    void cardOrder_data()
    {
        QTest::addColumn<QList<QList<qint64>>>("cards"); // wrong, correct, asked-at offset (-1 never), created offset
        QTest::addColumn<int>("chosen");

        using Rows = QList<QList<qint64>>;
        QTest::newRow("more wrong answers first") << Rows{{0, 0, -1, 0}, {2, 5, 100, 0}, {1, 0, -1, 0}} << 1;
        QTest::newRow("then fewer right answers") << Rows{{1, 3, -1, 0}, {1, 1, 100, 0}, {1, 2, -1, 0}} << 1;
        QTest::newRow("never asked before asked") << Rows{{0, 0, 50, 0}, {0, 0, -1, 9}, {0, 0, 10, 0}} << 1;
        QTest::newRow("never asked: older first") << Rows{{0, 0, -1, 30}, {0, 0, -1, 10}, {0, 0, -1, 20}} << 1;
        QTest::newRow("asked: longest ago first") << Rows{{0, 0, 300, 0}, {0, 0, 200, 0}, {0, 0, 100, 0}} << 2;
        QTest::newRow("all equal: bank order") << Rows{{1, 1, 5, 5}, {1, 1, 5, 5}, {1, 1, 5, 5}} << 0;
    }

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
            if (row[2] >= 0)
                card.lastAskedAt = base.addSecs(row[2]);
            card.createdAt = base.addSecs(row[3]);
            bank.append(card);
        }
        EngineFixture fixture;
        fixture.writeFile(QStringLiteral("study-cards.json"), encodeStudyCards(bank));
        auto controller = fixture.make();
        QVERIFY(controller->activeStudyCard());
        QCOMPARE(controller->activeStudyCard()->id, bank.at(chosen).id);
    }

    void provedCardsComeLastInASession()
    {
        EngineFixture fixture;
        fixture.writeFile(QStringLiteral("config.json"), EngineFixture::configWith("\"requiredProofsToUnlock\":2"));
        StudyCard hard = makeCard(QStringLiteral("hard"), QStringLiteral("h"));
        hard.wrongCount = 5;
        fixture.writeFile(QStringLiteral("study-cards.json"), encodeStudyCards({makeCard("easy", "e"), hard}));
        auto controller = fixture.make();
        QCOMPARE(controller->activeStudyCard()->prompt, QStringLiteral("hard"));
        controller->startStudy();
        answerRight(*controller);
        QCOMPARE(controller->currentSessionCardProofCount(), 1);
        QCOMPARE(controller->activeStudyCard()->prompt, QStringLiteral("easy"));
        answerRight(*controller);
        QCOMPARE(controller->currentSessionCardProofCount(), 2);
        // Everything is proved: the quiz goes on with the proved cards, hardest first.
        QCOMPARE(controller->activeStudyCard()->prompt, QStringLiteral("hard"));
    }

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
        fixture.writeFile(QStringLiteral("config.json"),
                          EngineFixture::configWith(situation == u"off" ? "\"requiredProofsToUnlock\":0" : "\"requiredProofsToUnlock\":1"));
        StudyCard paris = makeCard(QStringLiteral("Capital of France?"), QStringLiteral("Paris|Paname"), QStringLiteral("Geo"));
        paris.wrongCount = 100; // always asked first
        fixture.writeFile(QStringLiteral("study-cards.json"),
                          encodeStudyCards({makeCard(QStringLiteral("Hastings"), QStringLiteral("1066"), QStringLiteral("History")), paris}));
        auto controller = fixture.make();
        controller->setCurrentStudyTopicText(QStringLiteral("geo"));
        if (situation != u"ready")
            controller->startStudy();
        QCOMPARE(controller->mode(), situation == u"ready" ? Mode::ready : Mode::studying);
        if (situation == u"topic")
            controller->setCurrentStudyTopicText(QStringLiteral("History"));
        if (situation == u"again")
            answer(*controller, QStringLiteral("paname"));
        QCOMPARE(controller->activeStudyCard()->id, paris.id);

        answer(*controller, QStringLiteral("  PARIS. "));
        QCOMPARE(controller->quizFeedback(), feedback);
        QCOMPARE(EngineFixture::eventTexts(*controller).first(), event);
        QCOMPARE(controller->currentSessionCardProofCount(), proofs);
        QCOMPARE(controller->userProgress().totalCardProofs, proofs);
        QCOMPARE(controller->userProgress().totalXP, 10 * proofs);
        const StudyCard *stored = controller->studyCards().find(paris.id);
        QVERIFY(stored);
        QCOMPARE(stored->correctCount, situation == u"again" ? 2 : 1);
        QCOMPARE(stored->lastCorrectAt, std::optional<QDateTime>(fixture.clock.now()));
        QCOMPARE(decodeStudyCards(fixture.readFile(QStringLiteral("study-cards.json")))->at(1).correctCount, stored->correctCount);
        if (situation == u"counted") {
            QCOMPARE(EngineFixture::eventTexts(*controller).mid(0, 2),
                     (QStringList{"Card proof completed: Capital of France?", "+10 XP. Card proof completed."}));
            QCOMPARE(UserProgress::decode(fixture.readFile(QStringLiteral("progress.json")))->totalCardProofs, 1);
        }
    }

    void missingProofsHoldTheBreakUntilTheyCome_data()
    {
        QTest::addColumn<int>("required");
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("waiting");
        QTest::newRow("two missing") << 2 << int(AppLanguage::english) << "Timer done. Solve 2 more unique cards to unlock break.";
        QTest::newRow("one missing") << 1 << int(AppLanguage::english) << "Timer done. Solve 1 more unique card to unlock break.";
        QTest::newRow("Russian") << 2 << int(AppLanguage::russian) << "Таймер завершён. Реши ещё карточек: 2, чтобы открыть отдых.";
    }

    void missingProofsHoldTheBreakUntilTheyCome()
    {
        QFETCH(int, required);
        QFETCH(int, language);
        QFETCH(QString, waiting);

        EngineFixture fixture;
        fixture.writeFile(QStringLiteral("config.json"),
                          EngineFixture::configWith("\"studyMinutes\":1,\"requiredProofsToUnlock\":" + QByteArray::number(required)));
        fixture.writeFile(QStringLiteral("study-cards.json"),
                          encodeStudyCards({makeCard("a", "1"), makeCard("b", "2"), makeCard("c", "3")}));
        if (language == int(AppLanguage::russian))
            fixture.preferences->setValue(QStringLiteral("language"), QStringLiteral("ru"));
        fixture.applications.bringToFront(FakeApplications::app(7, QStringLiteral("Anki")));
        auto controller = fixture.make();
        controller->startStudy();
        fixture.tickFor(*controller, 59);
        QCOMPARE(controller->studyRemaining(), 0);
        QCOMPARE(controller->mode(), Mode::studying);
        QCOMPARE(controller->statusMessage(), waiting);
        fixture.idle.seconds = 1000; // an invalid moment does not hide the proof message
        fixture.tickFor(*controller, 3);
        QCOMPARE(controller->statusMessage(), waiting);
        QCOMPARE(controller->mode(), Mode::studying);

        for (int proof = 0; proof < required; ++proof)
            answerRight(*controller);
        // The last proof opens the break at once, after its own events.
        QCOMPARE(controller->mode(), Mode::breakTime);
        QCOMPARE(controller->breakRemaining(), 2700);
        QCOMPARE(EngineFixture::eventTexts(*controller).mid(0, 3),
                 (QStringList{"Study session completed. Break unlocked.", "+25 XP. Study session completed.",
                              QStringLiteral("Card proof completed: ") + (required == 1 ? "a" : "b")}));
        QCOMPARE(controller->completedSessions(), 1);
        QCOMPARE(controller->currentSessionCardProofCount(), 0);
    }

    void startNeedsEnoughMatchingCards()
    {
        EngineFixture fixture;
        fixture.writeFile(QStringLiteral("config.json"), EngineFixture::configWith("\"requiredProofsToUnlock\":2"));
        fixture.writeFile(QStringLiteral("study-cards.json"),
                          encodeStudyCards({makeCard("a", "1", QStringLiteral("Math")), makeCard("b", "2", QStringLiteral("Physics")),
                                            makeCard("c", "3", QStringLiteral("Math")), makeCard("d", "4", QStringLiteral("Math"))}));
        auto controller = fixture.make();
        QVERIFY(controller->canStartStudy());
        QCOMPARE(controller->startReadinessText(), QStringLiteral("Ready. 4 matching cards available."));
        controller->setCurrentStudyTopicText(QStringLiteral("physics"));
        QVERIFY(!controller->canStartStudy());
        QCOMPARE(controller->startReadinessText(), QStringLiteral("Need 1 more matching card, or set card proofs to 0."));
        QCOMPARE(controller->focusSubtitle(), controller->startReadinessText());
        controller->startStudy();
        QCOMPARE(controller->mode(), Mode::ready);
        QCOMPARE(controller->statusMessage(), QStringLiteral("Need 1 more matching card, or set card proofs to 0."));
        QCOMPARE(EngineFixture::eventTexts(*controller),
                 QStringList{"Study start blocked: Need 1 more matching card, or set card proofs to 0."});
        controller->setLanguage(AppLanguage::russian);
        QCOMPARE(controller->startReadinessText(), QStringLiteral("Не хватает карточек: 1. Или поставь пруфы 0."));
        controller->setCurrentStudyTopicText(QStringLiteral("Math"));
        QCOMPARE(controller->startReadinessText(), QStringLiteral("Готово. Подходящих карточек: 3."));
        controller->startStudy();
        QCOMPARE(controller->mode(), Mode::studying);
    }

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
                          EngineFixture::configWith("\"requiredProofsToUnlock\":" + QByteArray::number(required)));
        fixture.writeFile(QStringLiteral("study-cards.json"),
                          encodeStudyCards({makeCard("a", "1", QStringLiteral("Math")), makeCard("b", "2", QStringLiteral("Physics")),
                                            makeCard("c", "3", QStringLiteral("math"))}));
        auto controller = fixture.make();
        if (russian)
            controller->setLanguage(AppLanguage::russian);
        controller->setCurrentStudyTopicText(QStringLiteral("Math"));
        QCOMPARE(controller->requiredProofsToUnlock(), required);
        QCOMPARE(controller->topicCardCount(), 2);
        QCOMPARE(controller->cardProofDescription(), description);
        QCOMPARE(controller->cardBankSubtitle(), subtitle);
        QCOMPARE(controller->startReadinessIsWarning(), warning);
        // The warning is what tells the views the readiness line explains a refusal.
        QCOMPARE(controller->canStartStudy(), !warning);
    }

    void topicValuesAnnounceOnlyTheirOwnChanges()
    {
        EngineFixture fixture;
        fixture.writeFile(QStringLiteral("config.json"), EngineFixture::configWith("\"requiredProofsToUnlock\":3"));
        fixture.writeFile(QStringLiteral("study-cards.json"),
                          encodeStudyCards({makeCard("a", "1", QStringLiteral("Math")), makeCard("b", "2", QStringLiteral("Physics")),
                                            makeCard("c", "3", QStringLiteral("Math"))}));
        auto controller = fixture.make();
        QCOMPARE(controller->topicCardCount(), 3); // a blank topic matches every card
        QVERIFY(!controller->startReadinessIsWarning());
        QSignalSpy count(controller.get(), &GuardController::topicCardCountChanged);
        QSignalSpy subtitle(controller.get(), &GuardController::cardBankSubtitleChanged);
        QSignalSpy warning(controller.get(), &GuardController::startReadinessIsWarningChanged);
        QSignalSpy description(controller.get(), &GuardController::cardProofDescriptionChanged);
        QSignalSpy required(controller.get(), &GuardController::requiredProofsToUnlockChanged);

        controller->setCurrentStudyTopicText(QStringLiteral("Math"));
        QCOMPARE(controller->topicCardCount(), 2);
        QVERIFY(controller->startReadinessIsWarning());
        controller->setCurrentStudyTopicText(QStringLiteral(" math "));
        controller->tick();
        QCOMPARE(count.count(), 1);
        QCOMPARE(subtitle.count(), 1);
        QCOMPARE(warning.count(), 1);

        controller->setNewCardPromptText(QStringLiteral("d"));
        controller->setNewCardAnswerText(QStringLiteral("4"));
        controller->addStudyCard(); // filed under the current topic
        QCOMPARE(controller->topicCardCount(), 3);
        QCOMPARE(controller->cardBankSubtitle(), QStringLiteral("4 total, 3 matching current topic."));
        QCOMPARE(count.count(), 2);
        QCOMPARE(subtitle.count(), 2);
        QCOMPARE(warning.count(), 2);

        controller->setLanguage(AppLanguage::russian);
        QCOMPARE(subtitle.count(), 3);
        QCOMPARE(description.count(), 1);
        QCOMPARE(count.count(), 2);
        QCOMPARE(required.count(), 0);

        controller->setRequiredProofsText(QStringLiteral("0"));
        controller->saveSettings();
        QCOMPARE(controller->requiredProofsToUnlock(), 0);
        QCOMPARE(required.count(), 1);
        QCOMPARE(description.count(), 2);
        QCOMPARE(controller->cardProofDescription(), L10n::t(u"proof_off", AppLanguage::russian));
    }

    void activeCardTexts_data()
    {
        QTest::addColumn<QVariant>("topic"); // null: no topic; invalid: no card at all
        QTest::addColumn<bool>("russian");
        QTest::addColumn<QString>("topicText");
        QTest::addColumn<QString>("counters");

        QTest::newRow("topic") << QVariant("Optics") << false << "Optics" << "OK 3 / Miss 1";
        QTest::newRow("no topic") << QVariant(QMetaType::fromType<QString>()) << false << "No topic" << "OK 3 / Miss 1";
        QTest::newRow("no topic, Russian") << QVariant(QMetaType::fromType<QString>()) << true << "Без темы" << "OK 3 / Miss 1";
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
            StudyCard card = makeCard("Q", "A", topic.isNull() ? std::nullopt : std::optional<QString>(topic.toString()));
            card.correctCount = 3;
            card.wrongCount = 1;
            fixture.writeFile(QStringLiteral("study-cards.json"), encodeStudyCards({card}));
        }
        auto controller = fixture.make();
        if (russian)
            controller->setLanguage(AppLanguage::russian);
        QCOMPARE(controller->hasActiveStudyCard(), topic.isValid());
        QCOMPARE(controller->activeCardTopicText(), topicText);
        QCOMPARE(controller->activeCardCountersText(), counters);
        if (!topic.isValid())
            return;

        QSignalSpy countersChanged(controller.get(), &GuardController::activeCardCountersTextChanged);
        QSignalSpy topicChanged(controller.get(), &GuardController::activeCardTopicTextChanged);
        answer(*controller, QStringLiteral("wrong"));
        QCOMPARE(controller->activeCardCountersText(), QStringLiteral("OK 3 / Miss 2"));
        QCOMPARE(countersChanged.count(), 1);
        QCOMPARE(topicChanged.count(), 0);
    }

    void wrongAnswerKeepsTheCardAndShowsTheAnswer()
    {
        EngineFixture fixture;
        const StudyCard card = makeCard(QStringLiteral("Derivative of x^2?"), QStringLiteral("2x|2*x"));
        fixture.writeFile(QStringLiteral("study-cards.json"), encodeStudyCards({card}));
        auto controller = fixture.make();
        answer(*controller, QStringLiteral("x"));
        QCOMPARE(controller->activeStudyCard()->id, card.id);
        QCOMPARE(controller->activeStudyCard()->wrongCount, 1);
        QCOMPARE(controller->quizAnswerText(), QStringLiteral("x"));
        QCOMPARE(controller->quizRevealedAnswer(), std::optional<QString>(QStringLiteral("2x|2*x")));
        QCOMPARE(controller->quizFeedback(), QStringLiteral("Not yet. Review the expected answer, then try another card."));
        QCOMPARE(EngineFixture::eventTexts(*controller), QStringList{"Quiz answer was incorrect."});
        QCOMPARE(decodeStudyCards(fixture.readFile(QStringLiteral("study-cards.json")))->first().wrongCount, 1);
        QCOMPARE(controller->activeStudyCard()->lastAskedAt, std::optional<QDateTime>(fixture.clock.now()));
    }

    void revealedAnswerStillCountsWhenTyped()
    {
        EngineFixture fixture;
        fixture.writeFile(QStringLiteral("config.json"), EngineFixture::configWith("\"requiredProofsToUnlock\":1"));
        fixture.writeFile(QStringLiteral("study-cards.json"), encodeStudyCards({makeCard("Speed of light (km/s)?", "299792")}));
        auto controller = fixture.make();
        controller->revealQuizAnswer();
        QCOMPARE(controller->quizRevealedAnswer(), std::optional<QString>(QStringLiteral("299792")));
        QCOMPARE(controller->quizFeedback(),
                 QStringLiteral("Answer revealed. Type it from memory on the next attempt to count proof."));
        QVERIFY(controller->recentEvents().isEmpty());
        controller->startStudy();
        answer(*controller, QStringLiteral("299 792"));
        QCOMPARE(controller->currentSessionCardProofCount(), 1);
        QCOMPARE(controller->quizRevealedAnswer(), std::nullopt);
    }

    void revealAndSubmitWithoutACard()
    {
        EngineFixture fixture;
        auto controller = fixture.make();
        controller->revealQuizAnswer();
        QCOMPARE(controller->quizFeedback(), QStringLiteral("No card selected"));
        answer(*controller, QStringLiteral("42"));
        QCOMPARE(controller->quizFeedback(), QStringLiteral("Add a card first."));
    }

    void deletingCards()
    {
        EngineFixture fixture;
        fixture.writeFile(QStringLiteral("config.json"), EngineFixture::configWith("\"requiredProofsToUnlock\":1"));
        StudyCard first = makeCard(QStringLiteral("first"), QStringLiteral("1"));
        first.wrongCount = 3;
        const StudyCard second = makeCard(QStringLiteral("second"), QStringLiteral("2"));
        fixture.writeFile(QStringLiteral("study-cards.json"), encodeStudyCards({first, second}));
        auto controller = fixture.make();
        controller->startStudy();
        answerRight(*controller); // proves "first"; "second" is asked next
        QCOMPARE(controller->activeStudyCard()->prompt, QStringLiteral("second"));
        controller->deleteStudyCard(first);
        QCOMPARE(controller->currentSessionCardProofCount(), 1);
        QCOMPARE(controller->studyCards().size(), 1);
        QCOMPARE(controller->activeStudyCard()->prompt, QStringLiteral("second"));
        controller->deleteStudyCard(controller->activeStudyCard()->idText());
        QVERIFY(!controller->activeStudyCard());
        QVERIFY(controller->studyCards().isEmpty());
        QCOMPARE(EngineFixture::eventTexts(*controller).mid(0, 2), (QStringList{"Card deleted.", "Card deleted."}));
        QCOMPARE(fixture.readFile(QStringLiteral("study-cards.json")), QByteArray("[]"));
        answer(*controller, QStringLiteral("2"));
        QCOMPARE(controller->quizFeedback(), QStringLiteral("Add a card first."));
    }

    void addingCards()
    {
        EngineFixture fixture;
        auto controller = fixture.make();
        controller->setNewCardPromptText(QStringLiteral("  What is 7 × 8?  "));
        controller->setNewCardAnswerText(QStringLiteral("   "));
        controller->addStudyCard();
        QCOMPARE(controller->quizFeedback(), QStringLiteral("Card needs both a question and an expected answer."));
        QCOMPARE(controller->newCardPromptText(), QStringLiteral("  What is 7 × 8?  "));
        QVERIFY(controller->studyCards().isEmpty());

        controller->setCurrentStudyTopicText(QStringLiteral("  Times tables "));
        controller->setNewCardAnswerText(QStringLiteral("56\n"));
        controller->addStudyCard();
        QCOMPARE(controller->studyCards().size(), 1);
        const StudyCard added = controller->studyCards().at(0);
        QCOMPARE(added.prompt, QStringLiteral("What is 7 × 8?"));
        QCOMPARE(added.expectedAnswer, QStringLiteral("56"));
        QCOMPARE(added.topic, std::optional<QString>(QStringLiteral("Times tables")));
        QCOMPARE(added.createdAt, fixture.clock.now());
        QCOMPARE(controller->activeStudyCard(), std::optional<StudyCard>(added));
        QCOMPARE(controller->newCardPromptText(), QString());
        QCOMPARE(controller->newCardAnswerText(), QString());
        QCOMPARE(controller->quizFeedback(), QStringLiteral("Card added."));
        QCOMPARE(EngineFixture::eventTexts(*controller), QStringList{"Card added."});

        controller->setNewCardTopicText(QStringLiteral("Geography"));
        controller->setNewCardPromptText(QStringLiteral("Capital of Peru?"));
        controller->setNewCardAnswerText(QStringLiteral("Lima"));
        controller->addStudyCard();
        QCOMPARE(controller->studyCards().at(0).topic, std::optional<QString>(QStringLiteral("Geography")));
        QCOMPARE(controller->activeStudyCard()->prompt, QStringLiteral("What is 7 × 8?"));
        QCOMPARE(decodeStudyCards(fixture.readFile(QStringLiteral("study-cards.json")))->size(), 2);

        controller->setCurrentStudyTopicText(QString());
        controller->setNewCardPromptText(QStringLiteral("No topic?"));
        controller->setNewCardAnswerText(QStringLiteral("none"));
        controller->addStudyCard();
        QCOMPARE(controller->studyCards().at(0).topic, std::nullopt);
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
        fixture.writeFile(QStringLiteral("study-cards.json"), "[{\"id\":\"not-a-uuid\"}]");
        fixture.writeFile(QStringLiteral("study-tasks.json"), "{}");
        GuardServices services = fixture.services();
        if (readAhead)
            services.studyCardsReadAhead = GuardController::readStudyCardsAhead(fixture.storageFolder);
        auto controller = std::make_unique<GuardController>(services);
        QVERIFY(controller->studyCards().isEmpty());
        QVERIFY(controller->studyTasks().isEmpty());
        controller->setNewCardPromptText(QStringLiteral("Q"));
        controller->setNewCardAnswerText(QStringLiteral("A"));
        controller->addStudyCard();
        QCOMPARE(decodeStudyCards(fixture.readFile(QStringLiteral("study-cards.json")))->size(), 1);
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
        QVERIFY(QFile::remove(fixture.path(QStringLiteral("study-cards.json"))));
        GuardController controller(services);
        QCOMPARE(controller.studyCards().cards(), cards);

        // A readable bank is replaced in place when it is saved: nothing is kept aside.
        controller.setNewCardPromptText(QStringLiteral("Q"));
        controller.setNewCardAnswerText(QStringLiteral("A"));
        controller.addStudyCard();
        QCOMPARE(decodeStudyCards(fixture.readFile(QStringLiteral("study-cards.json")))->size(), 3);
        QCOMPARE(QDir(fixture.storageFolder).entryList({QStringLiteral("*.unreadable-*")}, QDir::Files), QStringList());
    }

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
        progress.totalXP = 98;
        fixture.writeFile(QStringLiteral("progress.json"), progress.encode());
        auto controller = fixture.make();
        QCOMPARE(controller->studyTasks().size(), 1);

        controller->setNewStudyTaskText(QStringLiteral(" \n "));
        controller->addStudyTask();
        QCOMPARE(controller->studyTasks().size(), 1);
        QCOMPARE(controller->newStudyTaskText(), QStringLiteral(" \n "));
        QVERIFY(controller->recentEvents().isEmpty());

        controller->setNewStudyTaskText(QStringLiteral("  Solve 5 quadratic equations "));
        controller->addStudyTask();
        QCOMPARE(controller->studyTasks().size(), 2);
        const StudyTask added = controller->studyTasks().first();
        QCOMPARE(added.title, QStringLiteral("Solve 5 quadratic equations"));
        QCOMPARE(controller->newStudyTaskText(), QString());
        QCOMPARE(decodeStudyTasks(fixture.readFile(QStringLiteral("study-tasks.json")))->first().id, added.id);

        controller->completeStudyTask(added);
        QCOMPARE(EngineFixture::eventTexts(*controller).mid(0, 3),
                 (QStringList{"Task completed: Solve 5 quadratic equations", "+3 XP. Study task completed.", "Level up: Prep Rookie."}));
        QCOMPARE(controller->userProgress().totalXP, 101);
        QCOMPARE(controller->completedStudyTasks().size(), 1);

        controller->reopenStudyTask(added);
        QVERIFY(!controller->studyTasks().first().completedAt);
        QCOMPARE(controller->userProgress().totalXP, 101);
        controller->completeStudyTask(added);
        QCOMPARE(controller->userProgress().totalXP, 104);

        // A link to a card survives completion and reopening; one to a session is dropped.
        controller->completeStudyTask(linked);
        QCOMPARE(controller->studyTasks().at(1).sourceCardID, linked.sourceCardID);
        QCOMPARE(controller->studyTasks().at(1).completedSessionID, std::nullopt);
        controller->reopenStudyTask(controller->studyTasks().at(1));
        QCOMPARE(controller->studyTasks().at(1).sourceCardID, linked.sourceCardID);
        controller->completeStudyTask(linked.idText());

        controller->clearCompletedTasks();
        QVERIFY(controller->studyTasks().isEmpty());
        QCOMPARE(EngineFixture::eventTexts(*controller).first(), QStringLiteral("Cleared 2 completed tasks."));
        QFile::remove(fixture.path(QStringLiteral("study-tasks.json")));
        controller->clearCompletedTasks();
        QCOMPARE(EngineFixture::eventTexts(*controller).first(), QStringLiteral("Cleared 0 completed tasks."));
        QCOMPARE(fixture.readFile(QStringLiteral("study-tasks.json")), QByteArray("[]"));

        StudyTask gone;
        gone.id = QUuid::createUuid();
        const QStringList before = controller->recentEvents();
        controller->completeStudyTask(gone);
        controller->reopenStudyTask(gone);
        QCOMPARE(controller->recentEvents(), before);
    }

    void completedTaskCountFollowsEveryPlanOperation()
    {
        EngineFixture fixture;
        auto controller = fixture.make();
        QSignalSpy changed(controller.get(), &GuardController::completedStudyTaskCountChanged);
        for (const QString &title : QStringList{"one", "two", "three"}) {
            controller->setNewStudyTaskText(title);
            controller->addStudyTask();
        }
        QCOMPARE(controller->completedStudyTaskCount(), 0);
        controller->completeStudyTask(controller->studyTasks().at(0).idText());
        controller->completeStudyTask(controller->studyTasks().at(1).idText());
        QCOMPARE(controller->completedStudyTaskCount(), 2);
        controller->reopenStudyTask(controller->studyTasks().at(1).idText());
        QCOMPARE(controller->completedStudyTaskCount(), 1);
        QCOMPARE(changed.count(), 3);
        controller->setNewStudyTaskText(QStringLiteral("four"));
        controller->addStudyTask();
        QCOMPARE(changed.count(), 3);
        controller->deleteStudyTask(controller->studyTasks().at(1).idText()); // the completed one
        QCOMPARE(controller->completedStudyTaskCount(), 0);
        QCOMPARE(changed.count(), 4);
        controller->completeStudyTask(controller->studyTasks().at(0).idText());
        controller->clearCompletedTasks();
        QCOMPARE(controller->completedStudyTaskCount(), 0);
        QCOMPARE(controller->studyTasks().size(), 2);
        QCOMPARE(changed.count(), 6);
    }

    void coachSuggestionsGoToTheTop()
    {
        EngineFixture fixture;
        auto controller = fixture.make();
        controller->setNewStudyTaskText(QStringLiteral("Old task"));
        controller->addStudyTask();
        controller->setCurrentStudyTopicText(QStringLiteral("  Optics "));
        AIStudySuggestion suggestion;
        suggestion.message = QStringLiteral("Here is a plan.");
        suggestion.tasks = {QStringLiteral(" Read chapter 3 "), QStringLiteral("  "), QStringLiteral("Do exercises")};
        suggestion.cards = {{QString(), QStringLiteral("Snell's law?"), QStringLiteral("n1 sin a = n2 sin b")},
                            {QStringLiteral("Lenses"), QStringLiteral("Focal length sign?"), QStringLiteral(" ")},
                            {QStringLiteral(" Lenses "), QStringLiteral("Converging lens?"), QStringLiteral("convex")}};
        controller->applyAISuggestion(suggestion, QStringLiteral("AI"));
        QCOMPARE(controller->studyTasks().size(), 3);
        QCOMPARE(controller->studyTasks().at(0).title, QStringLiteral("Read chapter 3"));
        QCOMPARE(controller->studyTasks().at(1).title, QStringLiteral("Do exercises"));
        QCOMPARE(controller->studyTasks().at(2).title, QStringLiteral("Old task"));
        QCOMPARE(controller->studyCards().size(), 2);
        QCOMPARE(controller->studyCards().at(0).topic, std::optional<QString>(QStringLiteral("Optics")));
        QCOMPARE(controller->studyCards().at(1).topic, std::optional<QString>(QStringLiteral("Lenses")));
        QCOMPARE(controller->aiOutputText(), QStringLiteral("AI: Here is a plan.\n\nAdded 3 tasks and 3 cards."));
        QCOMPARE(EngineFixture::eventTexts(*controller).first(), QStringLiteral("AI added 3 tasks and 3 cards."));
        QCOMPARE(decodeStudyTasks(fixture.readFile(QStringLiteral("study-tasks.json")))->size(), 3);
        QCOMPARE(decodeStudyCards(fixture.readFile(QStringLiteral("study-cards.json")))->size(), 2);
        QVERIFY(controller->activeStudyCard());

        controller->setLanguage(AppLanguage::russian);
        const AIStudySuggestion pack = AIStudySuggestion::fallback(QString(), AppLanguage::russian);
        controller->applyAISuggestion(pack, L10n::t(u"local_coach_source", AppLanguage::russian));
        controller->applyAISuggestion(pack, L10n::t(u"local_coach_source", AppLanguage::russian));
        QCOMPARE(controller->studyTasks().size(), 13);
        QCOMPARE(controller->studyCards().size(), 12);
        QCOMPARE(controller->studyCards().at(0).topic, std::optional<QString>(QStringLiteral("тема экзамена")));
        QVERIFY(controller->aiOutputText().endsWith(QStringLiteral("\n\nДобавлено задач: 5. Добавлено карточек: 5.")));
        QCOMPARE(EngineFixture::eventTexts(*controller).first(), QStringLiteral("Локальный тренер added 5 tasks and 5 cards."));

        AIStudySuggestion single;
        single.message = QStringLiteral("m");
        single.tasks = {QStringLiteral("t")};
        single.cards = {{QString(), QStringLiteral("p"), QStringLiteral("a")}};
        controller->setLanguage(AppLanguage::english);
        QCOMPARE(controller->aiSummaryText(QStringLiteral("AI"), single), QStringLiteral("AI: m\n\nAdded 1 task and 1 card."));
    }
};

QTEST_GUILESS_MAIN(GuardQuizTest)
#include "tst_guard_quiz.moc"
