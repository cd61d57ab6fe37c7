/*
 * Drives a GuardController one simulated second at a time against the fakes held by an
 * EngineFixture and checks what it counts, blocks, closes, announces and saves. A test prepares
 * applications, tabs, idle time, preferences or config.json, calls make() to build the controller,
 * enters a mode with startStudy() or lockNow(), and then advances with tickFor(). Both entry calls
 * do a tick's work themselves, so the countdowns expected below are one second ahead of the number
 * of ticks asked for. Results are read back from the controller's state objects, from the calls
 * the fakes recorded, and from the files in the fixture's directory. The last tests call the
 * domain functions directly and need no controller.
 */
#include "domain_rules.h"
#include "account_flows.h"
#include "backend_client.h"
#include "engine_fixture.h"
#include "session_token_store.h"

#include <QLocale>
#include <QSignalSpy>

using namespace studymoat;
using namespace studymoat::testing;
using Mode = GuardController::Mode;

namespace {

// What the preferences file on disk says about one key; -1 when it is not there.
qint64 storedPreference(const EngineFixture &fixture, const QString &key)
{
    // The raw file is parsed rather than asking the preferences object, so a value that is set but
    // not yet written out still reads as -1. That difference is what the flush tests measure.
    QFile file(fixture.root.filePath(QStringLiteral("preferences.ini")));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // The '=' in the comparison keeps a key from matching a longer one that starts the same way.
    // For "studySeconds-2026-03-14=31" the key has 23 characters, so mid(24) leaves "31". The
    // offset is counted in characters of the QString, so it fits the bytes of the line just for
    // ASCII keys. trimmed() drops a carriage return, and text that is not a number gives 0, not
    // -1.
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(key.toUtf8() + '='))
            return line.mid(key.size() + 1).trimmed().toLongLong();
    }
    return -1;
}

// Decodes progress.json afresh from disk on each call, so it shows what was saved and not what the
// controller holds in memory. Content that does not decode gives -1, which no real total can be
// mistaken for.
qint64 storedFocusSeconds(const EngineFixture &fixture)
{
    const std::optional<UserProgress> progress = UserProgress::decode(fixture.readFile(QStringLiteral("progress.json")));
    return progress ? progress->totalFocusSeconds : -1;
}

// Builds a tab for the fake browsers. The window and index are the tab's position, and the sweep
// test passes both starting from 1.
BrowserTab tab(const QString &browser, int window, int index, const QString &url)
{
    return BrowserTab{browser, window, index, QUrl(url)};
}

} // namespace

// Qt Test runs the private slots, and a slot ending in _data supplies the rows for the slot of the
// same name. Each engine test builds its own fixture and controller inside the slot, so no count,
// file or recorded call carries over from one test or row to the next.
class GuardTickTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the other slots. With the C locale as default, text formatted through a
    // default QLocale does not depend on the machine's regional settings, which matters because
    // whole status messages are compared.
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    // Walks one full cycle with the default lengths: study, the earned break, and back to Ready.
    // 1500 seconds of study give 25 minute awards of 1 XP and one session award of 25 XP, 50 in
    // total, followed by a break of 2700 seconds.
    void defaultSessionCompletesOnTheLastCountedSecond()
    {
        EngineFixture fixture;
        fixture.applications.bringToFront(FakeApplications::app(7, QStringLiteral("Anki")));
        auto controller = fixture.make();
        controller->startStudy(); // the first second counts at once
        fixture.tickFor(*controller, 1498);
        // 1 second from startStudy() and 1498 ticks make 1499 counted seconds, so 1 of 1500 is
        // left. 24 whole minutes have passed by then, hence 24 XP; the 25th award falls on the
        // same tick as the end of the session.
        QCOMPARE(controller->session()->studyRemaining(), 1);
        QCOMPARE(controller->session()->mode(), Mode::studying);
        QCOMPARE(controller->progress()->userProgress().totalXP, 24);

        fixture.tickFor(*controller, 1);
        QCOMPARE(controller->session()->mode(), Mode::breakTime);
        QCOMPARE(controller->session()->studyRemaining(), 0);
        // The break starts at its full length: the tick that completes the session does not also
        // use up a second of the break.
        QCOMPARE(controller->session()->breakRemaining(), 2700);
        QCOMPARE(controller->session()->statusMessage(), QStringLiteral("Break unlocked."));
        // The event list runs from newest to oldest. Read backwards, the last tick awarded the
        // minute, then the session, and then announced the break.
        QCOMPARE(EngineFixture::eventTexts(*controller).mid(0, 3),
                 (QStringList{"Study session completed. Break unlocked.", "+25 XP. Study session completed.",
                              "+1 XP. Focused for one minute."}));
        QCOMPARE(controller->currentSessionID(), std::nullopt);
        QCOMPARE(controller->session()->todayStudySeconds(), 1500);
        QCOMPARE(controller->session()->completedSessions(), 1);
        // The day's counts are already in the preferences here, because completing the session
        // changes the mode and a change of mode does not wait for the periodic flush.
        QCOMPARE(fixture.preferences->value("studySeconds-2026-03-14").toLongLong(), 1500);
        QCOMPARE(fixture.preferences->value("completedSessions-2026-03-14").toLongLong(), 1);

        const std::optional<UserProgress> saved = UserProgress::decode(fixture.readFile(QStringLiteral("progress.json")));
        QVERIFY(saved);
        QCOMPARE(saved->totalFocusSeconds, 1500);
        QCOMPARE(saved->totalXP, 50);
        QCOMPARE(saved->totalCompletedSessions, 1);
        QCOMPARE(saved->currentStreak, 1);
        QCOMPARE(saved->lastCompletedStudyDay, std::optional<QString>(QStringLiteral("2026-03-14")));

        // The earned break runs out into Ready with the configured countdown.
        fixture.tickFor(*controller, 2699);
        // 2699 of the 2700 break seconds are used up, so one is left and the message is still that
        // of a running break. The next tick takes the break to its end.
        QCOMPARE(controller->session()->breakRemaining(), 1);
        QCOMPARE(controller->session()->statusMessage(), QStringLiteral("Break is active. Entertainment is allowed."));
        fixture.tickFor(*controller, 1);
        QCOMPARE(controller->session()->mode(), Mode::ready);
        QCOMPARE(controller->session()->studyRemaining(), 1500);
        QCOMPARE(EngineFixture::eventTexts(*controller).first(), QStringLiteral("Break ended. Returned to Ready."));
        QCOMPARE(controller->session()->statusMessage(), QStringLiteral("Break ended. Blocking is off until you start again."));
        // The message about the ended break lasts for one tick. The following tick in Ready
        // replaces it with the standing one.
        fixture.tickFor(*controller, 1);
        QCOMPARE(controller->session()->statusMessage(), QStringLiteral("Ready. Blocking is off until you start."));
    }

    // While the view is not shown, the signals for values that change every second are held back,
    // but the values themselves go on changing. The spies are attached after startStudy(), so what
    // the first counted second announced is not in their counts.
    void secondsWaitWhileNoWindowShowsThem()
    {
        EngineFixture fixture;
        fixture.applications.bringToFront(FakeApplications::app(7, QStringLiteral("Anki")));
        auto controller = fixture.make();
        controller->startStudy();
        QSignalSpy timer(controller->session(), &SessionState::primaryTimerTextChanged);
        QSignalSpy remaining(controller->session(), &SessionState::studyRemainingChanged);
        QSignalSpy progress(controller->progress(), &ProgressState::userProgressChanged);
        QSignalSpy today(controller->session(), &SessionState::todayStudyTextChanged);
        QSignalSpy mode(controller->session(), &SessionState::modeChanged);
        QSignalSpy events(controller->events(), &RecentEventListModel::linesChanged);

        controller->setViewShown(false);
        fixture.tickFor(*controller, 1498);
        QCOMPARE(timer.size(), 0);
        QCOMPARE(remaining.size(), 0);
        QCOMPARE(progress.size(), 0);
        QCOMPARE(today.size(), 0);
        // What is read is current all the same.
        QCOMPARE(controller->session()->studyRemaining(), 1);
        QCOMPARE(controller->session()->todayStudySeconds(), 1499);
        // A change of mode is announced at once, and so are the events.
        const qsizetype eventsBefore = events.size();
        // This is the 1500th counted second, so the session ends while the view is still not
        // shown. Anything that reacts to the mode must hear of it without waiting for a window.
        fixture.tickFor(*controller, 1);
        QCOMPARE(controller->session()->mode(), Mode::breakTime);
        QCOMPARE(mode.size(), 1);
        QVERIFY(events.size() > eventsBefore);

        // Once shown, one announcement of each, and then every second again.
        controller->setViewShown(true);
        // The many changes made meanwhile collapse into one signal per value. A signal for each
        // missed second would give about 1500 here.
        QCOMPARE(timer.size(), 1);
        QCOMPARE(remaining.size(), 1);
        QCOMPARE(progress.size(), 1);
        QCOMPARE(today.size(), 1);
        fixture.tickFor(*controller, 1);
        QCOMPARE(timer.size(), 2);
        QCOMPARE(remaining.size(), 1); // the study countdown rests during the break
    }

    // A configured break of 0 minutes is raised to 60 seconds instead of ending as soon as it
    // starts. The study minute needs 59 ticks, since startStudy() counted the first second, and it
    // earns 1 XP for the minute and 25 for the session.
    void shortestBreakIsAMinute()
    {
        EngineFixture fixture;
        fixture.writeFile(QStringLiteral("config.json"), EngineFixture::configWith("\"studyMinutes\":1,\"breakMinutes\":0"));
        fixture.applications.bringToFront(FakeApplications::app(7, QStringLiteral("Anki")));
        auto controller = fixture.make();
        controller->startStudy();
        fixture.tickFor(*controller, 59);
        QCOMPARE(controller->session()->mode(), Mode::breakTime);
        QCOMPARE(controller->session()->breakRemaining(), 60);
        // The minute award of that session came first, then the session's.
        QCOMPARE(controller->progress()->userProgress().totalXP, 26);
    }

    // Each row describes one second by the config, the front application, the idle time and the
    // front tab. The row tells whether that second counts, which status it gives and whether the
    // browser is asked for its tab. The last column matters because asking a browser must not
    // happen where the answer would not be used.
    void invalidMomentsCountNothing_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("front");
        QTest::addColumn<qint64>("idle");
        QTest::addColumn<QString>("tabURL"); // "none" for an unreadable tab
        QTest::addColumn<bool>("counts");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("inspected");

        const QByteArray domains = "\"allowedStudyDomains\":[\"khanacademy.org\",\"www.wikipedia.org/wiki\"]";
        const QByteArray firefox = domains + ",\"allowedStudyApps\":[\"Firefox\",\"Google Chrome\"]";
        const QByteArray safari = domains + ",\"allowedStudyApps\":[\"Safari\"]";
        // The %1 stays in the text here and is filled in per row with the name of the active
        // application.
        const QString counting = QStringLiteral("Counting study time. Card proof: Off. Active app: %1.");

        // The limit itself still counts: 180 idle seconds are accepted and 181 pause the session.
        // The wording of the pause depends on the platform, so the expected text of the next row
        // is chosen at run time.
        QTest::newRow("idle at the limit") << EngineFixture::configWith("") << "Anki" << qint64(180) << "" << true << counting.arg("Anki") << false;
        QTest::newRow("idle past the limit") << EngineFixture::configWith("") << "Anki" << qint64(181) << "" << false
                                             << (currentDesktopPlatform() == DesktopPlatform::macOS ? "Paused: Mac is idle for 181s."
                                                                                                   : "Paused: computer is idle for 181s.")
                                             << false;
        QTest::newRow("not a study app") << EngineFixture::configWith("") << "Solitaire" << qint64(0) << "" << false
                                         << "Paused: Solitaire is not in allowed study apps." << false;
        // An entry matches anywhere inside the application's name, so "Arc" also admits "Archive
        // Utility". Short entries therefore let in more than the program they were written for.
        QTest::newRow("substring of an allowed entry") << EngineFixture::configWith("\"allowedStudyApps\":[\"Arc\"]")
                                                       << "Archive Utility" << qint64(0) << "" << true
                                                       << counting.arg("Archive Utility") << false;
        // An empty list allows nothing. It does not mean that all applications are accepted.
        QTest::newRow("empty allowed list") << EngineFixture::configWith("\"allowedStudyApps\":[]") << "Anki" << qint64(0) << "" << false
                                            << "Paused: Anki is not in allowed study apps." << false;
        // Without study domains there is nothing to compare a tab with, so the browser counts like
        // any other allowed application and its tab is not read.
        QTest::newRow("browser, no study domains") << EngineFixture::configWith("") << "Google Chrome" << qint64(0) << "" << true
                                                   << counting.arg("Google Chrome") << false;
        // Once study domains are set, a tab that cannot be read pauses the session. Counting it
        // would credit time for a page nobody could check.
        QTest::newRow("browser tab unreadable") << EngineFixture::configWith(domains) << "Google Chrome" << qint64(0) << "none" << false
                                                << "Paused: could not read active browser tab." << true;
        QTest::newRow("browser tab not allowed") << EngineFixture::configWith(domains) << "Google Chrome" << qint64(0)
                                                 << "https://www.youtube.com/watch?v=1" << false
                                                 << "Paused: www.youtube.com is not in allowed study domains." << true;
        // A file address has no host to compare, so it is not allowed, and the message shows the
        // whole address where it would otherwise show the host.
        QTest::newRow("tab without a host") << EngineFixture::configWith(safari) << "Safari" << qint64(0) << "file:///home/a/notes.pdf" << false
                                            << "Paused: file:///home/a/notes.pdf is not in allowed study domains." << true;
        QTest::newRow("allowed subdomain") << EngineFixture::configWith(domains) << "Google Chrome" << qint64(0)
                                           << "https://www.khanacademy.org/math" << true << counting.arg("Google Chrome") << true;
        QTest::newRow("allowed by an entry with a path") << EngineFixture::configWith(safari) << "Safari" << qint64(0)
                                                         << "https://en.wikipedia.org/wiki/Derivative" << true
                                                         << counting.arg("Safari") << true;
        // Firefox is on the allowed list and study domains are set, yet its tab is not asked for
        // and the second counts, although the fake holds a tab that is not a study domain.
        QTest::newRow("unsupported browser never inspected") << EngineFixture::configWith(firefox) << "Firefox" << qint64(0)
                                                             << "https://www.youtube.com/" << true << counting.arg("Firefox") << false;
    }

    // Measures a single tick as a difference from the values after startStudy(). That call may or
    // may not have counted its own second, depending on the row, so fixed totals would not work
    // for all rows.
    void invalidMomentsCountNothing()
    {
        QFETCH(QByteArray, config);
        QFETCH(QString, front);
        QFETCH(qint64, idle);
        QFETCH(QString, tabURL);
        QFETCH(bool, counts);
        QFETCH(QString, status);
        QFETCH(bool, inspected);

        EngineFixture fixture;
        fixture.writeFile(QStringLiteral("config.json"), config);
        fixture.applications.bringToFront(FakeApplications::app(7, front));
        // Both "" and "none" leave the fake without a front tab. "none" just makes the row say
        // that the missing tab is the point of it.
        if (!tabURL.isEmpty() && tabURL != u"none")
            fixture.browsers.frontTabs.insert(front, QUrl(tabURL));
        auto controller = fixture.make();
        controller->startStudy();
        // startStudy() may already have asked for the tab, so the record is cleared to leave the
        // calls of the measured tick alone. The idle time is likewise set after the start, so it
        // applies to that tick and not to the first second.
        fixture.browsers.frontTabCalls.clear();
        fixture.idle.seconds = idle;
        const UserProgress before = controller->progress()->userProgress();
        const qint64 remaining = controller->session()->studyRemaining();
        const qint64 today = controller->session()->todayStudySeconds();
        // The seconds gathered towards the next minute award must move together with the other
        // counters. If they ran on during a pause, a minute could be awarded for less than 60
        // seconds of study.
        const qint64 sinceAward = controller->focusSecondsSinceXPAward();

        fixture.tickFor(*controller, 1);
        QCOMPARE(controller->session()->statusMessage(), status);
        QCOMPARE(controller->session()->studyRemaining(), remaining - (counts ? 1 : 0));
        QCOMPARE(controller->session()->todayStudySeconds(), today + (counts ? 1 : 0));
        QCOMPARE(controller->progress()->userProgress().totalFocusSeconds, before.totalFocusSeconds + (counts ? 1 : 0));
        QCOMPARE(controller->focusSecondsSinceXPAward(), sinceAward + (counts ? 1 : 0));
        // An inspected browser is asked exactly once per tick, and one that needs no inspection is
        // not asked at all.
        QCOMPARE(fixture.browsers.frontTabCalls, inspected ? QStringList{front} : QStringList{});
    }

    // Studymoat's own window counts whatever the list says; where the desktop gives no pid, its
    // application id tells it.
    void ownWindowAlwaysCounts_data()
    {
        QTest::addColumn<qint32>("pid");
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("counts");
        // 4242 stands for the test process itself in the fixture, and a pid of 0 means that the
        // desktop gave none. When the pid is there it decides alone, so a different application id
        // beside the own pid changes nothing.
        QTest::newRow("own pid") << qint32(4242) << "" << true;
        QTest::newRow("own pid, other id") << qint32(4242) << "org.example.Other" << true;
        QTest::newRow("no pid, own id") << qint32(0) << "studymoat" << true;
        QTest::newRow("no pid, desktop file id") << qint32(0) << "studymoat.desktop" << true;
        QTest::newRow("no pid, reverse-domain id") << qint32(0) << "org.studymoat.Studymoat" << true;
        // The id is compared as a name and not searched for a part of it: "Studymoat-like"
        // contains the name but belongs to another program.
        QTest::newRow("no pid, other id") << qint32(0) << "org.example.Studymoat-like" << false;
        // The reverse case of the own pid with another id: a foreign pid is not overruled by an id
        // that looks right.
        QTest::newRow("another pid with the own id") << qint32(77) << "studymoat" << false;
    }

    void ownWindowAlwaysCounts()
    {
        QFETCH(qint32, pid);
        QFETCH(QString, id);
        QFETCH(bool, counts);
        EngineFixture fixture;
        // With an empty allowed list no name can match, so a second that counts here can come from
        // nothing but the recognition of the own window.
        fixture.writeFile(QStringLiteral("config.json"), EngineFixture::configWith("\"allowedStudyApps\":[]"));
        fixture.applications.bringToFront(
            FakeApplications::app(pid, QStringLiteral("Focus window"), id.isEmpty() ? std::nullopt : std::optional<QString>(id)));
        auto controller = fixture.make();
        controller->startStudy();
        const qint64 remaining = controller->session()->studyRemaining();
        controller->tick();
        QCOMPARE(controller->session()->studyRemaining(), remaining - (counts ? 1 : 0));
        if (!counts)
            QCOMPARE(controller->session()->statusMessage(), QStringLiteral("Paused: Focus window is not in allowed study apps."));
    }

    // Where the desktop cannot tell what is in front (GNOME Shell before it loads Studymoat's
    // extension), Studymoat's own active window is still in front and counts; any other window
    // pauses with the reason the desktop gives, not with "Unknown is not in allowed study apps".
    void unknownFrontWindow_data()
    {
        QTest::addColumn<bool>("ownWindowActive");
        QTest::addColumn<bool>("desktopSaysWhy");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("activeApp");
        QTest::addColumn<QString>("status");
        // The allowed list in this test holds just Anki, so the rows that count do so because the
        // window is Studymoat's own. The name shown is then Studymoat and not Unknown.
        const QString counting = QStringLiteral("Counting study time. Card proof: Off. Active app: Studymoat.");
        QTest::newRow("own window, extension not running") << true << true << "en" << "Studymoat" << counting;
        QTest::newRow("own window, nothing known") << true << false << "en" << "Studymoat" << counting;
        QTest::newRow("another window, extension not running")
            << false << true << "en" << "Unknown"
            << "Paused: the program in front cannot be seen yet, because Studymoat's GNOME Shell extension is not active. Log out and back in once to activate it.";
        QTest::newRow("another window, in Russian")
            << false << true << "ru" << "Неизвестно"
            << "Пауза: программу на переднем плане пока не видно, потому что расширение Studymoat для GNOME Shell не активно. Один раз выйди из сеанса и войди снова, чтобы его включить.";
        QTest::newRow("another window, nothing known") << false << false << "en" << "Unknown" << "Paused: Unknown is not in allowed study apps.";
    }

    void unknownFrontWindow()
    {
        QFETCH(bool, ownWindowActive);
        QFETCH(bool, desktopSaysWhy);
        QFETCH(QString, language);
        QFETCH(QString, activeApp);
        QFETCH(QString, status);
        EngineFixture fixture;
        // The language is stored before make(), so the controller starts with it and the message
        // of the first tick is already in that language.
        fixture.preferences->setValue(QStringLiteral("language"), language);
        fixture.writeFile(QStringLiteral("config.json"), EngineFixture::configWith("\"allowedStudyApps\":[\"Anki\"]"));
        // No front application at all is how the fake says that the desktop cannot tell what is in
        // front. This is different from an application that has no name.
        fixture.applications.front.reset();
        if (desktopSaysWhy) {
            fixture.applications.pausedReasonEnglish = L10n::t(u"paused_gnome_extension_inactive", AppLanguage::english);
            fixture.applications.pausedReasonRussian = L10n::t(u"paused_gnome_extension_inactive", AppLanguage::russian);
        }
        auto controller = fixture.make();
        // The view must be marked active before startStudy(), because that call already judges a
        // second. Marked later, the first second would be judged as belonging to an unknown
        // window.
        controller->setViewActive(ownWindowActive);
        controller->startStudy();
        const qint64 remaining = controller->session()->studyRemaining();
        fixture.tickFor(*controller, 1);
        QCOMPARE(controller->session()->activeAppName(), activeApp);
        QCOMPARE(controller->session()->statusMessage(), status);
        QCOMPARE(controller->session()->studyRemaining(), remaining - (ownWindowActive ? 1 : 0));
        // A window the desktop does name is taken as it names it, whatever Qt thinks.
        fixture.applications.bringToFront(FakeApplications::app(7, QStringLiteral("Solitaire")));
        // The view is still marked active in the rows that counted before, but the desktop now
        // names Solitaire. The countdown therefore stays where the first tick left it.
        fixture.tickFor(*controller, 1);
        QCOMPARE(controller->session()->activeAppName(), QStringLiteral("Solitaire"));
        QCOMPARE(controller->session()->studyRemaining(), remaining - (ownWindowActive ? 1 : 0));
    }

    void reasonsInRussian_data()
    {
        QTest::addColumn<QString>("front");
        QTest::addColumn<qint64>("idle");
        QTest::addColumn<bool>("blocked");
        QTest::addColumn<QString>("status");
        QTest::newRow("idle") << "Anki" << qint64(200) << false
                              << (currentDesktopPlatform() == DesktopPlatform::macOS ? "Пауза: Mac бездействует 200 сек."
                                                                                    : "Пауза: компьютер простаивает 200 с.");
        // Steam is added to the running list before Discord, yet the message names Discord first,
        // because the blocked names are sorted before they are joined.
        QTest::newRow("blocked") << "Anki" << qint64(0) << true << "Пауза: запущено блокируемое приложение: Discord, Steam.";
        QTest::newRow("front app") << "Solitaire" << qint64(0) << false << "Пауза: Solitaire не входит в учебные приложения.";
        QTest::newRow("counting") << "Anki" << qint64(0) << false << "Считаю учебное время. Пруф: Выкл. Активное приложение: Anki.";
    }

    void reasonsInRussian()
    {
        QFETCH(QString, front);
        QFETCH(qint64, idle);
        QFETCH(bool, blocked);
        QFETCH(QString, status);
        EngineFixture fixture;
        fixture.preferences->setValue(QStringLiteral("language"), QStringLiteral("ru"));
        fixture.applications.bringToFront(FakeApplications::app(7, front));
        if (blocked) {
            fixture.applications.running.append(FakeApplications::app(30, QStringLiteral("Steam")));
            fixture.applications.running.append(FakeApplications::app(31, QStringLiteral("Discord")));
        }
        // Unlike in the rows for invalid moments, the idle time is set before startStudy(). The
        // status is checked without a further tick, so the tick inside startStudy() has to see it.
        fixture.idle.seconds = idle;
        auto controller = fixture.make();
        controller->startStudy();
        QCOMPARE(controller->session()->statusMessage(), status);
    }

    // Follows one blocked process through its whole life. The quit request goes out at second 0,
    // the first forced close comes at second 6 and the next at second 12. A forced close restarts
    // the five-second wait, and the quit request is not repeated while the process stays.
    void blockedAppIsAskedToQuitThenForceClosedEveryFiveSeconds()
    {
        EngineFixture fixture;
        fixture.applications.bringToFront(FakeApplications::app(7, QStringLiteral("Anki")));
        fixture.applications.running.append(FakeApplications::app(50, QStringLiteral("Steam Helper"), QStringLiteral("com.valvesoftware.steam")));
        auto controller = fixture.make();
        controller->startStudy();
        // The tick that finds it sends the quit request and still counts the moment as blocked.
        QCOMPARE(fixture.applications.terminated, QList<qint32>{50});
        QCOMPARE(controller->session()->blockedRunningAppNames(), QStringList{"Steam Helper"});
        QCOMPARE(controller->session()->statusMessage(), QStringLiteral("Paused: blocked app is running: Steam Helper."));
        // The first second did not count, although Anki is in front and allowed: a running blocked
        // application pauses the session whatever the user is working in.
        QCOMPARE(controller->session()->studyRemaining(), 1500);
        QCOMPARE(EngineFixture::eventTexts(*controller).first(), QStringLiteral("Closed Steam Helper."));

        fixture.tickFor(*controller, 5); // exactly five seconds: still within the grace period
        QVERIFY(fixture.applications.forced.isEmpty());
        fixture.tickFor(*controller, 1);
        QCOMPARE(fixture.applications.forced, QList<qint32>{50});
        QCOMPARE(EngineFixture::eventTexts(*controller).first(), QStringLiteral("Force closed Steam Helper."));
        // The wait is now measured from the forced close at second 6. At second 11 exactly five
        // seconds have passed and nothing happens; second 12 is past the limit.
        fixture.tickFor(*controller, 5);
        QCOMPARE(fixture.applications.forced.size(), 1);
        fixture.tickFor(*controller, 1);
        QCOMPARE(fixture.applications.forced.size(), 2);
        QCOMPARE(fixture.applications.terminated.size(), 1);

        // Once it is gone its entry is dropped; the same pid seen again gets a fresh quit request.
        fixture.applications.running.removeLast();
        // This tick has to run without the process in the list, since it is a scan that drops the
        // entry. If the process were put back before it, the same pid would go on with its old
        // wait.
        fixture.tickFor(*controller, 1);
        QVERIFY(controller->session()->blockedRunningAppNames().isEmpty());
        fixture.applications.running.append(FakeApplications::app(50, QStringLiteral("Steam")));
        // The pid is the same as before, but the process counts as newly found. It gets a second
        // quit request, and the number of forced closes stays at two.
        fixture.tickFor(*controller, 1);
        QCOMPARE(fixture.applications.terminated, (QList<qint32>{50, 50}));
        QCOMPARE(fixture.applications.forced.size(), 2);
    }

    void graceIsMeasuredOnTheMonotonicClock_data()
    {
        QTest::addColumn<qint64>("wallJump");
        QTest::newRow("clock set back an hour") << qint64(-3600);
        QTest::newRow("clock set forward an hour") << qint64(3600);
    }

    // The wall clock jumps right after the quit request. Measured by that clock, an hour back
    // would delay the forced close by more than an hour, and an hour forward would bring it on the
    // next tick. The expected times are the usual ones: nothing at 5 seconds, forced at 6.
    void graceIsMeasuredOnTheMonotonicClock()
    {
        QFETCH(qint64, wallJump);
        EngineFixture fixture;
        fixture.applications.running.append(FakeApplications::app(50, QStringLiteral("Discord")));
        auto controller = fixture.make();
        controller->lockNow();
        QCOMPARE(fixture.applications.terminated, QList<qint32>{50});
        fixture.clock.setWallClock(fixture.clock.now().addSecs(wallJump));
        fixture.tickFor(*controller, 5);
        QVERIFY(fixture.applications.forced.isEmpty());
        fixture.tickFor(*controller, 1);
        QCOMPARE(fixture.applications.forced, QList<qint32>{50});
    }

    // Neither Ready nor a manual break looks for blocked applications, so Steam is not listed and
    // not asked to quit in either of them.
    void blockedAppsAreLeftAloneOutsideBlocking()
    {
        EngineFixture fixture;
        fixture.applications.running.append(FakeApplications::app(50, QStringLiteral("Steam")));
        auto controller = fixture.make();
        fixture.tickFor(*controller, 3);
        controller->unlockManualBreak(15);
        fixture.tickFor(*controller, 3);
        QVERIFY(controller->session()->blockedRunningAppNames().isEmpty());
        QVERIFY(fixture.applications.terminated.isEmpty());
        QCOMPARE(controller->session()->blockedRunningAppNames(), QStringList());
    }

    // The entry made at the first quit request outlives stopGuard(). After ten more seconds its
    // five-second wait is long over, so the first scan of the new lock goes straight to the forced
    // close and sends no second quit request.
    void stoppedAndRestartedBlockingForceClosesAtOnce()
    {
        EngineFixture fixture;
        fixture.applications.running.append(FakeApplications::app(50, QStringLiteral("Telegram")));
        auto controller = fixture.make();
        controller->lockNow();
        QCOMPARE(fixture.applications.terminated, QList<qint32>{50});
        controller->stopGuard();
        fixture.tickFor(*controller, 10); // nothing prunes the entry while blocking is off
        controller->lockNow();
        QCOMPARE(fixture.applications.terminated.size(), 1);
        QCOMPARE(fixture.applications.forced, QList<qint32>{50});
        // Newest first, so the lock was logged before the scan that closed Telegram.
        QCOMPARE(EngineFixture::eventTexts(*controller).mid(0, 2),
                 (QStringList{"Force closed Telegram.", "Locked manually."}));
    }

    void whatTheBlockListMatches_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("name");     // empty: no name
        QTest::addColumn<QString>("bundle");   // empty: none
        QTest::addColumn<QString>("path");     // empty: none
        QTest::addColumn<qint32>("pid");
        QTest::addColumn<QStringList>("names");

        // The entry is trimmed and compared without regard to case, and it may match in the name,
        // the bundle identifier or the path. A match in one of the three is enough.
        const QByteArray steam = EngineFixture::configWith("\"blockedApps\":[\"  Steam \"]");
        QTest::newRow("padded entry, longer name") << steam << "Steam Helper" << "" << "" << 50 << QStringList{"Steam Helper"};
        QTest::newRow("bundle in any case") << steam << "Launcher" << "com.ValveSoftware.STEAM" << "" << 50 << QStringList{"Launcher"};
        QTest::newRow("path only") << steam << "Launcher" << "" << "/opt/Steam/bin/launcher" << 50 << QStringList{"Launcher"};
        // When the application has no name its bundle identifier is what the user sees in the list
        // of blocked applications.
        QTest::newRow("no name: bundle names it") << steam << "" << "com.valve.steam" << "" << 50 << QStringList{"com.valve.steam"};
        QTest::newRow("no match") << steam << "Anki" << "net.ankiweb" << "/usr/bin/anki" << 50 << QStringList{};
        // The entry consists of a space, a newline, a tab and a space. Trimmed it is empty, and an
        // empty text is contained in any name, so it has to be dropped or it would block every
        // program.
        QTest::newRow("blank entry matches nothing") << EngineFixture::configWith("\"blockedApps\":[\" \\n\\t \"]") << "Anki" << "" << "" << 50
                                                     << QStringList{};
        QTest::newRow("empty list blocks nothing") << EngineFixture::configWith("\"blockedApps\":[]") << "Steam" << "" << "" << 50 << QStringList{};
        QTest::newRow("on both lists: blocked") << EngineFixture::configWith("\"blockedApps\":[\"Notes\"]") << "Notes" << "" << "" << 50
                                                << QStringList{"Notes"};
        // The own process is left out even when its name matches, otherwise an entry could make
        // Studymoat ask itself to quit.
        QTest::newRow("own process never") << steam << "Steam" << "" << "" << 4242 << QStringList{};
    }

    void whatTheBlockListMatches()
    {
        QFETCH(QByteArray, config);
        QFETCH(QString, name);
        QFETCH(QString, bundle);
        QFETCH(QString, path);
        QFETCH(qint32, pid);
        QFETCH(QStringList, names);

        EngineFixture fixture;
        fixture.writeFile(QStringLiteral("config.json"), config);
        // The application is filled in by hand so that a field the row leaves empty stays unset.
        // An unset name is what makes the bundle identifier step in.
        RunningApplication application;
        application.processIdentifier = pid;
        if (!name.isEmpty())
            application.localizedName = name;
        if (!bundle.isEmpty())
            application.bundleIdentifier = bundle;
        if (!path.isEmpty())
            application.bundlePath = path;
        fixture.applications.running.append(application);
        auto controller = fixture.make();
        controller->lockNow();
        QCOMPARE(controller->session()->blockedRunningAppNames(), names);
        // One scan sends one quit request for each name it lists, so what the user is shown and
        // what is acted on cannot drift apart.
        QCOMPARE(fixture.applications.terminated.size(), names.size());
    }

    // Capitals sort before small letters, as G is 71 and g is 103, and two processes with the same
    // name stay two entries. The pids are derived from the length of the list so that the four
    // differ.
    void blockedNamesAreSortedByCodePoint()
    {
        EngineFixture fixture;
        fixture.writeFile(QStringLiteral("config.json"), EngineFixture::configWith("\"blockedApps\":[\"game\"]"));
        for (const QString &name : QStringList{"game b", "Game A", "game a", "Game A"})
            fixture.applications.running.append(FakeApplications::app(fixture.applications.running.size() + 60, name));
        auto controller = fixture.make();
        controller->lockNow();
        QCOMPARE(controller->session()->blockedRunningAppNames(), (QStringList{"Game A", "Game A", "game a", "game b"}));
    }

    // What the block list matched is kept from tick to tick: each change that can alter a verdict
    // is seen on the next tick, whether the list handed over is a new one or the very same.
    void verdictsFollowWhatChanges_data()
    {
        // The text is a small command: its first word selects the change and the rest is its
        // argument.
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("sameList"); // the running list is not touched: the one shared list again
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("exec: the pid runs a blocked program") << "rename Steam" << false << QStringList{} << QStringList{"Steam"};
        QTest::newRow("exec: the pid runs an allowed program") << "rename Anki" << false << QStringList{"Telegram"} << QStringList{};
        QTest::newRow("pid reused by a blocked process") << "reuse Discord" << false << QStringList{} << QStringList{"Discord"};
        QTest::newRow("path changed only") << "path /opt/steam/launcher" << false << QStringList{} << QStringList{"Launcher"};
        // Saving "anki" replaces the whole block list. Telegram is released and Anki becomes
        // blocked, although the running list has not changed at all.
        QTest::newRow("entries edited, same list") << "block anki" << true << QStringList{"Telegram"} << QStringList{"Anki"};
        // A process without any name is shown under the word for unknown in the current language.
        // The entry "unknown" matches that word in English but not the Russian one, so a switch of
        // language alone alters the verdict.
        QTest::newRow("language switched, same list") << "russian" << true << QStringList{"Unknown"} << QStringList{};
        QTest::newRow("process gone") << "remove" << false << QStringList{"Telegram"} << QStringList{};
    }

    void verdictsFollowWhatChanges()
    {
        QFETCH(QString, change);
        QFETCH(bool, sameList);
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);

        EngineFixture fixture;
        fixture.writeFile(QStringLiteral("config.json"),
                          EngineFixture::configWith("\"blockedApps\":[\"steam\",\"discord\",\"telegram\",\"unknown\"]"));
        QList<RunningApplication> &running = fixture.applications.running;
        running.append(FakeApplications::app(40, QStringLiteral("Anki")));
        running.append(FakeApplications::app(50, before.contains(u"Telegram") ? QStringLiteral("Telegram") : QStringLiteral("Launcher")));
        // The start time tells two processes with the same pid apart. The row for the reused pid
        // puts in 1900 in place of 900.
        running.last().startTime = 900;
        RunningApplication nameless;
        nameless.processIdentifier = 60;
        if (before.contains(u"Unknown"))
            running.append(nameless);
        auto controller = fixture.make();
        controller->lockNow();
        fixture.tickFor(*controller, 2); // verdicts made, and reused once
        QCOMPARE(controller->session()->blockedRunningAppNames(), before);

        // QList shares its data until one copy is written to. This copy keeps the old data alive,
        // so a change to the running list has to detach it, while rows that change something else
        // leave both on the same data.
        const QList<RunningApplication> handedOver = running;
        // Takes everything after the first space, so "path /opt/steam/launcher" gives
        // "/opt/steam/launcher" and a single word gives an empty text.
        const QString argument = change.section(u' ', 1);
        if (change.startsWith(u"rename")) {
            running[1].localizedName = argument;
        } else if (change.startsWith(u"reuse")) {
            running[1] = FakeApplications::app(50, argument);
            running[1].startTime = 1900;
        } else if (change.startsWith(u"path")) {
            running[1].bundlePath = argument;
        } else if (change.startsWith(u"block")) {
            // The edit goes through the settings object as a user's would: first the text, then
            // the save.
            controller->settings()->setBlockedAppsText(argument);
            controller->settings()->saveSettings();
        } else if (change == u"russian") {
            controller->settings()->setLanguage(AppLanguage::russian);
        } else if (change == u"remove") {
            running.removeAt(1);
        }
        // Checks the row itself before the verdict is looked at. If a supposedly untouched list
        // had been detached, the row would no longer cover the case of being handed the very same
        // one.
        QCOMPARE(running.isSharedWith(handedOver), sameList);
        fixture.tickFor(*controller, 1);
        QCOMPARE(controller->session()->blockedRunningAppNames(), after);
        // The further tick has nothing new to see, so it shows that the new verdict was kept and
        // the old one does not come back.
        fixture.tickFor(*controller, 1);
        QCOMPARE(controller->session()->blockedRunningAppNames(), after);
    }

    // Every counted second replaces the progress file; the day's count in the preferences file
    // and the sync of the activity history follow within 30 s, or at once when the mode or the
    // access changes or the guard ends.
    void countedTimeReachesTheDiskWithinThirtySeconds_data()
    {
        QTest::addColumn<QString>("event");
        QTest::newRow("nothing: the thirty seconds run out") << "";
        QTest::newRow("stop") << "stop";
        QTest::newRow("lock") << "lock";
        QTest::newRow("guest access") << "guest";
        QTest::newRow("quit") << "quit";
    }

    void countedTimeReachesTheDiskWithinThirtySeconds()
    {
        QFETCH(QString, event);
        // The fixture's clock stands on this day, so this is the key under which the counted
        // seconds are stored.
        const QString key = QStringLiteral("studySeconds-2026-03-14");
        EngineFixture fixture;
        fixture.applications.bringToFront(FakeApplications::app(7, QStringLiteral("Anki")));
        auto controller = fixture.make();
        SessionTokenStore tokens(*fixture.preferences);
        BackendClient backend(*fixture.preferences, tokens);
        controller->startStudy(); // counts its first second
        const ActivityHistoryModel &history = *controller->activityHistory();
        // The loop starts at 2 because startStudy() counted second 1. The progress file is read
        // after each tick, so one skipped or late write fails at the second where it happened.
        for (int second = 2; second <= 10; ++second) {
            fixture.tickFor(*controller, 1);
            QCOMPARE(storedFocusSeconds(fixture), second);
        }
        QCOMPARE(storedPreference(fixture, key), -1);
        // The line is in the log file already, but the history still needs its sync. Writing a
        // line and syncing it are two steps, and the second one waits for the flush.
        QVERIFY(fixture.readFile(QStringLiteral("activity-history.log")).endsWith("\tStudy session started.\n"));
        QVERIFY(history.needsSync());

        if (event.isEmpty()) {
            // 30 seconds are counted by now, but the first was counted at time 0 and the clock
            // stands at 29. One more tick reaches 30 seconds after that first one and stores 31.
            fixture.tickFor(*controller, 20);
            QCOMPARE(storedPreference(fixture, key), -1);
            QVERIFY(history.needsSync());
            fixture.tickFor(*controller, 1); // thirty seconds after the first unsaved one
            QCOMPARE(storedPreference(fixture, key), 31);
            QCOMPARE(storedFocusSeconds(fixture), 31);
            QVERIFY(!history.needsSync());
            // The next window opens with the next counted second.
            fixture.tickFor(*controller, 30);
            // The second window opens with the 32nd counted second at time 31. At time 60 it is 29
            // seconds old and the file still says 31; at time 61 it is due and stores 62.
            QCOMPARE(storedPreference(fixture, key), 31);
            fixture.tickFor(*controller, 1);
            QCOMPARE(storedPreference(fixture, key), 62);
            return;
        }
        // Ten seconds are counted and none is in the preferences file. Whichever branch runs has
        // to bring them there itself, as no further tick follows. The last branch destroys the
        // controller, so quitting must flush as well.
        if (event == u"stop")
            controller->stopGuard();
        else if (event == u"lock")
            controller->lockNow();
        else if (event == u"guest")
            AccountFlows(*controller, backend, tokens, {}).setAccessMode(AccountFlows::AccessMode::guest);
        else
            controller.reset();
        QCOMPARE(storedPreference(fixture, key), 10);
        QCOMPARE(storedFocusSeconds(fixture), 10);
        // The history belongs to the controller, which is already gone in the quit row, so the
        // reference may be read here for the other rows but not for that one.
        if (event == u"guest")
            QVERIFY(!history.needsSync()); // stopping and locking log a line after their flush
    }

    // During a commitment signing out and switching to Guest wait for its end; Guest from the
    // sign-in screen is still the way in.
    void aCommitmentKeepsTheAccount()
    {
        EngineFixture fixture;
        auto controller = fixture.make();
        SessionTokenStore tokens(*fixture.preferences);
        BackendClient backend(*fixture.preferences, tokens);
        AccountFlows account(*controller, backend, tokens, {});
        // The account mode is set directly, which puts the test past the sign-in without any
        // exchange with a server. The commitment comes after it, so that there is an account to
        // keep.
        account.setAccessMode(AccountFlows::AccessMode::account);
        controller->commitment()->commit(30);
        // The refusal leaves the mode as it was, tells the user until when it holds, and logs an
        // event. Switching to Guest below is refused in the same way and is the newer of the two
        // events.
        account.signOut();
        QCOMPARE(account.accessMode(), AccountFlows::AccessMode::account);
        QVERIFY2(account.statusText().startsWith(QStringLiteral("Not until 10:00")), qPrintable(account.statusText()));
        account.continueAsGuest();
        QCOMPARE(account.accessMode(), AccountFlows::AccessMode::account);
        QCOMPARE(EngineFixture::eventTexts(*controller).mid(0, 2),
                 (QStringList{"Switching to Guest refused: committed until 10:00.", "Sign out refused: committed until 10:00."}));

        // The commitment is still running. With no access mode chosen there is no account to keep,
        // so the same call that was refused above now succeeds.
        account.setAccessMode(AccountFlows::AccessMode::none);
        account.continueAsGuest();
        QCOMPARE(account.accessMode(), AccountFlows::AccessMode::guest);
    }

    // Starts with stored counts for both days, 600 and 100, to show that the old day is added to
    // and the new day is picked up rather than started from zero.
    void daysRollOverAtLocalMidnight()
    {
        EngineFixture fixture;
        fixture.clock.setWallClock(QDateTime(QDate(2026, 3, 14), QTime(23, 59, 57)));
        fixture.preferences->setValue(QStringLiteral("studySeconds-2026-03-14"), 600);
        fixture.preferences->setValue(QStringLiteral("studySeconds-2026-03-15"), 100);
        fixture.applications.bringToFront(FakeApplications::app(7, QStringLiteral("Anki")));
        auto controller = fixture.make();
        QCOMPARE(controller->session()->todayStudySeconds(), 600);
        controller->startStudy(); // 23:59:57
        fixture.tickFor(*controller, 2); // 23:59:59
        // 600 stored seconds, one from startStudy() and two from the ticks make 603.
        QCOMPARE(controller->session()->todayStudySeconds(), 603);
        fixture.tickFor(*controller, 3); // 00:00:02
        QCOMPARE(controller->currentDayKey(), QStringLiteral("2026-03-15"));
        // The ticks at 00:00:00, 00:00:01 and 00:00:02 belong to the new day, so 100 becomes 103.
        // A second is credited to the day on which its tick falls.
        QCOMPARE(controller->session()->todayStudySeconds(), 103);
        // The day that ended is stored at once; the new one with the next flush.
        QCOMPARE(fixture.preferences->value("studySeconds-2026-03-14").toLongLong(), 603);
        QCOMPARE(fixture.preferences->value("studySeconds-2026-03-15").toLongLong(), 100);
        controller->stopGuard();
        QCOMPARE(fixture.preferences->value("studySeconds-2026-03-15").toLongLong(), 103);
        // The total knows no days: three seconds before midnight and three after it make 6. The
        // counts put into the preferences at the start are not part of it.
        QCOMPARE(controller->progress()->userProgress().totalFocusSeconds, 6);
    }

    // A browser the inspector cannot reach pauses study with a reason that says how to connect it,
    // and the running browsers are listed by whether they are reached.
    void browserWithoutBridgePausesAndIsListed()
    {
        EngineFixture fixture;
        fixture.writeFile(QStringLiteral("config.json"),
                          EngineFixture::configWith("\"allowedStudyDomains\":[\"khanacademy.org\"],"
                                                    "\"allowedStudyApps\":[\"Chromium\",\"Safari\"]"));
        // An unconnected browser is a case of its own, different from a tab that cannot be read,
        // and has its own message telling the user what to turn on.
        fixture.browsers.unconnected.insert(QStringLiteral("Chromium"));
        fixture.browsers.frontTabs.insert(QStringLiteral("Safari"), QUrl(QStringLiteral("https://www.khanacademy.org/")));
        fixture.applications.running.append(FakeApplications::app(31, QStringLiteral("Safari")));
        fixture.applications.bringToFront(FakeApplications::app(30, QStringLiteral("Chromium")));
        auto controller = fixture.make();
        QSignalSpy connections(controller->browsers(), &BrowsersState::browserConnectionsChanged);
        controller->startStudy();
        const qint64 remaining = controller->session()->studyRemaining();
        fixture.tickFor(*controller, 1);
        QCOMPARE(controller->session()->statusMessage(),
                 QStringLiteral("Paused: Chromium is not connected to Studymoat, so its tab cannot be checked. "
                                "Turn on the Studymoat extension in this browser."));
        QCOMPARE(controller->session()->studyRemaining(), remaining);
        // The missing connection is noticed before a tab is asked for, so not even a failing
        // request is made.
        QVERIFY(fixture.browsers.frontTabCalls.isEmpty());
        QCOMPARE(controller->browsers()->connectedBrowserNames(), QStringList{"Safari"});
        QCOMPARE(controller->browsers()->unconnectedBrowserNames(), QStringList{"Chromium"});
        QCOMPARE(controller->browsers()->browserConnectionText(),
                 QStringLiteral("Connected browsers: Safari. Not connected: Chromium. Turn on the Studymoat extension "
                                "there so its tabs are checked."));
        // The baseline is taken after the lists were first filled. The signal must follow a change
        // in the lists and not the ticks, or whatever shows them would be refreshed every second.
        const qsizetype announced = connections.size();
        QVERIFY(announced > 0);
        fixture.tickFor(*controller, 3); // nothing changed: nothing announced
        QCOMPARE(connections.size(), announced);

        // Once connected, the same browser's tab is read and the second counts.
        fixture.browsers.unconnected.clear();
        // Both changes are needed for the second to count: the connection lets the tab be read,
        // and the tab has to be on the study domain.
        fixture.browsers.frontTabs.insert(QStringLiteral("Chromium"), QUrl(QStringLiteral("https://khanacademy.org/math")));
        fixture.tickFor(*controller, 1);
        QCOMPARE(controller->session()->studyRemaining(), remaining - 1);
        // The names are not put in alphabetical order here: Safari stays first and the newly
        // connected Chromium follows it.
        QCOMPARE(controller->browsers()->connectedBrowserNames(), (QStringList{"Safari", "Chromium"}));
        QVERIFY(controller->browsers()->unconnectedBrowserNames().isEmpty());

        controller->settings()->setLanguage(AppLanguage::russian);
        QCOMPARE(controller->browsers()->browserConnectionText(), QStringLiteral("Подключённые браузеры: Safari, Chromium."));
        // The running list and the front application are separate in the fake, so both are emptied
        // to leave no browser. The expected text is in Russian because the language was switched
        // just above.
        fixture.applications.running.clear();
        fixture.applications.front.reset();
        fixture.tickFor(*controller, 1);
        QCOMPARE(controller->browsers()->browserConnectionText(), QStringLiteral("Браузер не запущен."));
    }

    // Ticks are counted towards the sweep in the modes that block, and stopping pauses that count.
    // lockNow() and startStudy() add their own tick, so a sweep can fall on the very call that
    // changes the mode.
    void browserSweepRunsOnEveryFifthBlockingTick()
    {
        EngineFixture fixture;
        // The three Chrome entries, one of them in small letters, lead to one request for its
        // tabs. Firefox is running too but is not asked.
        fixture.applications.running.append(FakeApplications::app(20, QStringLiteral("Google Chrome")));
        fixture.applications.running.append(FakeApplications::app(21, QStringLiteral("Google Chrome")));
        fixture.applications.running.append(FakeApplications::app(22, QStringLiteral("google chrome")));
        fixture.applications.running.append(FakeApplications::app(23, QStringLiteral("Firefox")));
        auto controller = fixture.make();
        fixture.tickFor(*controller, 7); // ready: not counted
        QCOMPARE(controller->browsers()->browserTick(), 0);
        controller->lockNow(); // 1
        fixture.tickFor(*controller, 3); // 4
        QVERIFY(fixture.browsers.allTabsCalls.isEmpty());
        fixture.tickFor(*controller, 1); // 5: sweep
        QCOMPARE(fixture.browsers.allTabsCalls, QStringList{"Google Chrome"});
        controller->stopGuard();
        fixture.tickFor(*controller, 10);
        controller->lockNow(); // 1 again: the count goes on from where it stood
        fixture.tickFor(*controller, 3);
        // The sweep left the counter at zero, and the ten ticks after stopGuard() did not add to
        // it. One from lockNow() and three ticks make 4, and the tick inside startStudy() is the
        // fifth, which brings the second sweep.
        QCOMPARE(controller->browsers()->browserTick(), 4);
        controller->startStudy();
        QCOMPARE(fixture.browsers.allTabsCalls.size(), 2);
        // Both sweeps found no tabs in the fake, so nothing was closed, and a sweep without a
        // result logs no event.
        QVERIFY(fixture.browsers.closed.isEmpty());
        QVERIFY(EngineFixture::eventTexts(*controller).filter(QStringLiteral("browser tab")).isEmpty());
    }

    void sweepClosesBlockedTabsAndNamesTheDomains_data()
    {
        QTest::addColumn<QStringList>("urls");
        QTest::addColumn<QString>("event"); // empty: no event
        QTest::addColumn<int>("closed");

        QTest::newRow("one tab") << QStringList{"https://www.youtube.com/watch?v=1", "https://en.wikipedia.org/"}
                                 << "Closed 1 blocked browser tab: youtube.com." << 1;
        QTest::newRow("two spellings of one domain")
            << QStringList{"https://www.reddit.com/r/a", "https://old.reddit.com/", "https://reddit.com/"}
            << "Closed 3 blocked browser tabs: reddit.com, old.reddit.com." << 3;
        QTest::newRow("www twice and the bare host")
            << QStringList{"https://www.vimeo.com/1", "https://www.vimeo.com/2", "https://vimeo.com/3"}
            << "Closed 3 blocked browser tabs: vimeo.com." << 3;
        // The event names at most four domains, but its number still covers all six tabs, so the
        // two can differ.
        QTest::newRow("six domains, four named")
            << QStringList{"https://vk.com/", "https://ok.ru/", "https://x.com/", "https://twitch.tv/", "https://kick.com/",
                           "https://9gag.com/"}
            << "Closed 6 blocked browser tabs: vk.com, ok.ru, x.com, twitch.tv." << 6;
        // A blocked domain matches as a whole or after a dot, which notyoutube.com does not
        // satisfy. In the file address the name is part of the path, and there is no host to
        // match.
        QTest::newRow("glued host is not a subdomain") << QStringList{"https://notyoutube.com/", "file:///tmp/youtube.com"} << ""
                                                       << 0;
    }

    void sweepClosesBlockedTabsAndNamesTheDomains()
    {
        QFETCH(QStringList, urls);
        QFETCH(QString, event);
        QFETCH(int, closed);

        EngineFixture fixture;
        fixture.applications.running.append(FakeApplications::app(20, QStringLiteral("Brave Browser")));
        QList<BrowserTab> tabs;
        // Spreads the tabs over windows of three: tabs 0 to 2 become 1 to 3 of window 1, and tabs
        // 3 to 5 become 1 to 3 of window 2. The row with six domains thus closes tabs in two
        // windows.
        for (int i = 0; i < urls.size(); ++i)
            tabs.append(tab(QStringLiteral("Brave Browser"), 1 + i / 3, 1 + i % 3, urls.at(i)));
        fixture.browsers.tabs.insert(QStringLiteral("Brave Browser"), tabs);
        auto controller = fixture.make();
        controller->lockNow();
        // lockNow() was the first blocking tick, so four more make five and the sweep has just
        // run.
        fixture.tickFor(*controller, 4);
        if (closed == 0) {
            QVERIFY(fixture.browsers.closed.isEmpty());
            QCOMPARE(EngineFixture::eventTexts(*controller).first(), QStringLiteral("Locked manually."));
            return;
        }
        // All blocked tabs of one browser go into a single close request, which the fake records
        // as a pair of the tabs and the browser's name.
        QCOMPARE(fixture.browsers.closed.size(), 1);
        QCOMPARE(fixture.browsers.closed.first().second, QStringLiteral("Brave Browser"));
        QCOMPARE(fixture.browsers.closed.first().first.size(), closed);
        QCOMPARE(EngineFixture::eventTexts(*controller).first(), event);
    }

    void normalizeDomain_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("domain");
        QTest::newRow("capitals") << "YouTube.COM" << "youtube.com";
        QTest::newRow("spaces") << "  youtube.com \t" << "youtube.com";
        QTest::newRow("www") << "www.youtube.com" << "youtube.com";
        QTest::newRow("www twice") << "www.www.youtube.com" << "youtube.com";
        QTest::newRow("full address") << "https://www.youtube.com/watch?v=1" << "youtube.com";
        QTest::newRow("host and path") << "youtube.com/shorts/x" << "youtube.com";
        QTest::newRow("www, host and path") << "www.youtube.com/feed" << "youtube.com";
        QTest::newRow("only spaces") << "   " << "";
        QTest::newRow("only www") << "www." << "";
        QTest::newRow("slash and a path") << "/watch" << "";
        QTest::newRow("subdomain kept") << "m.youtube.com" << "m.youtube.com";
        QTest::newRow("trailing dot") << "youtube.com." << "youtube.com";
        QTest::newRow("trailing dot of an address") << "https://www.youtube.com./watch" << "youtube.com";
        QTest::newRow("Unicode name") << QStringLiteral(u"Пример.РФ") << "xn--e1afmkfd.xn--p1ai";
        QTest::newRow("punycode name") << "XN--E1AFMKFD.xn--p1ai" << "xn--e1afmkfd.xn--p1ai";
        QTest::newRow("Unicode address") << QStringLiteral(u"https://bücher.example/x") << "xn--bcher-kva.example";
    }

    void normalizeDomain()
    {
        QFETCH(QString, entry);
        QFETCH(QString, domain);
        // The namespace has to be written out: inside this class the plain name is the test slot,
        // which takes no arguments.
        QCOMPARE(studymoat::normalizeDomain(entry), domain);
    }

    // A host matches when it equals a domain or ends with a dot and the domain. That lets in
    // music.youtube.com, but neither notyoutube.com, which lacks the dot, nor
    // youtube.com.evil.org, where the domain is not at the end.
    void hostMatching()
    {
        const QStringList domains = normalizedDomains({"youtube.com", "  ", "www.", "/x"});
        QCOMPARE(domains, QStringList{"youtube.com"});
        QVERIFY(hostMatches(QStringLiteral("youtube.com"), domains));
        QVERIFY(hostMatches(QStringLiteral("www.youtube.com"), domains));
        QVERIFY(hostMatches(QStringLiteral("music.youtube.com"), domains));
        QVERIFY(!hostMatches(QStringLiteral("notyoutube.com"), domains));
        QVERIFY(!hostMatches(QStringLiteral("youtube.com.evil.org"), domains));
        QVERIFY(!hostMatches(QStringLiteral("anything.org"), normalizedDomains({"", " "})));
    }

    // A tab's host and an entry written in the other form, or with the trailing dot of a fully
    // qualified name, are the same site.
    void hostMatchingAcrossSpellings_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("matches");
        QTest::newRow("trailing dot on the host") << "youtube.com" << "youtube.com." << true;
        QTest::newRow("trailing dot on a subdomain") << "youtube.com" << "m.youtube.com." << true;
        QTest::newRow("trailing dot on the entry") << "youtube.com." << "www.youtube.com" << true;
        QTest::newRow("punycode entry, Unicode host") << "xn--e1afmkfd.xn--p1ai" << QStringLiteral(u"пример.рф") << true;
        QTest::newRow("Unicode entry, punycode host") << QStringLiteral(u"пример.рф") << "xn--e1afmkfd.xn--p1ai" << true;
        // Three rules meet in this row: the host is Unicode, is a subdomain and ends with a dot,
        // and it still matches.
        QTest::newRow("Unicode subdomain") << QStringLiteral(u"пример.рф") << QStringLiteral(u"учеба.пример.рф.") << true;
        QTest::newRow("other Unicode name") << QStringLiteral(u"пример.рф") << QStringLiteral(u"примеры.рф") << false;
        // The names look alike on screen but differ in a letter, so their ASCII forms differ as
        // well. Comparing these forms keeps them apart.
        QTest::newRow("lookalike is another name") << "example.com" << QStringLiteral(u"еxample.com") << false;
    }

    void hostMatchingAcrossSpellings()
    {
        QFETCH(QString, entry);
        QFETCH(QString, host);
        QFETCH(bool, matches);
        // The host is passed just as the row writes it, so hostMatches() has to bring it to the
        // common form itself and cannot rely on its caller.
        QCOMPARE(hostMatches(host, normalizedDomains({entry})), matches);
        // The URL parser's own host, as a tab reports it.
        const QUrl url(QStringLiteral("https://") + host + QStringLiteral("/page"));
        // The URL parser may spell a host in its own way, for instance with other letters for the
        // same name. The result must be the same for its spelling as for the one in the row.
        QCOMPARE(hostMatches(url.host(), normalizedDomains({entry})), matches);
    }
};

// Provides a main() with a QCoreApplication, so the tests run without a display. The moc output is
// included below because the class with Q_OBJECT is declared in this source file and not in a
// header.
QTEST_GUILESS_MAIN(GuardTickTest)
#include "tst_guard_tick.moc"
