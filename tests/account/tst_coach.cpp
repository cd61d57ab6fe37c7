// The AI coach's requests against a real HTTP server on loopback and the real Secret Service.

#include "account_fixture.h"
#include "ai_coach_service.h"

#include <QJsonDocument>
#include <QSignalSpy>

using namespace studymoat;
using namespace studymoat::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// Presses the coach's buttons through CoachFlow and reads the outcome from the controller's plan,
// card bank and event log, and from the output text. In account mode generateAIPlanAndCards()
// posts to /api/ai/suggestions and applies the reply once the event loop has delivered it, so
// tests wait until isRunning() is false. Without an account, or when the server fails, the local
// suggestion is added instead. Preferences are set before start(), while the prompt and the
// session topic are set after it, on the running objects.
QStringList taskTitles(const GuardController &controller)
{
    QStringList titles;
    for (const StudyTask &task : controller.plan()->studyTasks())
        titles.append(task.title);
    return titles;
}

QStringList cardLines(const GuardController &controller)
{
    QStringList lines;
    for (const StudyCard &card : controller.cards()->bank().cards())
        lines.append(card.topic.value_or(u"<none>"_s) + u" | "_s + card.prompt + u" | "_s + card.expectedAnswer);
    return lines;
}

const QByteArray serverSuggestion = R"({
    "message": "Focus on reaction types first.",
    "tasks": ["Read chapter 3", "   ", "Solve ten problems", "\u2028Summarise\t"],
    "cards": [
        {"topic": "Redox", "prompt": "What is oxidation?", "answer": " Loss of electrons "},
        {"topic": "Redox", "prompt": "What is reduction?", "answer": "  "},
        {"topic": "", "prompt": " Define a catalyst ", "answer": "Speeds up a reaction|catalyst"},
        {"topic": "Acids", "prompt": "", "answer": "pH below 7"}
    ],
    "extra": "ignored"
})";

} // namespace

class TestCoach : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { REQUIRE_SECRET_SERVICE(); }
    // Tests start with no token in the keyring. Those that set account mode without storing one
    // still send their request, since the access mode decides that.
    void init() { QVERIFY(clearKeyringToken()); }

    void withoutAccountNothingIsSent_data();
    void withoutAccountNothingIsSent();
    void accountAppliesServerSuggestion();
    void serverFailureFallsBackWithNote_data();
    void serverFailureFallsBackWithNote();
    void twoQuickPressesSendOneRequest();
    void localPackNeedsNoAccount();
    void summarySaysWhatWasAdded_data();
    void summarySaysWhatWasAdded();
};

void TestCoach::withoutAccountNothingIsSent_data()
{
    QTest::addColumn<QString>("accessMode");

    QTest::newRow("guest") << u"guest"_s;
    QTest::newRow("not signed in") << u"none"_s;
}

void TestCoach::withoutAccountNothingIsSent()
{
    QFETCH(QString, accessMode);

    AccountFixture f;
    f.preferences->setValue(PreferenceKey::accessMode, accessMode);
    f.start();
    f.flows->coach()->setPrompt(u"  Cell biology "_s);
    // The spy is attached before the press so that it sees the flag go on and off again, two
    // signals in all.
    QSignalSpy running(f.flows->coach(), &CoachFlow::runningChanged);
    f.flows->coach()->generateAIPlanAndCards();

    // No event loop has run since the press, so this also shows that the local path finishes
    // inside the call.
    QCOMPARE(running.size(), 2);
    QVERIFY(!f.flows->coach()->isRunning());
    const AIStudySuggestion local = AIStudySuggestion::fallback(u"  Cell biology "_s, AppLanguage::english);
    QCOMPARE(f.controller->plan()->studyTasks().size(), local.tasks.size());
    QCOMPARE(f.controller->cards()->bank().size(), local.cards.size());
    QVERIFY(f.flows->coach()->outputText().startsWith(u"Local coach: "_s));
    QCOMPARE(EngineFixture::eventTexts(*f.controller),
             QStringList{u"Local coach added %1 tasks and %2 cards."_s.arg(local.tasks.size()).arg(local.cards.size())});
    QTest::qWait(100);
    QVERIFY(f.server.requests.isEmpty());
}

void TestCoach::accountAppliesServerSuggestion()
{
    AccountFixture f;
    QVERIFY(setKeyringToken(u"coach-token"_s));
    f.preferences->setValue(PreferenceKey::accessMode, u"account"_s);
    f.server.reply("/api/ai/suggestions", 200, serverSuggestion);
    f.start();
    // A prompt of nothing but white space counts as blank, so the session's topic is used for the
    // request instead.
    f.flows->coach()->setPrompt(u" \n "_s);
    f.controller->session()->setCurrentStudyTopicText(u"  Chemistry  "_s);
    // Read before the press, so that it describes the same state from which the request is built.
    const QString progress = f.controller->progress()->progressSummaryText();

    f.flows->coach()->generateAIPlanAndCards();
    // The reply cannot have been handled yet, because control has not returned to the event loop.
    QVERIFY(f.flows->coach()->isRunning());
    QCOMPARE(f.flows->coach()->outputText(), f.t("ai_thinking"));
    // Later edits and a language switch do not change the request already under way.
    f.controller->session()->setCurrentStudyTopicText(u"History"_s);
    f.controller->settings()->setLanguage(AppLanguage::russian);
    QCOMPARE(f.flows->coach()->outputText(), L10n::t(u"ai_thinking", AppLanguage::english));
    // Set back before the reply is handled, since the texts expected below are in English.
    f.controller->settings()->setLanguage(AppLanguage::english);
    QTRY_VERIFY(!f.flows->coach()->isRunning());

    QCOMPARE(f.server.requests.size(), 1);
    const RecordedRequest &request = f.server.requests.first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.header("Authorization").value_or(QByteArray()), QByteArray("Bearer coach-token"));
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    // The progress the model is told of ends with the cards due today.
    QCOMPARE(body, QJsonObject({{u"topic"_s, u"  Chemistry  "_s}, {u"language"_s, u"en"_s}, {u"progress"_s, progress + u" Cards due today: 0."_s}}));

    QCOMPARE(taskTitles(*f.controller), (QStringList{u"Read chapter 3"_s, u"Solve ten problems"_s, u"Summarise"_s}));
    // The catalyst card came with an empty topic, which is filled in when the reply is applied. By
    // then the session's topic is History, although the request was sent with Chemistry. The |
    // inside the answer is kept as part of the text.
    QCOMPARE(cardLines(*f.controller), (QStringList{u"Redox | What is oxidation? | Loss of electrons"_s,
                                                    u"History | Define a catalyst | Speeds up a reaction|catalyst"_s}));
    // The totals count the entries in the reply, blank ones included: 4 and 4, although three
    // tasks and two cards were kept.
    QCOMPARE(f.flows->coach()->outputText(), u"AI: Focus on reaction types first.\n\nAdded 4 tasks and 4 cards."_s);
    QCOMPARE(EngineFixture::eventTexts(*f.controller), QStringList{u"AI added 4 tasks and 4 cards."_s});
}

void TestCoach::serverFailureFallsBackWithNote_data()
{
    QTest::addColumn<int>("status"); // 0: nobody listens
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<AppLanguage>("language");
    QTest::addColumn<QString>("note"); // empty: the HTTP client's own message

    QTest::newRow("401 with a text body") << 401 << QByteArray("Session expired. Sign in again.") << AppLanguage::english
                                          << u"Session expired. Sign in again."_s;
    QTest::newRow("500 with a JSON error body") << 500 << QByteArray(R"({"error":"model down"})") << AppLanguage::russian
                                                << uR"({"error":"model down"})"_s;
    // The reply is a proper JSON object, so the backend client accepts it. The coach refuses it
    // because "tasks" is a string and not a list. The array in the next row is stopped earlier, by
    // the client.
    QTest::newRow("not a suggestion") << 200 << QByteArray(R"({"message":"hi","tasks":"read","cards":[]})") << AppLanguage::english
                                      << QString(CoachFlow::notASuggestionMessage);
    QTest::newRow("an array") << 200 << QByteArray("[]") << AppLanguage::english << u"Invalid backend JSON."_s;
    QTest::newRow("refused connection") << 0 << QByteArray() << AppLanguage::english << QString();
}

void TestCoach::serverFailureFallsBackWithNote()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(AppLanguage, language);
    QFETCH(QString, note);

    // Status 0 never comes from a server here; it selects the fixture without a backend address,
    // and the address of a closed port is written instead.
    AccountFixture f(status != 0);
    f.preferences->setValue(PreferenceKey::accessMode, u"account"_s);
    f.preferences->setValue(PreferenceKey::language, rawValue(language));
    if (status == 0)
        f.preferences->setValue(PreferenceKey::backendBaseURL,
                                u"http://127.0.0.1:%1/api"_s.arg(LoopbackHttpServer::closedPort()));
    f.server.reply("/api/ai/suggestions", status, body, "text/plain");
    f.start();
    f.flows->coach()->setPrompt(u"Algebra"_s);

    f.flows->coach()->generateAIPlanAndCards();
    QTRY_VERIFY(!f.flows->coach()->isRunning());

    const AIStudySuggestion local = AIStudySuggestion::fallback(u"Algebra"_s, language);
    const QString label = L10n::t(u"local_coach_fallback_source", language);
    QCOMPARE(f.controller->plan()->studyTasks().size(), local.tasks.size());
    QCOMPARE(f.controller->cards()->bank().size(), local.cards.size());
    // Only the label follows the language. The rest of the event is English, in the Russian row
    // too.
    QCOMPARE(EngineFixture::eventTexts(*f.controller),
             QStringList{label + u" added %1 tasks and %2 cards."_s.arg(local.tasks.size()).arg(local.cards.size())});
    const QString output = f.flows->coach()->outputText();
    QVERIFY2(output.startsWith(label + u": "_s), qPrintable(output));
    const QString separator = u"\n\n"_s + L10n::t(u"api_note", language) + u": "_s;
    // The note comes last in the output, so the last separator is the one to cut at. Requiring a
    // position above 0 covers both a missing separator, which gives -1, and a note with nothing
    // before it.
    const qsizetype noteAt = output.lastIndexOf(separator);
    QVERIFY2(noteAt > 0, qPrintable(output));
    const QString shownNote = output.mid(noteAt + separator.size());
    // The wording for a refused connection belongs to Qt, so that row asks only that some text is
    // shown.
    if (note.isEmpty())
        QVERIFY(!shownNote.isEmpty());
    else
        QCOMPARE(shownNote, note);
}

void TestCoach::twoQuickPressesSendOneRequest()
{
    AccountFixture f;
    f.preferences->setValue(PreferenceKey::accessMode, u"account"_s);
    f.server.reply("/api/ai/suggestions", 200, serverSuggestion);
    f.start();
    f.flows->coach()->setPrompt(u"Chemistry"_s);

    f.flows->coach()->generateAIPlanAndCards();
    // The first request is still under way, as the event loop has not run between the calls, so
    // this press must be ignored.
    f.flows->coach()->generateAIPlanAndCards();
    QTRY_VERIFY(!f.flows->coach()->isRunning());
    // A second request could arrive after the first has finished; the pause lets it be recorded
    // before counting.
    QTest::qWait(100);
    QCOMPARE(f.server.requestsFor("/api/ai/suggestions").size(), 1);
    QCOMPARE(f.controller->plan()->studyTasks().size(), 3);

    // Once the first is over, the next press asks again and adds again.
    f.flows->coach()->generateAIPlanAndCards();
    QTRY_VERIFY(!f.flows->coach()->isRunning());
    QCOMPARE(f.server.requestsFor("/api/ai/suggestions").size(), 2);
    // Three more tasks with the same titles: suggestions are added without removing duplicates.
    QCOMPARE(f.controller->plan()->studyTasks().size(), 6);
}

void TestCoach::localPackNeedsNoAccount()
{
    AccountFixture f;
    f.preferences->setValue(PreferenceKey::accessMode, u"account"_s);
    f.start();
    // A lone tab is a blank prompt, so the pack falls back on the session's topic.
    f.flows->coach()->setPrompt(u"\t"_s);
    f.controller->session()->setCurrentStudyTopicText(u"  Physics  "_s);

    f.flows->coach()->addLocalCoachPack();
    // The local pack is added within the call, so nothing is running when the second press comes,
    // and both count.
    f.flows->coach()->addLocalCoachPack();
    const AIStudySuggestion local = AIStudySuggestion::fallback(u"Physics"_s, AppLanguage::english);
    // Twice the size of one pack. The topic is trimmed to "Physics" here, whereas the request to
    // the server carries it with its spaces.
    QCOMPARE(f.controller->plan()->studyTasks().size(), 2 * local.tasks.size());
    QCOMPARE(f.controller->cards()->bank().size(), 2 * local.cards.size());
    for (const StudyCard &card : f.controller->cards()->bank().cards())
        QCOMPARE(card.topic, std::optional<QString>(u"Physics"_s));
    QVERIFY(f.flows->coach()->outputText().startsWith(u"Local coach: "_s));
    QVERIFY(!f.flows->coach()->isRunning());
    QTest::qWait(100);
    QVERIFY(f.server.requests.isEmpty());
}

void TestCoach::summarySaysWhatWasAdded_data()
{
    QTest::addColumn<AppLanguage>("language");
    QTest::addColumn<int>("tasks");
    QTest::addColumn<int>("cards");
    QTest::addColumn<QString>("summary");

    // A count of one takes the singular; the next row shows that zero takes the plural.
    QTest::newRow("one of each") << AppLanguage::english << 1 << 1 << u"AI: m\n\nAdded 1 task and 1 card."_s;
    QTest::newRow("several") << AppLanguage::english << 3 << 0 << u"AI: m\n\nAdded 3 tasks and 0 cards."_s;
    // The Russian text puts the number after the noun, so the noun need not agree with it.
    QTest::newRow("russian") << AppLanguage::russian << 5 << 2 << u"AI: m\n\nДобавлено задач: 5. Добавлено карточек: 2."_s;
}

void TestCoach::summarySaysWhatWasAdded()
{
    QFETCH(AppLanguage, language);
    QFETCH(int, tasks);
    QFETCH(int, cards);
    QFETCH(QString, summary);

    AccountFixture f(false);
    f.start();
    f.controller->settings()->setLanguage(language);
    // The suggestion is built by hand and given straight to summaryText(), so the numbers come
    // from its lists and nothing is added to the plan or the cards.
    AIStudySuggestion suggestion;
    suggestion.message = u"m"_s;
    for (int i = 0; i < tasks; ++i)
        suggestion.tasks.append(u"t"_s);
    for (int i = 0; i < cards; ++i)
        suggestion.cards.append({QString(), u"p"_s, u"a"_s});
    QCOMPARE(f.flows->coach()->summaryText(u"AI"_s, suggestion), summary);
}

QTEST_GUILESS_MAIN(TestCoach)
#include "tst_coach.moc"
