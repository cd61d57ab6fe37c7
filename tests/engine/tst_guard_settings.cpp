/*
 * Tests how the controller's settings part turns text drafts and stored JSON into a saved
 * configuration, and how the session and card parts present the result in English and Russian.
 * Each test builds its own fixture, optionally seeds config.json, preferences or the running
 * applications, then makes a controller, because the controller picks that state up when it is
 * made. Drafts are set first and take effect on saveSettings(), after which the tests compare
 * memory, file, countdown and event log. A recorder of property signals checks that a change
 * announces the affected properties and no others.
 */
#include "engine_fixture.h"

#include <QLocale>
#include <QMetaProperty>
#include <QSignalSpy>

using namespace studymoat;
using namespace studymoat::testing;
using Mode = GuardController::Mode;

namespace {



// Records which observable properties announced a change.
class PropertyRecorder : public QObject
{
public:
    // Every property of every part the controller shows the views.
    explicit PropertyRecorder(GuardController &controller)
    {
        // Starting at propertyOffset() limits the walk to properties the controller's own class
        // declares, leaving out inherited ones such as objectName.
        const QMetaObject *parts = controller.metaObject();
        for (int p = parts->propertyOffset(); p < parts->propertyCount(); ++p) {
            // A property that holds no object pointer converts to null here, and qobject_cast
            // passes null through, so plain values are skipped by the same test as foreign
            // objects.
            QObject *part = parts->property(p).read(&controller).value<QObject *>();
            if (!qobject_cast<ControllerPart *>(part))
                continue;
            const QMetaObject *meta = part->metaObject();
            for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
                const QMetaProperty property = meta->property(i);
                // A property without a notify signal has nothing to spy on, so it can never appear
                // in changed().
                if (!property.hasNotifySignal())
                    continue;
                // There is one spy per property rather than per signal. When two properties share
                // a notify signal, one emission is recorded under both names.
                m_spies.emplace_back(QString::fromLatin1(property.name()), new QSignalSpy(part, property.notifySignal()));
            }
        }
    }
    // The spies are created without a parent, so the recorder has to delete them itself.
    ~PropertyRecorder() override
    {
        for (auto &entry : m_spies)
            delete entry.second;
    }
    // Forgets past emissions but keeps the spies connected, so the next changed() or repeated()
    // covers only what happens after this call.
    void clear()
    {
        for (auto &entry : m_spies)
            entry.second->clear();
    }
    // Properties whose signal fired, sorted; properties sharing a signal show together.
    QStringList changed() const
    {
        QStringList names;
        for (const auto &entry : m_spies) {
            if (!entry.second->isEmpty())
                names.append(entry.first);
        }
        // Sorting frees the expected lists from declaration order, but it also means those lists
        // must be written alphabetically.
        names.sort();
        return names;
    }
    // Whether any signal fired more than once.
    bool repeated() const
    {
        // Counts run from the last clear(), so two separate actions without a clear() between them
        // would also look like a repeat.
        for (const auto &entry : m_spies) {
            if (entry.second->count() > 1)
                return true;
        }
        return false;
    }

private:
    // Owning pointers, paired with the property name that changed() reports.
    std::vector<std::pair<QString, QSignalSpy *>> m_spies;
};

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name without the suffix.
class GuardSettingsTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the other tests, so number and time formatting through the default locale
    // does not depend on the machine.
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    void numberDrafts_data()
    {
        QTest::addColumn<QString>("draft");
        // One draft goes into four fields with different ranges, so a row lists four results.
        QTest::addColumn<QList<qint64>>("saved"); // study, break, idle, proofs

        // The values a fresh controller starts with. A draft that does not parse must leave all
        // four as they were.
        const QList<qint64> unchanged{25, 45, 180, 0};
        // Zero parses, so it is clamped rather than rejected: both minute fields rise to 1, idle
        // seconds rise to 15, and proofs may stay at 0.
        QTest::newRow("0") << "0" << QList<qint64>{1, 1, 15, 0};
        QTest::newRow("5") << "5" << QList<qint64>{5, 5, 15, 5};
        // Shows the upper limits apart: 999 exceeds 240 minutes and 20 proofs but fits the idle
        // range, which ends at 3600 as the next row shows.
        QTest::newRow("999") << "999" << QList<qint64>{240, 240, 999, 20};
        QTest::newRow("5000") << "5000" << QList<qint64>{240, 240, 3600, 20};
        QTest::newRow("-5") << "-5" << QList<qint64>{1, 1, 15, 0};
        QTest::newRow("+30") << "+30" << QList<qint64>{30, 30, 30, 20};
        QTest::newRow("spaces around") << " 45 \n" << QList<qint64>{45, 45, 45, 20};
        // Leading zeros do not switch to octal or fail: the value is decimal 7, and only the idle
        // field changes it, to its minimum of 15.
        QTest::newRow("leading zeros") << "007" << QList<qint64>{7, 7, 15, 7};
        // The extreme 64-bit values still parse and are then clamped. One step further, in the
        // overflow rows below, counts as unparsable and changes nothing.
        QTest::newRow("largest") << "9223372036854775807" << QList<qint64>{240, 240, 3600, 20};
        QTest::newRow("smallest") << "-9223372036854775808" << QList<qint64>{1, 1, 15, 0};
        // Whitespace is dropped at the ends only, so a space between digits makes the draft
        // invalid.
        QTest::newRow("inner space") << "4 5" << unchanged;
        QTest::newRow("decimal point") << "45.0" << unchanged;
        QTest::newRow("letters") << "ten" << unchanged;
        QTest::newRow("empty") << "" << unchanged;
        QTest::newRow("blank") << "   " << unchanged;
        QTest::newRow("lone sign") << "+" << unchanged;
        QTest::newRow("two signs") << "+-3" << unchanged;
        QTest::newRow("overflow") << "9223372036854775808" << unchanged;
        QTest::newRow("negative overflow") << "-9223372036854775809" << unchanged;
        // Unicode classes this character as a digit, yet only ASCII digits are accepted. The
        // full-width row below checks the same rule.
        QTest::newRow("non-ASCII digit") << QStringLiteral("\u0663") << unchanged;
        QTest::newRow("full-width digits") << QStringLiteral("\uFF13\uFF10") << unchanged;
    }

    void numberDrafts()
    {
        QFETCH(QString, draft);
        QFETCH(QList<qint64>, saved);

        EngineFixture fixture;
        auto controller = fixture.make();
        controller->settings()->setStudyMinutesText(draft);
        controller->settings()->setBreakMinutesText(draft);
        controller->settings()->setMaxIdleSecondsText(draft);
        controller->settings()->setRequiredProofsText(draft);
        // An empty string means the save succeeded. A rejected draft is not an error, so the rows
        // with unparsable text expect it too.
        QCOMPARE(controller->settings()->saveSettings(), QString());
        const GuardConfig &config = controller->settings()->config();
        // The extra parentheses keep the commas inside the braces from being read as separate
        // macro arguments.
        QCOMPARE((QList<qint64>{config.studyMinutes, config.breakMinutes, config.maxIdleSeconds, config.requiredProofsToUnlock}),
                 saved);
        // The drafts show what was kept, so a rejected input is visibly replaced.
        QCOMPARE(controller->settings()->studyMinutesText(), QString::number(saved[0]));
        QCOMPARE(controller->settings()->requiredProofsText(), QString::number(saved[3]));
        // Decoding the written file must give back the record in memory, so clamped values reach
        // the disk and not just the views.
        QCOMPARE(GuardConfig::decode(fixture.readFile(QStringLiteral("config.json"))), std::optional<GuardConfig>(config));
        // With no session running, saving reloads the countdown in seconds: draft "5" gives 300,
        // and a rejected draft gives 25 * 60 = 1500.
        QCOMPARE(controller->session()->studyRemaining(), saved[0] * 60);
        QCOMPARE(EngineFixture::eventTexts(*controller), QStringList{"Settings saved."});
    }

    // Each list draft is split into lines, trimmed, stripped of blank lines and reduced to the
    // first of equal entries.
    void listDraftsAreCleaned()
    {
        EngineFixture fixture;
        auto controller = fixture.make();
        controller->settings()->setBlockedAppsText(QStringLiteral("Steam\nSteam\n  Discord  \r\n"));
        // An empty draft is a valid choice: it saves an empty list and does not bring the built-in
        // domains back.
        controller->settings()->setBlockedDomainsText(QString());
        controller->settings()->setAllowedStudyDomainsText(QStringLiteral("khanacademy.org\n\n khanacademy.org"));
        // U+2028, the Unicode line separator, ends an entry just as a newline does.
        controller->settings()->setAllowedStudyAppsText(QStringLiteral("Anki\u2028Obsidian"));
        controller->settings()->saveSettings();
        QCOMPARE(controller->settings()->config().blockedApps, (QStringList{"Steam", "Discord"}));
        QVERIFY(controller->settings()->config().blockedDomains.isEmpty());
        QCOMPARE(controller->settings()->config().allowedStudyDomains, QStringList{"khanacademy.org"});
        QCOMPARE(controller->settings()->config().allowedStudyApps, (QStringList{"Anki", "Obsidian"}));
        QCOMPARE(controller->settings()->config().blocklistPresetVersion, 2);
        // The draft is rewritten from the cleaned list, joined with single newlines and without a
        // trailing one.
        QCOMPARE(controller->settings()->blockedAppsText(), QStringLiteral("Steam\nDiscord"));
        QCOMPARE(controller->settings()->blockedDomainsText(), QString());
    }

    // Whether a save touches the countdown depends on the mode: a running study session and a
    // manual break keep theirs, while a manual lock takes the new length at once.
    void savingDuringASessionKeepsItsCountdown()
    {
        EngineFixture fixture;
        auto controller = fixture.make();
        controller->startStudy();
        controller->settings()->setStudyMinutesText(QStringLiteral("50"));
        controller->settings()->saveSettings();
        // The session began with 25 minutes and keeps its 1500 seconds although 50 minutes are now
        // saved.
        QCOMPARE(controller->session()->studyRemaining(), 1500);
        controller->stopGuard();
        // Stopping ends the session, and the countdown is reloaded from the saved 50 minutes.
        QCOMPARE(controller->session()->studyRemaining(), 3000);
        controller->lockNow();
        controller->settings()->setStudyMinutesText(QStringLiteral("10"));
        controller->settings()->saveSettings();
        // A manual lock is not counting study time, so 10 minutes replace the 3000 seconds
        // immediately.
        QCOMPARE(controller->session()->studyRemaining(), 600);
        controller->unlockManualBreak(15);
        controller->settings()->setStudyMinutesText(QStringLiteral("20"));
        controller->settings()->saveSettings();
        // During the break the saved 20 minutes would be 1200 seconds, but the countdown stays at
        // the earlier 600.
        QCOMPARE(controller->session()->studyRemaining(), 600);
    }

    // A failed write does not roll the change back: the new value stays in effect in memory, and
    // the failure is both returned and logged.
    void failedSaveKeepsTheNewSettings()
    {
        EngineFixture fixture;
        GuardController controller(fixture.servicesWithUnwritableStorage());
        controller.settings()->setBreakMinutesText(QStringLiteral("30"));
        // The caller learns why; the log does not also claim the settings were saved.
        QCOMPARE(controller.settings()->saveSettings(), QStringLiteral("Not a directory"));
        QCOMPARE(controller.settings()->config().breakMinutes, 30);
        QCOMPARE(EngineFixture::eventTexts(controller), QStringList{"Could not save settings: Not a directory"});
    }

    // Merging keeps the user's entries in front and appends the built-in ones that are absent,
    // leaving the allowed lists alone.
    void mergeAppendsMissingBuiltInEntries()
    {
        EngineFixture fixture;
        fixture.writeFile(QStringLiteral("config.json"),
                          EngineFixture::configWith("\"blockedApps\":[\"Chess\",\"Discord\"],\"blockedDomains\":[\"youtube.com\"],"
                                     "\"allowedStudyApps\":[\"Anki\"]"));
        auto controller = fixture.make();
        // This draft is never saved. The merge works from the saved configuration and refreshes
        // the drafts, so the text must read "Anki" again afterwards.
        controller->settings()->setAllowedStudyAppsText(QStringLiteral("unsaved edit"));
        controller->settings()->mergeDefaultBlocklists();
        const GuardConfig &builtIn = GuardConfig::defaults();
        // "Discord" is in both lists and must keep its place after "Chess" instead of being added
        // a second time.
        QStringList expectedApps{"Chess", "Discord"};
        for (const QString &app : builtIn.blockedApps) {
            if (app != u"Discord")
                expectedApps.append(app);
        }
        QCOMPARE(controller->settings()->config().blockedApps, expectedApps);
        // The file held only youtube.com, so equality including order relies on that domain coming
        // first in the built-in list.
        QCOMPARE(controller->settings()->config().blockedDomains, builtIn.blockedDomains);
        QCOMPARE(controller->settings()->config().allowedStudyApps, QStringList{"Anki"});
        QCOMPARE(controller->settings()->allowedStudyAppsText(), QStringLiteral("Anki"));
        QCOMPARE(EngineFixture::eventTexts(*controller), QStringList{"Expanded default blocklists merged."});

        const QByteArray before = fixture.readFile(QStringLiteral("config.json"));
        // With the file gone, its return with the same bytes proves that the second merge wrote
        // it, even though no entry was added.
        QFile::remove(fixture.path(QStringLiteral("config.json")));
        controller->settings()->mergeDefaultBlocklists(); // nothing to add: still saved and reported
        QCOMPARE(controller->settings()->config().blockedApps, expectedApps);
        QCOMPARE(fixture.readFile(QStringLiteral("config.json")), before);
        QCOMPARE(controller->events()->rows().size(), 2);
    }

    // Reset replaces the whole record, including lists the user emptied or filled, and saves it
    // right away.
    void resetRestoresTheBuiltInRecord()
    {
        EngineFixture fixture;
        fixture.writeFile(QStringLiteral("config.json"),
                          EngineFixture::configWith("\"studyMinutes\":50,\"blockedApps\":[],\"allowedStudyDomains\":[\"a.org\"]"));
        auto controller = fixture.make();
        // The reset happens under a manual lock, so the countdown is expected to follow it from 50
        // minutes (3000) to 25 minutes (1500).
        controller->lockNow();
        QCOMPARE(controller->session()->studyRemaining(), 3000);
        controller->settings()->resetDefaultSettings();
        QCOMPARE(controller->settings()->config(), GuardConfig::defaults());
        // The comparison above would still pass if the built-in list itself changed. This fixed
        // count notices that, so it has to be updated together with the list.
        QCOMPARE(controller->settings()->config().blockedApps.size(), 27);
        QCOMPARE(controller->settings()->allowedStudyDomainsText(), QString());
        QCOMPARE(controller->session()->studyRemaining(), 1500);
        // Events are listed newest first, so the reset stands before whatever the lock logged.
        QCOMPARE(EngineFixture::eventTexts(*controller).first(), QStringLiteral("Default settings restored."));
        QCOMPARE(fixture.readFile(QStringLiteral("config.json")), GuardConfig::defaults().encode());
    }

    // The switch is stored in the preferences as soon as it is set, without saveSettings(), and is
    // no part of the configuration record.
    void proModeSwitch()
    {
        EngineFixture fixture;
        auto controller = fixture.make();
        controller->settings()->setProModeEnabled(true);
        QVERIFY(controller->settings()->proModeEnabled());
        QCOMPARE(fixture.preferences->value("proModeEnabled").toBool(), true);
        controller->settings()->setProModeEnabled(false);
        QCOMPARE(fixture.preferences->value("proModeEnabled").toBool(), false);
        // Newest first: the entry for switching off precedes the one for switching on.
        QCOMPARE(EngineFixture::eventTexts(*controller), (QStringList{"Pro mode disabled.", "Pro mode enabled."}));
        QCOMPARE(controller->settings()->config(), GuardConfig::defaults());
    }

    // The expected texts are Russian because they are read after the switch. An empty "front"
    // means no application is in front, which shows as the translated placeholder.
    void languageSwitchRewritesRuntimeTexts_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("front");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("app");

        QTest::newRow("ready, unknown app") << "ready" << "" << "Готово. Блокировка выключена до старта." << "Неизвестно";
        QTest::newRow("locked, known app") << "locked" << "Anki" << "Блокировка активна. Развлечения закрыты." << "Anki";
        QTest::newRow("studying") << "studying" << "Anki" << "Учебный таймер идёт. Пруфы выключены; отдых откроет только таймер."
                                  << "Anki";
        QTest::newRow("break") << "break" << "" << "Ручной перерыв активен." << "Неизвестно";
    }

    void languageSwitchRewritesRuntimeTexts()
    {
        QFETCH(QString, mode);
        QFETCH(QString, front);
        QFETCH(QString, status);
        QFETCH(QString, app);

        EngineFixture fixture;
        // The front application is set before the controller exists, so the name is already
        // available when the mode is entered.
        if (!front.isEmpty())
            fixture.applications.bringToFront(FakeApplications::app(7, front));
        auto controller = fixture.make();
        // Any mode name without a branch of its own, here "ready", leaves the controller in its
        // initial mode and only ticks it.
        if (mode == u"locked")
            controller->lockNow();
        else if (mode == u"studying")
            controller->startStudy();
        else if (mode == u"break")
            controller->unlockManualBreak(15);
        else
            controller->tick();
        // The texts were produced before this call and no tick follows it, so the switch itself
        // has to rewrite messages already on display.
        controller->settings()->setLanguage(AppLanguage::russian);
        QCOMPARE(controller->settings()->language(), AppLanguage::russian);
        QCOMPARE(fixture.preferences->value("language").toString(), QStringLiteral("ru"));
        QCOMPARE(controller->session()->statusMessage(), status);
        QCOMPARE(controller->session()->activeAppName(), app);
        QCOMPARE(controller->cards()->quizFeedback(), QStringLiteral("Добавь карточки, затем отвечай на них во время учёбы."));
        controller->settings()->setLanguage(AppLanguage::english);
        QCOMPARE(fixture.preferences->value("language").toString(), QStringLiteral("en"));
        // Only the placeholder is translated. A real application name such as "Anki" reads the
        // same in both languages.
        QCOMPARE(controller->session()->activeAppName(), front.isEmpty() ? QStringLiteral("Unknown") : front);
    }

    // Each row names a mode and the texts expected in it. The mode string is also a small script:
    // its prefix picks the controller calls, and "+steam" adds running blocked applications.
    void derivedTextsByMode_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("clock");
        QTest::addColumn<double>("progress");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("readiness");
        QTest::addColumn<QString>("summary");

        const int en = int(AppLanguage::english);
        const int ru = int(AppLanguage::russian);
        const QByteArray defaults = EngineFixture::configWith("");
        QTest::newRow("ready") << defaults << "ready" << en << "Study remaining" << "25:00" << 0.0
                               << "Blocking is off. Press Start Study to arm Studymoat."
                               << "Ready. Proof is off, so the timer alone unlocks a break." << "Blocking off";
        QTest::newRow("ready ru") << defaults << "ready" << ru << "Учёбы осталось" << "25:00" << 0.0
                                  << "Блокировка выключена. Нажми старт, чтобы включить Studymoat."
                                  << "Готово. Пруф выключен, отдых откроет только таймер." << "Блокировка выкл";
        // Zero is kept when it comes from the file, unlike a typed draft of 0, which is saved as
        // 1. Progress must then be 1.0 rather than the result of a division by zero.
        QTest::newRow("ready, 0 minutes") << EngineFixture::configWith("\"studyMinutes\":0") << "ready" << en << "Study remaining" << "00:00" << 1.0
                                          << "Blocking is off. Press Start Study to arm Studymoat."
                                          << "Ready. Proof is off, so the timer alone unlocks a break." << "Blocking off";
        QTest::newRow("locked") << defaults << "locked" << en << "Study remaining" << "25:00" << 0.0
                                << "Manual lock is active. Entertainment is blocked."
                                << "Ready. Proof is off, so the timer alone unlocks a break." << "No blocked apps running";
        QTest::newRow("locked ru") << defaults << "locked" << ru << "Учёбы осталось" << "25:00" << 0.0
                                   << "Ручная блокировка активна. Развлечения заблокированы."
                                   << "Готово. Пруф выключен, отдых откроет только таймер."
                                   << "Нет запущенных блокируемых приложений";
        // The names come out alphabetically, although the test adds Steam before Discord.
        QTest::newRow("locked, blocked apps") << defaults << "locked+steam" << en << "Study remaining" << "25:00" << 0.0
                                              << "Manual lock is active. Entertainment is blocked."
                                              << "Ready. Proof is off, so the timer alone unlocks a break." << "Discord, Steam";
        // Half of the default 25 minutes: 750 of 1500 seconds are left, which gives 12:30 and a
        // progress of 0.5.
        QTest::newRow("studying, half way") << defaults << "studying750" << en << "Study remaining" << "12:30" << 0.5
                                            << "Counting study time. Card proof: Off. Active app: Anki."
                                            << "Study session is already running." << "No blocked apps running";
        // Progress is measured against the configured break of 45 minutes, not the 15 granted: 1 -
        // 15/45 = 2/3.
        QTest::newRow("manual break") << defaults << "break" << en << "Break remaining" << "15:00" << 2.0 / 3.0
                                      << "Break is unlocked. Entertainment is allowed until the timer ends."
                                      << "Break is active. You can start another study session when ready." << "Blocking off";
        // Steam and Discord are running here too, but a break turns blocking off, so the summary
        // does not name them.
        QTest::newRow("manual break ru, blocked apps") << defaults << "break+steam" << ru << "Отдыха осталось" << "15:00" << 2.0 / 3.0
                                                       << "Отдых открыт. Развлечения доступны до конца таймера."
                                                       << "Отдых активен. Новую учебную сессию можно начать, когда будешь готов."
                                                       << "Блокировка выкл";
        // A granted break may exceed the configured one: 1 - 15/10 would be -0.5, and progress is
        // held at 0.
        QTest::newRow("long break") << EngineFixture::configWith("\"breakMinutes\":10") << "break" << en << "Break remaining" << "15:00" << 0.0
                                    << "Break is unlocked. Entertainment is allowed until the timer ends."
                                    << "Break is active. You can start another study session when ready." << "Blocking off";
    }

    void derivedTextsByMode()
    {
        QFETCH(QByteArray, config);
        QFETCH(QString, mode);
        QFETCH(int, language);
        QFETCH(QString, title);
        QFETCH(QString, clock);
        QFETCH(double, progress);
        QFETCH(QString, subtitle);
        QFETCH(QString, readiness);
        QFETCH(QString, summary);

        EngineFixture fixture;
        fixture.writeFile(QStringLiteral("config.json"), config);
        // The language is stored before the controller is made, so this covers texts built in that
        // language from the start, not texts rewritten by a later switch.
        fixture.preferences->setValue(QStringLiteral("language"), language == int(AppLanguage::russian) ? "ru" : "en");
        fixture.applications.bringToFront(FakeApplications::app(7, QStringLiteral("Anki")));
        if (mode.endsWith(u"+steam")) {
            fixture.applications.running.append(FakeApplications::app(30, QStringLiteral("Steam")));
            fixture.applications.running.append(FakeApplications::app(31, QStringLiteral("Discord")));
        }
        auto controller = fixture.make();
        // Matching by prefix lets "locked+steam" and "studying750" share the branch of their base
        // mode.
        if (mode.startsWith(u"locked")) {
            controller->lockNow();
        } else if (mode.startsWith(u"studying")) {
            controller->startStudy();
            // Starting the session and these 749 ticks together bring the clock to the 12:30 the
            // row expects, so change this number and the row together.
            fixture.tickFor(*controller, 749);
        } else if (mode.startsWith(u"break")) {
            controller->tick();
            controller->unlockManualBreak(15);
        }
        QCOMPARE(controller->session()->primaryTimerTitle(), title);
        QCOMPARE(controller->session()->primaryTimerText(), clock);
        // An absolute tolerance is used because several rows expect 0.0, where the relative
        // comparison QCOMPARE applies to doubles does not work well. The message shows the actual
        // value on failure.
        QVERIFY2(qAbs(controller->session()->sessionProgress() - progress) < 1e-9, qPrintable(QString::number(controller->session()->sessionProgress())));
        QCOMPARE(controller->session()->focusSubtitle(), subtitle);
        QCOMPARE(controller->session()->startReadinessText(), readiness);
        QCOMPARE(controller->session()->blockedAppSummaryText(), summary);
    }

    // Covers the three wordings: no proof at all, the English singular and the English plural. The
    // Russian texts put the number after a colon, so one form serves every count.
    void proofTexts_data()
    {
        QTest::addColumn<int>("required");
        QTest::addColumn<QString>("policy");
        QTest::addColumn<QString>("policyRu");
        QTest::addColumn<QString>("progress");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("startRu");

        QTest::newRow("off") << 0 << "Timer only" << "Только таймер" << "Off"
                             << "Study timer is running. Proofs are disabled; the timer alone unlocks a break."
                             << "Учебный таймер идёт. Пруфы выключены; отдых откроет только таймер.";
        QTest::newRow("one") << 1 << "1 card" << "Карточек: 1" << "0/1" << "Study timer is running. Solve 1 unique card to unlock a break."
                             << "Учебный таймер идёт. Реши уникальных карточек: 1, чтобы открыть отдых.";
        QTest::newRow("three") << 3 << "3 cards" << "Карточек: 3" << "0/3"
                               << "Study timer is running. Solve 3 unique cards to unlock a break."
                               << "Учебный таймер идёт. Реши уникальных карточек: 3, чтобы открыть отдых.";
    }

    void proofTexts()
    {
        QFETCH(int, required);
        QFETCH(QString, policy);
        QFETCH(QString, policyRu);
        QFETCH(QString, progress);
        QFETCH(QString, start);
        QFETCH(QString, startRu);

        EngineFixture fixture;
        fixture.writeFile(QStringLiteral("config.json"), EngineFixture::configWith("\"requiredProofsToUnlock\":" + QByteArray::number(required)));
        auto controller = fixture.make();
        QCOMPARE(controller->cards()->proofPolicyText(), policy);
        QCOMPARE(controller->cards()->proofProgressText(), progress);
        QCOMPARE(controller->session()->studyStartMessage(), start);
        controller->settings()->setLanguage(AppLanguage::russian);
        QCOMPARE(controller->cards()->proofPolicyText(), policyRu);
        QCOMPARE(controller->session()->studyStartMessage(), startRu);
        // A count such as "0/3" has no words to translate, so only the "Off" text changes with the
        // language.
        QCOMPARE(controller->cards()->proofProgressText(), required == 0 ? QStringLiteral("Выкл") : progress);
    }

    // The topic is trimmed for display, and one that is blank after trimming counts as no topic.
    void activeTopicDisplay()
    {
        EngineFixture fixture;
        auto controller = fixture.make();
        QCOMPARE(controller->session()->activeTopicDisplay(), QStringLiteral("All topics"));
        controller->session()->setCurrentStudyTopicText(QStringLiteral("   \t"));
        QCOMPARE(controller->session()->activeTopicDisplay(), QStringLiteral("All topics"));
        controller->session()->setCurrentStudyTopicText(QStringLiteral("  Linear algebra  "));
        QCOMPARE(controller->session()->activeTopicDisplay(), QStringLiteral("Linear algebra"));
        // The topic has to be cleared first, since a topic the user typed is shown as it is in
        // either language.
        controller->session()->setCurrentStudyTopicText(QString());
        controller->settings()->setLanguage(AppLanguage::russian);
        QCOMPARE(controller->session()->activeTopicDisplay(), QStringLiteral("Все темы"));
    }

    // Compares complete lists, so both a missing announcement and a needless one fail. A new
    // property that depends on the topic, the time or the language has to be added to the matching
    // list.
    void changesAnnounceExactlyWhatChanged()
    {
        EngineFixture fixture;
        fixture.applications.bringToFront(FakeApplications::app(7, QStringLiteral("Anki")));
        auto controller = fixture.make();
        // This tick comes before the recorder is made, so anything it announces stays out of the
        // lists below.
        controller->tick();
        // Declared after the controller, so it is destroyed first, while the parts it watches
        // still exist.
        PropertyRecorder recorder(*controller);

        controller->session()->setCurrentStudyTopicText(QStringLiteral("Calculus"));
        // The memory line names the topic.
        QCOMPARE(recorder.changed(), (QStringList{"activeTopicDisplay", "currentStudyTopicText", "memoryText"}));
        recorder.clear();
        // Setting the same text again must stay silent.
        controller->session()->setCurrentStudyTopicText(QStringLiteral("Calculus"));
        QCOMPARE(recorder.changed(), QStringList{});

        controller->tick(); // nothing changes in Ready
        QCOMPARE(recorder.changed(), QStringList{});

        controller->startStudy();
        // The start and the first second change more than the clock, so they are run first and
        // then cleared away. What remains is the effect of one ordinary second.
        fixture.tickFor(*controller, 1);
        recorder.clear();
        fixture.tickFor(*controller, 1); // a counted second: the countdown moves, the status stays
        QCOMPARE(recorder.changed(), (QStringList{"primaryTimerText", "progressSummaryText", "sessionProgress", "studyRemaining",
                                                  "todayStudySeconds", "todayStudyText", "totalFocusText", "userProgress"}));
        QVERIFY(!recorder.repeated());

        controller->stopGuard();
        // Drops what stopping the session announced, so the next list holds the language switch
        // alone.
        recorder.clear();
        controller->settings()->setLanguage(AppLanguage::russian);
        // Texts without translatable words stay silent: the clock, the name "Anki" and the typed
        // topic "Calculus" are absent from this list.
        QCOMPARE(recorder.changed(),
                 (QStringList{"blockedAppSummaryText", "browserConnectionText", "cardBankSubtitle", "cardProofDescription",
                              "characterTitleText", "dueByTopicText", "earlyExitText", "focusSubtitle", "language", "levelText",
                              "memoryText", "modeDisplayName",
                              "primaryTimerTitle", "progressSummaryText", "proofPolicyText",
                              "proofProgressText", "quizFeedback", "startReadinessText", "statusMessage", "statusText", "streakText",
                              "studyStartMessage"}));
        QVERIFY(!recorder.repeated());
    }
};

// Creates a main() with a QCoreApplication, so the tests need no display. The moc include below is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(GuardSettingsTest)
#include "tst_guard_settings.moc"
