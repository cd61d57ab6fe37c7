/*
 * Drives a GuardController from the outside and checks what it loads at start-up, how its commands
 * change the mode, and what it counts, reports and saves. A test that needs a controller first
 * creates an EngineFixture, plants stored files, preferences or a clock time in it, and then
 * constructs the controller, which picks them up at once. Commands and clock ticks follow, and the
 * results are read back through the controller's session, settings, cards, plan, progress and
 * events objects and from the raw bytes in storage. The event list puts its newest line first, so
 * expected lists of events read backwards in time.
 */
#include "duration_format.h"
#include "engine_fixture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QSignalSpy>

using namespace studymoat;
using namespace studymoat::testing;
using Mode = GuardController::Mode;

// Qt Test runs the private slots one by one, and a slot whose name ends in _data supplies the rows
// for the slot it is named after. Fixtures are local to a test, so neither files nor preferences
// pass from one row to the next. A fixture is declared before its controller and is therefore
// destroyed after it.
class GuardControllerTest : public QObject
{
    Q_OBJECT

private slots:
    // Event lines begin with a time in the locale's format, so the default locale is pinned to C.
    // Without this, a line expected as "14:05:09 Event 9" could come out in a 12-hour form on
    // another machine.
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    // Starting with no stored state must give the defaults and leave no trace. The two checks for
    // an absent storage folder and empty preferences come last, so they also cover the reads made
    // by the getters before them.
    void firstLaunchUsesDefaultsAndWritesNothing()
    {
        EngineFixture fixture;
        auto controller = fixture.make();
        QCOMPARE(controller->session()->mode(), Mode::ready);
        QCOMPARE(controller->settings()->language(), AppLanguage::english);
        QVERIFY(!controller->settings()->proModeEnabled());
        QCOMPARE(controller->settings()->config(), GuardConfig::defaults());
        // The default of 25 minutes appears here in seconds: 25 × 60 = 1500.
        QCOMPARE(controller->session()->studyRemaining(), 1500);
        QCOMPARE(controller->session()->breakRemaining(), 0);
        QCOMPARE(controller->session()->todayStudySeconds(), 0);
        QCOMPARE(controller->session()->completedSessions(), 0);
        QCOMPARE(controller->progress()->userProgress(), UserProgress::empty());
        QVERIFY(controller->events()->rows().isEmpty());
        QCOMPARE(controller->session()->statusMessage(), QStringLiteral("Ready. Blocking is off until you start."));
        QCOMPARE(controller->session()->activeAppName(), QStringLiteral("Unknown"));
        QCOMPARE(controller->cards()->quizFeedback(), QStringLiteral("Add cards, then answer them during a study session."));
        QCOMPARE(controller->settings()->studyMinutesText(), QStringLiteral("25"));
        QCOMPARE(controller->settings()->requiredProofsText(), QStringLiteral("0"));
        QCOMPARE(controller->settings()->blockedAppsText(), GuardConfig::defaults().blockedApps.join(u'\n'));
        QCOMPARE(controller->settings()->allowedStudyDomainsText(), QString());
        // The day comes from the fixture's clock, which starts on 14 March 2026 at 09:30:00. Tests
        // below depend on that moment in day keys and in the names of files kept aside.
        QCOMPARE(controller->currentDayKey(), QStringLiteral("2026-03-14"));
        QVERIFY(!QFileInfo::exists(fixture.storageFolder));
        QVERIFY(fixture.preferences->allKeys().isEmpty());
    }

    // Rows of a stored config.json, whether start-up must rewrite it, and the block list it must
    // end with. A missing version is treated like version 1: the built-in names are merged in and
    // the file is saved as version 2.
    void presetMigration_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("rewritten");
        QTest::addColumn<QStringList>("blockedApps");

        const QStringList builtIn = GuardConfig::defaults().blockedApps;
        QTest::newRow("empty object") << QByteArray("{}") << true << builtIn;
        // Chess Titans is the user's own entry and goes in front of the built-in names. The stored
        // Steam adds nothing beyond those names, so the merge leaves no second copy of it.
        QTest::newRow("own list, no version") << QByteArray("{\"blockedApps\":[\"Chess Titans\",\"Steam\"]}") << true
                                              << (QStringList{"Chess Titans"} + builtIn);
        QTest::newRow("version 1") << QByteArray("{\"blockedApps\":[\"Solitaire\"],\"blocklistPresetVersion\":1}") << true
                                   << (QStringList{"Solitaire"} + builtIn);
        // A file already at version 2 is left alone, even though its list lacks the built-in
        // names. A user who removed them after the merge does not get them back at the next start.
        QTest::newRow("version 2 unchanged") << QByteArray("{\"blockedApps\":[\"Solitaire\"],\"blocklistPresetVersion\":2}")
                                             << false << QStringList{"Solitaire"};
    }

    void presetMigration()
    {
        QFETCH(QByteArray, stored);
        QFETCH(bool, rewritten);
        QFETCH(QStringList, blockedApps);

        EngineFixture fixture;
        fixture.writeFile(QStringLiteral("config.json"), stored);
        auto controller = fixture.make();
        QCOMPARE(controller->settings()->config().blockedApps, blockedApps);
        QCOMPARE(controller->settings()->config().blocklistPresetVersion, 2);
        const QByteArray onDisk = fixture.readFile(QStringLiteral("config.json"));
        // An untouched file must match its original bytes. Comparing it with a fresh encoding
        // would be wrong here, because that writes more keys than the two this row stores.
        if (!rewritten) {
            QCOMPARE(onDisk, stored);
            return;
        }
        QCOMPARE(onDisk, controller->settings()->config().encode());
        const std::optional<GuardConfig> written = GuardConfig::decode(onDisk);
        QVERIFY(written);
        QCOMPARE(written->blocklistPresetVersion, 2);
        QCOMPARE(written->blockedApps, blockedApps);
        // No row stores blocked domains, so the 34 found on disk come from the built-in list.
        QCOMPARE(written->blockedDomains.size(), 34);
        QCOMPARE(written->allowedStudyApps, GuardConfig::defaults().allowedStudyApps);
        // The migration saves the file without adding a line to the event list.
        QVERIFY(controller->events()->rows().isEmpty());
    }

    // A settings file from the time when the macOS names were the only built-in study apps gets this
    // platform's names at start-up and is saved with its nine keys; a list of the user's own stays.
    void storedMacOSStudyAppsMoveToThisPlatform_data()
    {
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<bool>("moved");
        const QStringList macOS = GuardConfig::builtInStudyApps(DesktopPlatform::macOS);
        // On macOS the stored list already is this platform's built-in list, so nothing has to
        // move there and the expected list is the stored one.
        QTest::newRow("the macOS list") << macOS << (currentDesktopPlatform() != DesktopPlatform::macOS);
        // One extra name makes the list the user's own, and it is then kept whole, macOS names
        // included.
        QTest::newRow("the user's list") << (macOS + QStringList{"Okular"}) << false;
    }

    void storedMacOSStudyAppsMoveToThisPlatform()
    {
        QFETCH(QStringList, stored);
        QFETCH(bool, moved);
        GuardConfig config = GuardConfig::defaults();
        config.maxIdleSeconds = 300;
        config.allowedStudyApps = stored;
        EngineFixture fixture;
        fixture.writeFile(QStringLiteral("config.json"), config.encode());
        auto controller = fixture.make();
        const QStringList expected = moved ? GuardConfig::defaults().allowedStudyApps : stored;
        QCOMPARE(controller->settings()->config().allowedStudyApps, expected);
        QCOMPARE(controller->settings()->config().maxIdleSeconds, 300);
        // Only the app list is replaced in the expected record, so the byte comparison below also
        // catches a change to any other setting during the move.
        config.allowedStudyApps = expected;
        QCOMPARE(fixture.readFile(QStringLiteral("config.json")), config.encode());
        QCOMPARE(QJsonDocument::fromJson(fixture.readFile(QStringLiteral("config.json"))).object().keys().size(), 10);
    }

    // A record that cannot be read must not block the start or be lost. Start-up falls back to
    // defaults and touches nothing; the first save of each record then renames the bad file before
    // writing the new one, and does so for that record alone.
    void unreadableFilesStartEmptyAndAreKeptAsideOnFirstSave()
    {
        EngineFixture fixture;
        // This is valid JSON, but the minutes are text instead of a number, and that one wrong
        // type makes the whole record unreadable. The progress file below is cut off in the middle
        // instead.
        fixture.writeFile(QStringLiteral("config.json"), "{\"studyMinutes\":\"25\"}");
        fixture.writeFile(QStringLiteral("progress.json"), "{\"totalXP\":");
        auto controller = fixture.make();
        QCOMPARE(controller->settings()->config(), GuardConfig::defaults());
        QCOMPARE(controller->progress()->userProgress(), UserProgress::empty());
        QVERIFY(controller->events()->rows().isEmpty());
        // Both names are still the original ones, which shows that reading a bad file does not
        // move it.
        QCOMPARE(fixture.filesInStorage(), (QStringList{"config.json", "progress.json"}));

        controller->progress()->awardXP(3, QStringLiteral("Study task completed."));
        // The award adds its event before it saves, and the save then reports the file it kept
        // aside. With the newest line first, the report about the file stands above the award.
        QCOMPARE(EngineFixture::eventTexts(*controller),
                 (QStringList{"Kept unreadable progress.json as progress.json.unreadable-20260314-093000.",
                              "+3 XP. Study task completed."}));
        QCOMPARE(fixture.readFile(QStringLiteral("progress.json.unreadable-20260314-093000")), QByteArray("{\"totalXP\":"));
        // The total is 3 because the award was added to the empty record, not to anything
        // recovered from the damaged file.
        QCOMPARE(UserProgress::decode(fixture.readFile(QStringLiteral("progress.json")))->totalXP, 3);

        controller->settings()->saveConfig();
        // The settings file is kept aside only now, on its own first save; saving the progress
        // earlier did not affect it.
        QCOMPARE(EngineFixture::eventTexts(*controller).first(),
                 QStringLiteral("Kept unreadable config.json as config.json.unreadable-20260314-093000."));
        QCOMPARE(fixture.readFile(QStringLiteral("config.json")), GuardConfig::defaults().encode());
        // The activity log exists by now because events were added. It is absent from the listing
        // taken after start-up, when none had been.
        QCOMPARE(fixture.filesInStorage(),
                 (QStringList{"activity-history.log", "config.json", "config.json.unreadable-20260314-093000", "progress.json",
                              "progress.json.unreadable-20260314-093000"}));
    }

    // What a newer version added to the settings and the cards stays through this version's saves:
    // the one at start-up that merges the block lists, a saved edit, a new card and an answer.
    void aNewerVersionsKeysSurviveTheSaves()
    {
        EngineFixture fixture;
        // The number 0.80 and the order of the two inner keys matter. Parsing this into a
        // QJsonObject and writing it back would give 0.8 and sort "tracks" before "volume", so the
        // search for these exact bytes passes only if the original text is carried over.
        const QByteArray setting = R"("focusMusic":{"volume":0.80,"tracks":["rain"]})";
        // The value holds a comma and a character outside ASCII, so copying the text through must
        // respect quoted strings and UTF-8.
        const QByteArray cardKey = R"("hint":"7 × 7, and 7 more")";
        const QByteArray answerKey = R"("grade":"easy")";
        fixture.writeFile(QStringLiteral("config.json"), "{\"studyMinutes\":30," + setting + "}");
        fixture.writeFile(QStringLiteral("study-cards.json"),
                          R"([{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","topic":"Maths","prompt":"7 × 8?",)"
                          R"("expectedAnswer":"56","createdAt":"2026-03-01T08:00:00Z","correctCount":1,"wrongCount":0,)"
                          R"("reviews":[{"at":"2026-03-02T08:00:00Z","correct":true,)" + answerKey + "}]," + cardKey + "}]");
        auto controller = fixture.make();
        QCOMPARE(controller->settings()->config().studyMinutes, 30);
        // The planted file has no preset version, so start-up has already merged the block lists
        // and saved it once by this point.
        QVERIFY(fixture.readFile(QStringLiteral("config.json")).contains(setting));

        controller->settings()->setStudyMinutesText(QStringLiteral("40"));
        QCOMPARE(controller->settings()->saveSettings(), QString());
        const QByteArray config = fixture.readFile(QStringLiteral("config.json"));
        QVERIFY2(config.contains("\"studyMinutes\":40") && config.contains(setting), config.constData());
        // Going back to defaults resets the settings this version knows, while the unknown key
        // still has to stay in the file.
        controller->settings()->resetDefaultSettings();
        QVERIFY2(fixture.readFile(QStringLiteral("config.json")).contains(setting), "restoring the defaults dropped it");

        controller->cards()->setNewCardPromptText(QStringLiteral("Q"));
        controller->cards()->setNewCardAnswerText(QStringLiteral("A"));
        controller->cards()->addStudyCard();
        // The topic steers the session to the stored Maths card rather than the one just added, so
        // 56 is the right answer below.
        controller->session()->setCurrentStudyTopicText(QStringLiteral("Maths"));
        controller->session()->startStudy();
        QVERIFY(controller->cards()->hasActiveStudyCard());
        controller->cards()->setQuizAnswerText(QStringLiteral("56"));
        controller->cards()->submitQuizAnswer();
        const QByteArray bank = fixture.readFile(QStringLiteral("study-cards.json"));
        const std::optional<QList<StudyCard>> cards = decodeStudyCards(bank);
        QVERIFY(cards && cards->size() == 2);
        // The new card went to the front, so the stored one is now at index 1. The right answer
        // raised its count from 1 to 2 and added a second review to the one it had.
        QCOMPARE(cards->at(1).correctCount, 2);
        QCOMPARE(cards->at(1).reviews.size(), 2);
        // The comma before and the brace after each key show that it is still the last member of
        // its own object: the grade inside the first review, the hint inside the card.
        QVERIFY2(bank.contains(',' + answerKey + '}') && bank.contains(',' + cardKey + '}'), bank.constData());
    }

    // A hand-edited record that is not strict JSON is never loaded altered: the program starts
    // without it and its first save keeps it aside byte for byte.
    void invalidJsonIsKeptAsideExactly_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        // In a raw string literal the backslash reaches the file as it stands, and \G is not an
        // escape that JSON defines. A lenient parser might drop the backslash and load "C:Games",
        // which a later save would then make permanent.
        const QByteArray card = R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","prompt":"Path?","expectedAnswer":"C:\Games",)"
                                R"("createdAt":"2026-03-01T08:00:00Z","correctCount":0,"wrongCount":0})";
        QTest::newRow("settings: unknown escape") << "config.json" << QByteArray(R"({"allowedStudyApps":["C:\Games"]})");
        // JSON requires a digit before the decimal point. The progress row further down has the
        // opposite case, a point with no digit after it.
        QTest::newRow("settings: number .2") << "config.json" << QByteArray(R"({"studyMinutes":.2})");
        QTest::newRow("cards: unknown escape") << "study-cards.json" << ("[" + card + "]");
        QTest::newRow("cards: raw line break") << "study-cards.json" << ("[" + QByteArray(card).replace("Path?", "Pa\nth?") + "]");
        QTest::newRow("plan: lone surrogate")
            << "study-tasks.json"
            << QByteArray(R"([{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","title":"\ud800","createdAt":"2026-03-01T08:00:00Z"}])");
        QTest::newRow("progress: number 2.")
            << "progress.json"
            << QByteArray(R"({"totalXP":2.,"totalFocusSeconds":0,"totalCompletedSessions":0,"totalCardProofs":0,)"
                          R"("currentStreak":0,"longestStreak":0,"earnedTitles":[]})");
    }

    void invalidJsonIsKeptAsideExactly()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        EngineFixture fixture;
        fixture.writeFile(name, bytes);
        auto controller = fixture.make();
        // The checks do not depend on which record was planted: the damaged one must fall back to
        // its empty or default state, and the others have no file and start that way too.
        QCOMPARE(controller->settings()->config(), GuardConfig::defaults());
        QVERIFY(controller->cards()->bank().isEmpty());
        QVERIFY(controller->plan()->studyTasks().isEmpty());
        QCOMPARE(controller->progress()->userProgress(), UserProgress::empty());
        QCOMPARE(fixture.readFile(name), bytes);

        // All four records are saved although only one file was bad. Exactly one event is expected
        // afterwards, so the records without a damaged file must save silently.
        controller->settings()->saveConfig();
        controller->cards()->save();
        controller->plan()->save();
        controller->progress()->save();
        const QString aside = name + QStringLiteral(".unreadable-20260314-093000");
        QCOMPARE(EngineFixture::eventTexts(*controller), QStringList{QStringLiteral("Kept unreadable %1 as %2.").arg(name, aside)});
        QCOMPARE(fixture.readFile(aside), bytes);
    }

    // Only the program's own temporaries go; files a person left beside the records stay as they are.
    void leftoverTemporariesAreCleanedAtStartUp()
    {
        EngineFixture fixture;
        // The program's own temporaries are recognised by the record name, the marker
        // ".studymoat-save-", sixteen hexadecimal digits and ".tmp".
        fixture.writeFile(QStringLiteral("config.json.studymoat-save-00a1b2c3d4e5f607.tmp"), "{\"studyMin");
        fixture.writeFile(QStringLiteral("study-cards.json.studymoat-save-ffffffffffffffff.tmp"), "[");
        // These names also begin with a record's name but lack the marker. The last one has the
        // shape that QSaveFile gives its temporary files, a dot and six random characters, and it
        // must stay as well.
        const QList<std::pair<QString, QByteArray>> planted = {
            {"config.json.before", "{\"studyMinutes\":50}"},
            {"study-cards.json.backup", "[]"},
            {"progress.json.Xy12Zz", "{}"},
        };
        for (const auto &[name, bytes] : planted)
            fixture.writeFile(name, bytes);
        auto controller = fixture.make();
        // The complete listing is compared, so it also shows that the cleanup added no activity
        // log and wrote no records of its own.
        QCOMPARE(fixture.filesInStorage(), (QStringList{"config.json.before", "progress.json.Xy12Zz", "study-cards.json.backup"}));
        for (const auto &[name, bytes] : planted)
            QCOMPARE(fixture.readFile(name), bytes);
    }

    void preferences_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("check");

        QTest::newRow("language ru") << "language" << QVariant("ru") << "russian";
        // An unknown language code falls back to English, and so does "RU", since the code is
        // compared with its case. The words for pro mode are treated differently: their case and
        // surrounding spaces are ignored.
        QTest::newRow("language de") << "language" << QVariant("de") << "english";
        QTest::newRow("language RU") << "language" << QVariant("RU") << "english";
        QTest::newRow("pro mode") << "proModeEnabled" << QVariant(true) << "pro";
        // A hand-edited preferences file holds words; only those that mean on switch it on.
        for (const char *on : {"true", "TRUE", "yes", "On", " on ", "1"})
            QTest::addRow("pro mode \"%s\"", on) << "proModeEnabled" << QVariant(QString::fromLatin1(on)) << "pro";
        // Anything that does not clearly mean on counts as off, including an empty value and a
        // word such as "maybe".
        for (const char *off : {"false", "no", "NO", "off", "Off ", "0", "", "maybe"})
            QTest::addRow("pro mode \"%s\"", off) << "proModeEnabled" << QVariant(QString::fromLatin1(off)) << "not pro";
        QTest::newRow("pro mode false") << "proModeEnabled" << QVariant(false) << "not pro";
    }

    void preferences()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        QFETCH(QString, check);

        EngineFixture fixture;
        fixture.preferences->setValue(key, value);
        auto controller = fixture.make();
        // The language has to be known before the first texts are made, so a Russian start must
        // show Russian status, app name and quiz texts without any later switch.
        if (check == u"russian") {
            QCOMPARE(controller->settings()->language(), AppLanguage::russian);
            QCOMPARE(controller->session()->statusMessage(), QStringLiteral("Готово. Блокировка выключена до старта."));
            QCOMPARE(controller->session()->activeAppName(), QStringLiteral("Неизвестно"));
            QCOMPARE(controller->cards()->quizFeedback(), L10n::t(u"quiz_initial", AppLanguage::russian));
        } else if (check == u"english") {
            QCOMPARE(controller->settings()->language(), AppLanguage::english);
        } else if (check == u"pro") {
            QVERIFY(controller->settings()->proModeEnabled());
        } else if (check == u"not pro") {
            QVERIFY(!controller->settings()->proModeEnabled());
        }
    }

    // Starting does not wait for the first tick. With an allowed study app in front, the call
    // itself counts one second, so 1500 becomes 1499 and today's total becomes 1.
    void startStudyOpensASessionAndJudgesTheFirstSecondAtOnce()
    {
        EngineFixture fixture;
        fixture.applications.bringToFront(FakeApplications::app(10, QStringLiteral("Obsidian")));
        auto controller = fixture.make();
        controller->startStudy();
        QCOMPARE(controller->session()->mode(), Mode::studying);
        QVERIFY(controller->currentSessionID().has_value());
        QCOMPARE(controller->session()->studyRemaining(), 1499);
        QCOMPARE(controller->session()->todayStudySeconds(), 1);
        QCOMPARE(controller->session()->activeAppName(), QStringLiteral("Obsidian"));
        QCOMPARE(controller->session()->statusMessage(), QStringLiteral("Counting study time. Card proof: Off. Active app: Obsidian."));
        QCOMPARE(EngineFixture::eventTexts(*controller), QStringList{"Study session started."});

        // Refused while running: only the status line and one event.
        const QUuid session = *controller->currentSessionID();
        controller->startStudy();
        QCOMPARE(controller->session()->statusMessage(), QStringLiteral("Study session is already running."));
        QCOMPARE(EngineFixture::eventTexts(*controller).first(),
                 QStringLiteral("Study start blocked: Study session is already running."));
        // The same ID and the same 1499 seconds show that the refused call neither restarted the
        // session nor counted another second.
        QCOMPARE(*controller->currentSessionID(), session);
        QCOMPARE(controller->session()->studyRemaining(), 1499);
        QCOMPARE(controller->events()->rows().size(), 2);
    }

    // The event's prefix stays English in every language, while the reason after it is the
    // translated status text. The first start opens the session and the second is the one refused.
    void startStudyRefusedInRussianKeepsEnglishEventPrefix()
    {
        EngineFixture fixture;
        fixture.preferences->setValue(QStringLiteral("language"), QStringLiteral("ru"));
        auto controller = fixture.make();
        controller->startStudy();
        controller->startStudy();
        QCOMPARE(EngineFixture::eventTexts(*controller).first(),
                 QStringLiteral("Study start blocked: Учебная сессия уже идёт."));
    }

    // Each row gives a stored config, a command, and the resulting mode, both timers in seconds,
    // the one event and the status line.
    void modeCommands_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("mode");
        QTest::addColumn<qint64>("studyRemaining");
        QTest::addColumn<qint64>("breakRemaining");
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("status");

        // An empty value means that no config file is written, so the controller runs on its
        // defaults.
        const QByteArray defaults;
        // Stating preset version 2 keeps the block list migration out of these rows, so start-up
        // does not rewrite the planted file.
        const QByteArray zero = "{\"studyMinutes\":0,\"blocklistPresetVersion\":2}";
        // The study length is the largest 64-bit integer, and multiplying it by 60 would overflow.
        // It has to be bounded first: the start row expects 240 minutes, which is 14400 seconds.
        const QByteArray huge = "{\"studyMinutes\":9223372036854775807,\"breakMinutes\":-9223372036854775807,\"blocklistPresetVersion\":2}";
        const QString lockStatus = QStringLiteral("Manual lock is active. Start Study to run a timed session.");
        const QString readyStatus = QStringLiteral("Ready. Blocking is off until you start.");
        const QString started = QStringLiteral("Study session started.");

        QTest::newRow("lock") << defaults << "lock" << int(Mode::locked) << qint64(1500) << qint64(0) << "Locked manually." << lockStatus;
        QTest::newRow("stop") << defaults << "stop" << int(Mode::ready) << qint64(1500) << qint64(0)
                              << "Guard stopped. Blocking is off." << readyStatus;
        QTest::newRow("break 15") << defaults << "break15" << int(Mode::breakTime) << qint64(1500) << qint64(900)
                                  << "Manual break started." << "Manual break is active.";
        // A break of 0 minutes is raised to one minute, hence 60 seconds.
        QTest::newRow("break 0") << defaults << "break0" << int(Mode::breakTime) << qint64(1500) << qint64(60)
                                 << "Manual break started." << "Manual break is active.";
        // Starting raises a length of 0 to one minute. All 60 seconds remain because the
        // application in front is Unknown, which is not an allowed study app, so the first second
        // is not counted.
        QTest::newRow("0 minutes: start") << zero << "start" << int(Mode::studying) << qint64(60) << qint64(0) << started
                                          << "Paused: Unknown is not in allowed study apps.";
        // Lock and stop show the configured 0 as it is; the one-minute minimum applies only when a
        // session starts.
        QTest::newRow("0 minutes: lock") << zero << "lock" << int(Mode::locked) << qint64(0) << qint64(0) << "Locked manually." << lockStatus;
        QTest::newRow("0 minutes: stop") << zero << "stop" << int(Mode::ready) << qint64(0) << qint64(0)
                                         << "Guard stopped. Blocking is off." << readyStatus;
        QTest::newRow("edited file: bounded") << huge << "start" << int(Mode::studying) << qint64(240 * 60) << qint64(0) << started
                                              << "Paused: Unknown is not in allowed study apps.";
    }

    void modeCommands()
    {
        QFETCH(QByteArray, config);
        QFETCH(QString, command);
        QFETCH(int, mode);
        QFETCH(qint64, studyRemaining);
        QFETCH(qint64, breakRemaining);
        QFETCH(QString, event);
        QFETCH(QString, status);

        EngineFixture fixture;
        if (!config.isEmpty())
            fixture.writeFile(QStringLiteral("config.json"), config);
        auto controller = fixture.make();
        if (command == u"start")
            controller->startStudy();
        else if (command == u"lock")
            controller->lockNow();
        else if (command == u"stop")
            controller->stopGuard();
        else
            controller->unlockManualBreak(command == u"break15" ? 15 : 0);
        QCOMPARE(int(controller->session()->mode()), mode);
        QCOMPARE(controller->session()->studyRemaining(), studyRemaining);
        QCOMPARE(controller->session()->breakRemaining(), breakRemaining);
        QCOMPARE(EngineFixture::eventTexts(*controller), QStringList{event});
        QCOMPARE(controller->session()->statusMessage(), status);
        // A session ID exists only after a start. Lock, stop and a manual break run without one.
        QCOMPARE(controller->currentSessionID().has_value(), command == u"start");
    }

    void leavingASessionDiscardsItWithoutCredit_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("lock") << "lock";
        QTest::newRow("stop") << "stop";
        QTest::newRow("manual break") << "break";
    }

    // Lock, stop and a manual break each end a running session early. Its ID, card proofs and
    // progress towards the next XP are dropped and it does not count as completed, but XP already
    // awarded stays.
    void leavingASessionDiscardsItWithoutCredit()
    {
        QFETCH(QString, command);
        EngineFixture fixture;
        fixture.applications.bringToFront(FakeApplications::app(10, QStringLiteral("Anki")));
        auto controller = fixture.make();
        controller->startStudy();
        // Starting counts one second and the loop adds 89, which makes 90. The clock has to move
        // before each tick, since a tick judges the time that has passed.
        for (int second = 0; second < 89; ++second) {
            fixture.clock.advance(1);
            controller->tick();
        }
        QCOMPARE(controller->progress()->userProgress().totalFocusSeconds, 90);
        QCOMPARE(controller->progress()->userProgress().totalXP, 1);
        // Every 60 seconds of focus earn 1 XP, so 90 seconds gave one award and leave 30 towards
        // the next.
        QCOMPARE(controller->focusSecondsSinceXPAward(), 30);

        if (command == u"lock")
            controller->lockNow();
        else if (command == u"stop")
            controller->stopGuard();
        else
            controller->unlockManualBreak(15);
        QCOMPARE(controller->currentSessionID(), std::nullopt);
        QCOMPARE(controller->cards()->currentSessionCardProofCount(), 0);
        QVERIFY(controller->cards()->currentSessionProofCardIDs().isEmpty());
        // The 30 spare seconds are thrown away, so a later session cannot use them to reach its
        // first XP early.
        QCOMPARE(controller->focusSecondsSinceXPAward(), 0);
        QCOMPARE(controller->session()->studyRemaining(), 1500);
        QCOMPARE(controller->session()->completedSessions(), 0);
        QCOMPARE(controller->progress()->userProgress().totalCompletedSessions, 0);
        QCOMPARE(controller->progress()->userProgress().totalXP, 1);
    }

    void startStudyDuringABreakEndsIt()
    {
        EngineFixture fixture;
        auto controller = fixture.make();
        controller->unlockManualBreak(15);
        controller->startStudy();
        QCOMPARE(controller->session()->mode(), Mode::studying);
        QCOMPARE(controller->session()->breakRemaining(), 0);
        // The full 1500 seconds remain because no allowed app is in front. With a study app there,
        // the start would already have counted one second.
        QCOMPARE(controller->session()->studyRemaining(), 1500);
    }

    void eventLogKeepsTheNewestEight()
    {
        EngineFixture fixture;
        // The clock is set before the controller is built, so all nine events carry the same time.
        fixture.clock.setWallClock(QDateTime(QDate(2026, 3, 14), QTime(14, 5, 9)));
        auto controller = fixture.make();
        QSignalSpy changed(controller->events(), &RecentEventListModel::linesChanged);
        for (int n = 1; n <= 9; ++n)
            controller->addEvent(QStringLiteral("Event %1").arg(n));
        // The ninth event also signals a change, though the list stays at eight rows: it enters at
        // the top and Event 1 drops out at the bottom.
        QCOMPARE(changed.count(), 9);
        const QStringList events = controller->events()->rows();
        QCOMPARE(events.size(), 8);
        QCOMPARE(events.first(), QStringLiteral("14:05:09 Event 9"));
        QCOMPARE(events.last(), QStringLiteral("14:05:09 Event 2"));
    }

    void mediumTimeFormat_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("shown");
        QTest::newRow("C") << "C" << "14:05:09";
        QTest::newRow("en_US") << "en_US" << "2:05:09 PM";
        QTest::newRow("ru_RU") << "ru_RU" << "14:05:09";
        QTest::newRow("de_DE") << "de_DE" << "14:05:09";
    }

    void mediumTimeFormat()
    {
        QFETCH(QString, locale);
        QFETCH(QString, shown);
        const QLocale chosen(locale);
        // The namespace is needed here. Inside the class the plain name finds this test slot,
        // which takes no arguments and hides the function being tested.
        const QString format = studymoat::mediumTimeFormat(chosen);
        QCOMPARE(chosen.toString(QTime(14, 5, 9), format), shown);
    }

    // The listed events run from newest to oldest, so a level-up shown after the XP line was in
    // fact added before it.
    void xpAwardsReportLevelUpsFirst_data()
    {
        QTest::addColumn<qint64>("before");
        QTest::addColumn<qint64>("amount");
        QTest::addColumn<QStringList>("events");

        QTest::newRow("no level") << qint64(10) << qint64(10) << QStringList{"+10 XP. Reason."};
        // A level is 100 XP wide, so the step from 99 to 100 reaches level 2. An award that ends
        // at or below 99 adds only its XP line.
        QTest::newRow("99 + 1") << qint64(99) << qint64(1) << QStringList{"+1 XP. Reason.", "Level up: Prep Rookie."};
        QTest::newRow("190 + 25: level and title") << qint64(190) << qint64(25)
                                                   << QStringList{"+25 XP. Reason.", "Level up: Focus Scout."};
        // 350 XP passes the borders at 100, 200 and 300 in one award, yet a single event names
        // just the title reached at the end.
        QTest::newRow("several levels, one event") << qint64(0) << qint64(350)
                                                   << QStringList{"+350 XP. Reason.", "Level up: Focus Scout."};
        QTest::newRow("zero") << qint64(10) << qint64(0) << QStringList{};
        QTest::newRow("negative") << qint64(10) << qint64(-5) << QStringList{};
    }

    void xpAwardsReportLevelUpsFirst()
    {
        QFETCH(qint64, before);
        QFETCH(qint64, amount);
        QFETCH(QStringList, events);

        EngineFixture fixture;
        UserProgress stored;
        stored.totalXP = before;
        fixture.writeFile(QStringLiteral("progress.json"), stored.encode());
        auto controller = fixture.make();
        controller->progress()->awardXP(amount, QStringLiteral("Reason."));
        QCOMPARE(EngineFixture::eventTexts(*controller), events);
        // A zero or negative amount changes neither the record in memory nor the total on disk,
        // and it adds no event, so XP can never be taken away through this call.
        const qint64 expected = amount > 0 ? before + amount : before;
        QCOMPARE(controller->progress()->userProgress().totalXP, expected);
        QCOMPARE(UserProgress::decode(fixture.readFile(QStringLiteral("progress.json")))->totalXP, expected);
    }

    void streakFollowsCompletedDays()
    {
        EngineFixture fixture;
        // Ten minutes before midnight, so that small steps of the clock are enough to reach the
        // next date.
        fixture.clock.setWallClock(QDateTime(QDate(2026, 3, 14), QTime(23, 50)));
        auto controller = fixture.make();
        // Reads the record afresh at each call and packs it as current streak, longest streak and
        // last completed day, for example "1/2/2026-03-17".
        const auto streak = [&] {
            const UserProgress &p = controller->progress()->userProgress();
            return QStringLiteral("%1/%2/%3").arg(p.currentStreak).arg(p.longestStreak).arg(p.lastCompletedStudyDay.value_or("-"));
        };
        controller->progress()->markCompletedStudyDay();
        QCOMPARE(streak(), QStringLiteral("1/1/2026-03-14"));
        fixture.clock.advance(5 * 60); // 23:55, same day
        controller->progress()->markCompletedStudyDay();
        // A second completion on the same date leaves the streak as it was.
        QCOMPARE(streak(), QStringLiteral("1/1/2026-03-14"));
        // Only the calendar date counts, not the hours between completions: ten minutes later it
        // is the 15th, and the streak grows to 2.
        fixture.clock.advance(10 * 60); // 00:05 the next day
        controller->progress()->markCompletedStudyDay();
        QCOMPARE(streak(), QStringLiteral("2/2/2026-03-15"));
        fixture.clock.advance(2 * 24 * 3600); // a day missed
        controller->progress()->markCompletedStudyDay();
        // The 16th was missed, so the current streak restarts at 1 while the longest keeps its 2.
        // The longest moves again only when the current one passes it, at 3.
        QCOMPARE(streak(), QStringLiteral("1/2/2026-03-17"));
        fixture.clock.advance(24 * 3600);
        controller->progress()->markCompletedStudyDay();
        QCOMPARE(streak(), QStringLiteral("2/2/2026-03-18"));
        fixture.clock.advance(24 * 3600);
        controller->progress()->markCompletedStudyDay();
        QCOMPARE(streak(), QStringLiteral("3/3/2026-03-19"));
    }

    // The stored day is text the decoder accepts but not a date in the program's own form. Read
    // leniently it would be the day before the fixture's date and continue the streak to 7;
    // instead the streak restarts at 1, and the best streak of 9 and the titles survive.
    void streakRestartsAfterAStoredDayThatIsNoDate()
    {
        EngineFixture fixture;
        fixture.writeFile(QStringLiteral("progress.json"),
                          "{\"totalXP\":0,\"totalFocusSeconds\":0,\"totalCompletedSessions\":0,\"totalCardProofs\":0,"
                          "\"currentStreak\":6,\"longestStreak\":9,\"lastCompletedStudyDay\":\"13.03.2026\",\"earnedTitles\":[\"kept\"]}");
        auto controller = fixture.make();
        controller->progress()->markCompletedStudyDay();
        QCOMPARE(controller->progress()->userProgress().currentStreak, 1);
        QCOMPARE(controller->progress()->userProgress().longestStreak, 9);
        QCOMPARE(controller->progress()->userProgress().earnedTitles, QStringList{"kept"});
    }

    void dayKeysAreLocalDates()
    {
        // 22:30 UTC is already the next day in Moscow.
        QCOMPARE(dayKey(QDateTime(QDate(2026, 3, 14), QTime(22, 30), QTimeZone::utc())),
                 QStringLiteral("2026-03-15"));
        // Moscow is three hours ahead of UTC, so 20:59 is 23:59 there, the last minute of the
        // 14th, while 22:30 above is already 01:30 on the 15th. The expected keys hold only with
        // Moscow as the local time zone, which this test relies on but does not set.
        QCOMPARE(dayKey(QDateTime(QDate(2026, 3, 14), QTime(20, 59), QTimeZone::utc())),
                 QStringLiteral("2026-03-14"));
    }

    // A failed save must not undo the change in memory or stop the program; it becomes an event
    // that carries the system's error text.
    void failedSavesAreReportedAndKeepTheValueInMemory()
    {
        EngineFixture fixture;
        GuardController controller(fixture.servicesWithUnwritableStorage());

        controller.progress()->awardXP(10, QStringLiteral("Card proof completed."));
        QCOMPARE(controller.progress()->userProgress().totalXP, 10);
        // As with a save that works, the award's line is added first and the failure is reported
        // after it, so the failure stands on top.
        QCOMPARE(EngineFixture::eventTexts(controller),
                 (QStringList{"Could not save progress: Not a directory", "+10 XP. Card proof completed."}));
        controller.settings()->saveConfig();
        QCOMPARE(EngineFixture::eventTexts(controller).first(), QStringLiteral("Could not save settings: Not a directory"));
        // The path to storage is blocked by a plain file, which explains the "Not a directory"
        // error. The failed saves must not have removed or replaced that file to make room for a
        // folder.
        QVERIFY(QFileInfo(fixture.root.filePath(QStringLiteral("blocker"))).isFile());
    }

    // Each text has its own change signal, which must fire once when the text really changes and
    // not at all when a new record gives the same text.
    void progressTextsFollowTheRecord()
    {
        EngineFixture fixture;
        auto controller = fixture.make();
        QSignalSpy level(controller->progress(), &ProgressState::levelTextChanged);
        QSignalSpy title(controller->progress(), &ProgressState::characterTitleTextChanged);
        QSignalSpy summary(controller->progress(), &ProgressState::progressSummaryTextChanged);
        controller->progress()->awardXP(120, QStringLiteral("Reason."));
        QCOMPARE(level.count(), 1);
        // Level 1 and level 2 share the title Prep Rookie, so going from 0 to 120 XP changes the
        // level but not the title.
        QCOMPARE(title.count(), 0);
        QCOMPARE(summary.count(), 1);
        QCOMPARE(controller->progress()->levelText(), QStringLiteral("Level 2"));
        // The XP within the current level is shown: 120 less the 100 of the first level leaves 20
        // of 100.
        QCOMPARE(controller->progress()->xpText(), QStringLiteral("20/100 XP"));
        QCOMPARE(controller->progress()->streakText(), QStringLiteral("0 days"));
        QCOMPARE(controller->progress()->characterTitleText(), QStringLiteral("Prep Rookie"));
        QCOMPARE(controller->progress()->progressSummaryText(),
                 QStringLiteral("Level 2, Prep Rookie, 120 XP, 0 days streak, 00:00 total focus, 0 card proofs."));
        controller->progress()->awardXP(0, QStringLiteral("Nothing."));
        // An award of 0 leaves the record alone, so the count is still the 1 from the first award.
        QCOMPARE(summary.count(), 1);
    }

    void modeDisplayName_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("russian");
        QTest::addColumn<QString>("name");

        QTest::newRow("ready") << "stop" << false << "Ready";
        QTest::newRow("locked, Russian") << "lock" << true << "Блокировка";
        QTest::newRow("studying") << "start" << false << "Studying";
        QTest::newRow("studying, Russian") << "start" << true << "Учёба";
        QTest::newRow("break, Russian") << "break" << true << "Отдых";
        QTest::newRow("break") << "break" << false << "Break";
    }

    void modeDisplayName()
    {
        QFETCH(QString, command);
        QFETCH(bool, russian);
        QFETCH(QString, name);

        EngineFixture fixture;
        auto controller = fixture.make();
        // The language is switched before the spy is attached. Afterwards it would translate the
        // mode's name, and the spy would count that change as well.
        if (russian)
            controller->settings()->setLanguage(AppLanguage::russian);
        QSignalSpy changed(controller->session(), &SessionState::modeDisplayNameChanged);
        if (command == u"start")
            controller->startStudy();
        else if (command == u"lock")
            controller->lockNow();
        else if (command == u"break")
            controller->unlockManualBreak(15);
        else
            controller->stopGuard();
        QCOMPARE(controller->session()->modeDisplayName(), name);
        // Stopping a controller that is already in the ready mode leaves the name as it was, so no
        // signal is expected.
        QCOMPARE(changed.count(), command == u"stop" ? 0 : 1);
    }

    // The bar shows the XP inside the current level as a fraction: 250 gives 50 of 100, or 0.5,
    // 300 starts a new level at 0.0, and 399 is just short of the next at 0.99. Focus time gains
    // an hours part from 3600 seconds on, so 3661 reads 1:01:01.
    void levelBarAndFocusTotal_data()
    {
        QTest::addColumn<qint64>("xp");
        QTest::addColumn<qint64>("focusSeconds");
        QTest::addColumn<double>("bar");
        QTest::addColumn<QString>("focus");

        QTest::newRow("new user") << qint64(0) << qint64(0) << 0.0 << "00:00";
        QTest::newRow("250 XP") << qint64(250) << qint64(59) << 0.5 << "00:59";
        QTest::newRow("level start") << qint64(300) << qint64(3600) << 0.0 << "1:00:00";
        QTest::newRow("level end") << qint64(399) << qint64(3661) << 0.99 << "1:01:01";
    }

    void levelBarAndFocusTotal()
    {
        QFETCH(qint64, xp);
        QFETCH(qint64, focusSeconds);
        QFETCH(double, bar);
        QFETCH(QString, focus);

        EngineFixture fixture;
        UserProgress progress;
        progress.totalXP = xp;
        progress.totalFocusSeconds = focusSeconds;
        fixture.writeFile(QStringLiteral("progress.json"), progress.encode());
        auto controller = fixture.make();
        // QCOMPARE allows doubles a small relative difference, which amounts to nothing at zero,
        // so the rows with an empty bar need exactly 0.0.
        QCOMPARE(controller->progress()->levelProgress(), bar);
        QCOMPARE(controller->progress()->totalFocusText(), focus);

        // A full level of XP leaves the bar where it was.
        QSignalSpy barChanged(controller->progress(), &ProgressState::levelProgressChanged);
        QSignalSpy focusChanged(controller->progress(), &ProgressState::totalFocusTextChanged);
        controller->progress()->awardXP(100, QStringLiteral("Reason."));
        QCOMPARE(controller->progress()->levelProgress(), bar);
        QCOMPARE(barChanged.count(), 0);
        // One more point does move the bar, for example from 0.5 at 350 XP to 0.51 at 351, while
        // the focus total, which XP does not touch, stays silent.
        controller->progress()->awardXP(1, QStringLiteral("Reason."));
        QCOMPARE(barChanged.count(), 1);
        QCOMPARE(focusChanged.count(), 0);
    }

    void tickValuesAnnounceOnlyTheirOwnChanges()
    {
        EngineFixture fixture;
        // Today's study seconds are kept in the preferences under a key that ends in the day key.
        // Starting from 59 puts the display one second short of a full minute.
        fixture.preferences->setValue(QStringLiteral("studySeconds-2026-03-14"), 59);
        auto controller = fixture.make();
        QCOMPARE(controller->session()->idleText(), QStringLiteral("0s"));
        QCOMPARE(controller->session()->todayStudyText(), QStringLiteral("00:59"));
        QSignalSpy idle(controller->session(), &SessionState::idleTextChanged);
        QSignalSpy today(controller->session(), &SessionState::todayStudyTextChanged);
        fixture.idle.seconds = 42;
        // Both ticks see 42 idle seconds, so only the first one changes the text. Today's total
        // does not move, since no session is running.
        fixture.tickFor(*controller, 2);
        QCOMPARE(controller->session()->idleText(), QStringLiteral("42s"));
        QCOMPARE(idle.count(), 1);
        QCOMPARE(today.count(), 0);

        fixture.idle.seconds = 0;
        fixture.applications.bringToFront(FakeApplications::app(10, QStringLiteral("Obsidian")));
        controller->startStudy();
        // The second counted by the start itself takes the total from 59 to 60. The same call
        // reads the idle time again, which is why its text is back at 0s without another tick.
        QCOMPARE(controller->session()->todayStudyText(), QStringLiteral("01:00"));
        QCOMPARE(today.count(), 1);
        QCOMPARE(controller->session()->idleText(), QStringLiteral("0s"));
        QCOMPARE(idle.count(), 2);
        controller->settings()->setLanguage(AppLanguage::russian);
        QCOMPARE(controller->session()->idleText(), QStringLiteral("0s"));
        // The idle text reads the same in both languages, so switching to Russian must not
        // announce a change.
        QCOMPARE(idle.count(), 2);
    }
};

// The guiless main creates a QCoreApplication, so the tests run without a display. The class with
// Q_OBJECT is defined in this source file, which is why its generated moc code is included right
// after this line; without it the program would not link.
QTEST_GUILESS_MAIN(GuardControllerTest)
#include "tst_guard_controller.moc"
