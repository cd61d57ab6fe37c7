// A commitment keeps blocking on until its end: what would end or loosen it is refused, it comes back
// after a restart, a change of the clock moves nothing, an edited record is found out, and answering
// cards from memory is the one early way out.
#include "engine_fixture.h"

#include "commitment_record.h"
#include "duration_format.h"
#include "stored_values.h"

#include <QSignalSpy>

using namespace studymoat;
using namespace studymoat::testing;
using Mode = GuardController::Mode;

namespace {

// Shared by the code that hands the seal over and the checks that decode it, so a test can tell by
// itself whether stored bytes carry a seal made with this key.
const QByteArray sealKey = QByteArrayLiteral("0123456789abcdef0123456789abcdef");

// Builds a card with a fresh id on each call, dated 1 March, which is before the 14 March the
// fixture's clock starts on.
StudyCard makeCard(const QString &prompt, const QString &answer)
{
    StudyCard card;
    card.id = QUuid::createUuid();
    card.prompt = prompt;
    card.expectedAnswer = answer;
    card.createdAt = QDateTime(QDate(2026, 3, 1), QTime(10, 0), QTimeZone::utc());
    return card;
}

// The submit call takes no argument and works on the text set just before it, so the two calls
// must stay in this order.
void answer(GuardController &controller, const QString &text)
{
    controller.cards()->setQuizAnswerText(text);
    controller.cards()->submitQuizAnswer();
}

// Reads the expected answer off whichever card is being asked, so callers need not know the order
// of the cards. A failed QVERIFY returns from this helper only: it keeps the absent card from
// being dereferenced, while the calling test runs on.
void answerRight(GuardController &controller)
{
    QVERIFY(controller.cards()->activeStudyCard());
    answer(controller, controller.cards()->activeStudyCard()->expectedAnswer);
}

// Reads the stored counter of the given day straight from the preferences. A day without an entry
// reads as 0, so a result of 0 also covers a gap that was never recorded.
qint64 unguardedSeconds(const EngineFixture &fixture, const QDateTime &day)
{
    return fixture.preferences->value(QStringLiteral("unguardedSeconds-") + dayKey(day)).toLongLong();
}

// Matches by prefix, so callers can leave out the end of a line. A negated call is only as strict
// as its prefix is short.
bool hasEvent(const GuardController &controller, QStringView start)
{
    const QStringList texts = EngineFixture::eventTexts(controller);
    return std::any_of(texts.cbegin(), texts.cend(), [&](const QString &text) { return text.startsWith(start); });
}

// The starting point of each row in loosening_data. Those rows edit entries by position, such as
// blockedApps[1] for Telegram Desktop, so reordering a list here changes what they test.
GuardConfig baseConfig()
{
    GuardConfig config;
    config.studyMinutes = 25;
    config.breakMinutes = 10;
    config.maxIdleSeconds = 180;
    config.requiredProofsToUnlock = 2;
    config.blockedApps = {QStringLiteral("steam"), QStringLiteral("Telegram Desktop")};
    config.blockedDomains = {QStringLiteral("youtube.com"), QStringLiteral("reddit.com")};
    config.allowedStudyApps = {QStringLiteral("Anki"), QStringLiteral("LibreOffice")};
    config.allowedStudyDomains = {QStringLiteral("wikipedia.org")};
    return config;
}

} // namespace

class CommitmentTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the tests. The C locale keeps texts that depend on the default locale the
    // same on every machine.
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    // Walks one commitment from start to end: each request that would stop blocking is tried while
    // it runs, and Stop Guard is tried again once it is over.
    void refusesWhatWouldEndBlockingUntilItsEnd()
    {
        EngineFixture fixture;
        auto controller = fixture.make();
        CommitmentState &commitment = *controller->commitment();
        QVERIFY(!commitment.isActive());
        QCOMPARE(commitment.statusText(), QStringLiteral("No commitment."));

        // No startStudy comes first: commit itself takes the controller from ready to studying.
        commitment.commit(60);
        QVERIFY(commitment.isActive());
        QCOMPARE(controller->session()->mode(), Mode::studying);
        QCOMPARE(commitment.remainingSeconds(), 3600);
        QCOMPARE(commitment.statusText(), QStringLiteral("Committed until 10:30 (1 h left)."));
        // The file holds the end in UTC: 09:30 plus 60 minutes is 10:30 local time, written as
        // 07:30Z.
        QVERIFY(fixture.readFile(CommitmentState::fileName).contains("\"endsAt\":\"2026-03-14T07:30:00Z\""));

        const QString refusal = QStringLiteral("Not until 10:30: you committed to blocking until then. "
                                               "Answering the cards of the early way out ends it sooner.");
        controller->stopGuard();
        QCOMPARE(controller->session()->mode(), Mode::studying);
        QCOMPARE(commitment.refusalText(), refusal);
        QCOMPARE(controller->session()->statusMessage(), refusal);
        // The newest event comes first in the list, so this also checks that nothing was logged
        // after the refusal.
        QCOMPARE(EngineFixture::eventTexts(*controller).first(), QStringLiteral("Stop Guard refused: committed until 10:30."));
        controller->unlockManualBreak(15);
        QCOMPARE(controller->session()->mode(), Mode::studying);
        // The mode alone would not show a break that had been set up but not entered, so the
        // remaining time is checked as well.
        QCOMPARE(controller->session()->breakRemaining(), 0);

        // A second commitment cannot shorten the first.
        commitment.commit(15);
        // No tick has run since the first commit, so the full 3600 s must still be there; a
        // replaced commitment would show 900.
        QCOMPARE(commitment.remainingSeconds(), 3600);

        // Locking keeps blocking on, so it is allowed.
        controller->lockNow();
        QCOMPARE(controller->session()->mode(), Mode::locked);

        // Stops one second short of the end, to pin down the exact second at which the commitment
        // lapses.
        fixture.tickFor(*controller, 3599);
        QVERIFY(commitment.isActive());
        // With one second left the text rounds up to a minute, so a running commitment does not
        // read as having 0 min left.
        QCOMPARE(commitment.statusText(), QStringLiteral("Committed until 10:30 (1 min left)."));
        fixture.tickFor(*controller, 1);
        QVERIFY(!commitment.isActive());
        QCOMPARE(EngineFixture::eventTexts(*controller).first(), QStringLiteral("Commitment ended."));
        // With the record gone, a later start has no commitment to resume.
        QVERIFY(!QFile::exists(fixture.path(CommitmentState::fileName)));
        // The same call that was refused above goes through now.
        controller->stopGuard();
        QCOMPARE(controller->session()->mode(), Mode::ready);
    }

    // Lengths are pulled into the range from 15 minutes to 12 hours instead of being refused: 1
    // becomes 900 s and 100000 becomes 43200 s.
    void lengthIsBounded_data()
    {
        QTest::addColumn<int>("minutes");
        QTest::addColumn<qint64>("seconds");
        QTest::newRow("shorter than the shortest") << 1 << qint64(15 * 60);
        QTest::newRow("negative") << -30 << qint64(15 * 60);
        QTest::newRow("twelve hours") << 720 << qint64(12 * 3600);
        QTest::newRow("longer than twelve hours") << 100000 << qint64(12 * 3600);
    }

    void lengthIsBounded()
    {
        QFETCH(int, minutes);
        QFETCH(qint64, seconds);
        EngineFixture fixture;
        auto controller = fixture.make();
        controller->commitment()->commit(minutes);
        // Read without a tick in between, so the value is the whole length and can be compared
        // exactly.
        QCOMPARE(controller->commitment()->remainingSeconds(), seconds);
    }

    void aLockWhenNoSessionCanStart()
    {
        EngineFixture fixture;
        // Three proofs are required while the fixture stores no cards, which leaves canStartStudy
        // false.
        fixture.writeFile(QStringLiteral("config.json"), EngineFixture::configWith("\"requiredProofsToUnlock\":3"));
        auto controller = fixture.make();
        QVERIFY(!controller->session()->canStartStudy());
        controller->commitment()->commit(30);
        QCOMPARE(controller->session()->mode(), Mode::locked);
        // The record keeps which kind of blocking was begun, so a lock is told apart from a study
        // session.
        QCOMPARE(controller->commitment()->record()->kind, CommitmentRecord::Kind::lock);
    }

    // A break earned by a finished session is allowed during a commitment, unlike the manual one.
    // What changes is what follows it: a new session instead of the ready state.
    void anEarnedBreakEndsInBlockingAgain()
    {
        EngineFixture fixture;
        fixture.writeFile(QStringLiteral("config.json"),
                          EngineFixture::configWith("\"studyMinutes\":1,\"breakMinutes\":1,\"requiredProofsToUnlock\":0"));
        fixture.applications.bringToFront(FakeApplications::app(10, QStringLiteral("Anki")));
        auto controller = fixture.make();
        controller->commitment()->commit(30);
        // Sixty ticks use up the one-minute session, and with no proofs required the break follows
        // directly. The next sixty use up the break.
        fixture.tickFor(*controller, 60);
        QCOMPARE(controller->session()->mode(), Mode::breakTime);
        fixture.tickFor(*controller, 60);
        QCOMPARE(controller->session()->mode(), Mode::studying);
        // The mode alone could be set without a session behind it; the id shows that a real one
        // was started.
        QVERIFY(controller->currentSessionID());
    }

    // A browser window the guard cannot see into, kept in front: paused outside a commitment, and
    // during one its browser is ended like a blocked program once 5 s have passed.
    void aHiddenBrowserWindowIsEndedDuringACommitment_data()
    {
        // Both rows run the same seconds with the same window in front and differ only in how
        // blocking was started, so a different outcome comes from the commitment.
        QTest::addColumn<bool>("committed");
        QTest::newRow("committed") << true;
        QTest::newRow("not committed") << false;
    }

    void aHiddenBrowserWindowIsEndedDuringACommitment()
    {
        QFETCH(bool, committed);
        EngineFixture fixture;
        fixture.writeFile(QStringLiteral("config.json"), EngineFixture::configWith("\"blockedDomains\":[\"youtube.com\"]"));
        const RunningApplication chromium = FakeApplications::app(31, QStringLiteral("Chromium"));
        fixture.applications.bringToFront(chromium);
        fixture.browsers.hiddenFront.insert(QStringLiteral("Chromium"));
        auto controller = fixture.make();
        if (committed)
            controller->commitment()->commit(60);
        else
            controller->startStudy();
        // Four seconds stay below the limit of 5 s and the two after them pass it, so the test
        // brackets the limit without fixing the exact tick.
        fixture.tickFor(*controller, 4);
        QVERIFY(fixture.applications.terminated.isEmpty());
        fixture.tickFor(*controller, 2);
        QCOMPARE(fixture.applications.terminated.contains(31), committed);
        QCOMPARE(hasEvent(*controller, u"Chromium is being ended: a window Studymoat cannot see into stayed in front for 5 s"), committed);
        // The first second with the browser in front counts: its last report may be from before it came.
        QCOMPARE(controller->session()->studyRemaining(), 25 * 60 - 1);
    }

    // Each row makes one change to baseConfig and says whether it weakens blocking. What counts is
    // what the lists cover, not whether their text is the same.
    void loosening_data()
    {
        QTest::addColumn<GuardConfig>("edited");
        QTest::addColumn<bool>("loosens");
        const GuardConfig base = baseConfig();
        // Copies the base for each row, so changes do not add up from one row to the next.
        const auto with = [&](auto change) {
            GuardConfig config = base;
            change(config);
            return config;
        };
        QTest::newRow("unchanged") << base << false;
        QTest::newRow("another blocked app") << with([](GuardConfig &c) { c.blockedApps.append(QStringLiteral("discord")); }) << false;
        QTest::newRow("blocked app removed") << with([](GuardConfig &c) { c.blockedApps.removeLast(); }) << true;
        // Case and surrounding spaces play no part in the comparison, so this is still the same
        // entry.
        QTest::newRow("blocked app in other case and spaces") << with([](GuardConfig &c) { c.blockedApps[1] = QStringLiteral("  telegram desktop "); }) << false;
        // The shorter name still covers Telegram Desktop and more besides, so nothing is released.
        QTest::newRow("blocked app widened") << with([](GuardConfig &c) { c.blockedApps[1] = QStringLiteral("telegram"); }) << false;
        // The reverse of the row above: "steam beta" no longer covers plain steam, although the
        // list is as long as before.
        QTest::newRow("blocked app narrowed") << with([](GuardConfig &c) { c.blockedApps[0] = QStringLiteral("steam beta"); }) << true;
        QTest::newRow("blocked site removed") << with([](GuardConfig &c) { c.blockedDomains.removeFirst(); }) << true;
        // An address counts as the site it points to, so the scheme, the www and the path make no
        // difference.
        QTest::newRow("blocked site as an address") << with([](GuardConfig &c) { c.blockedDomains[0] = QStringLiteral("https://www.youtube.com/feed"); }) << false;
        // Blocking only the subdomain would open youtube.com itself.
        QTest::newRow("blocked site narrowed to a subdomain") << with([](GuardConfig &c) { c.blockedDomains[0] = QStringLiteral("m.youtube.com"); }) << true;
        // For allowed lists the direction turns round: adding an entry loosens, while removing or
        // narrowing one tightens.
        QTest::newRow("study app added") << with([](GuardConfig &c) { c.allowedStudyApps.append(QStringLiteral("Firefox")); }) << true;
        QTest::newRow("study app removed") << with([](GuardConfig &c) { c.allowedStudyApps.removeFirst(); }) << false;
        QTest::newRow("study app narrowed") << with([](GuardConfig &c) { c.allowedStudyApps[1] = QStringLiteral("LibreOffice Writer"); }) << false;
        QTest::newRow("study site added") << with([](GuardConfig &c) { c.allowedStudyDomains.append(QStringLiteral("twitch.tv")); }) << true;
        // Already covered by wikipedia.org in the base list, so it allows nothing new.
        QTest::newRow("study subdomain added") << with([](GuardConfig &c) { c.allowedStudyDomains.append(QStringLiteral("en.wikipedia.org")); }) << false;
        // An empty list of study sites means that every site is allowed, so removing the last
        // entry loosens where removing a study app does not.
        QTest::newRow("every site allowed") << with([](GuardConfig &c) { c.allowedStudyDomains.clear(); }) << true;
        QTest::newRow("longer break") << with([](GuardConfig &c) { c.breakMinutes = 11; }) << true;
        QTest::newRow("shorter break") << with([](GuardConfig &c) { c.breakMinutes = 5; }) << false;
        // A shorter session brings the break sooner.
        QTest::newRow("shorter session") << with([](GuardConfig &c) { c.studyMinutes = 20; }) << true;
        QTest::newRow("longer session") << with([](GuardConfig &c) { c.studyMinutes = 50; }) << false;
        QTest::newRow("fewer proofs") << with([](GuardConfig &c) { c.requiredProofsToUnlock = 1; }) << true;
        QTest::newRow("more proofs") << with([](GuardConfig &c) { c.requiredProofsToUnlock = 3; }) << false;
        QTest::newRow("longer idle") << with([](GuardConfig &c) { c.maxIdleSeconds = 600; }) << true;
        // The order of the cards has no bearing on what is blocked, so it can be changed freely.
        QTest::newRow("card order") << with([](GuardConfig &c) { c.cardOrder = CardOrder::fewestCorrectFirst; }) << false;
    }

    // The order of the arguments matters: the config in force comes first and the edited one
    // second. Swapped, a removed blocked app would look like an added one.
    void loosening()
    {
        QFETCH(GuardConfig, edited);
        QFETCH(bool, loosens);
        QCOMPARE(CommitmentState::loosens(baseConfig(), edited), loosens);
    }

    // saveSettings returns the refusal as text, or an empty string once the settings are saved.
    void settingsThatLoosenWaitForTheEnd()
    {
        EngineFixture fixture;
        fixture.writeFile(QStringLiteral("config.json"), EngineFixture::configWith("\"blockedDomains\":[\"youtube.com\"],\"breakMinutes\":10"));
        auto controller = fixture.make();
        SettingsState &settings = *controller->settings();
        controller->commitment()->commit(60);

        settings.setBlockedDomainsText(QString());
        QVERIFY(settings.saveSettings().startsWith(QStringLiteral("Not until 10:30")));
        QCOMPARE(settings.config().blockedDomains, QStringList{"youtube.com"});
        QCOMPARE(settings.blockedDomainsText(), QString()); // the draft stays for after the end
        // Going back to the defaults must not replace the config in force either, so the
        // ten-minute break from config.json stays.
        settings.resetDefaultSettings();
        QCOMPARE(settings.config().breakMinutes, 10);

        // youtube.com has to stay in the text: without it this save would release a blocked site
        // and be refused like the first one.
        settings.setBlockedDomainsText(QStringLiteral("youtube.com\ntwitch.tv"));
        settings.setBreakMinutesText(QStringLiteral("5"));
        QCOMPARE(settings.saveSettings(), QString());
        QCOMPARE(settings.config().blockedDomains, (QStringList{"youtube.com", "twitch.tv"}));
        QCOMPARE(settings.config().breakMinutes, 5);
    }

    // The boot clock measures the commitment: the wall clock set a day forward or back moves nothing.
    void clockChangesNeitherEndNorLengthenIt()
    {
        EngineFixture fixture;
        auto controller = fixture.make();
        controller->commitment()->commit(120);
        // 120 minutes are 7200 s; after 600 ticks 6600 are left, the base for the figures below.
        fixture.tickFor(*controller, 600);
        const QDateTime start = fixture.clock.now();
        fixture.clock.setWallClock(start.addDays(1));
        // The wall clock is compared as the controller ticks, so one tick is run before the event
        // is looked for. That tick also takes one second off the rest.
        fixture.tickFor(*controller, 1);
        QVERIFY(controller->commitment()->isActive());
        QCOMPARE(controller->commitment()->remainingSeconds(), 6600 - 1);
        QVERIFY(hasEvent(*controller, u"The clock was set 1440 minutes forward during the commitment"));
        fixture.clock.setWallClock(start.addDays(-1));
        fixture.tickFor(*controller, 1);
        QCOMPARE(controller->commitment()->remainingSeconds(), 6600 - 2);
        // The jump is measured from the last wall time, a day ahead, to a day behind: two days, or
        // 2880 minutes.
        QVERIFY(hasEvent(*controller, u"The clock was set 2880 minutes back during the commitment"));

        // A restart in the same boot reads the boot clock too, and the record still says the true end.
        controller.reset();
        // The wall clock moves an hour past the start value while no controller exists, and the
        // boot clock stands still. Reading the wall clock would take time off; the boot clock
        // leaves 6598 s.
        fixture.clock.setWallClock(start.addSecs(3600));
        controller = fixture.make();
        QCOMPARE(controller->commitment()->remainingSeconds(), 6600 - 2);
        // The moved clock makes no gap of the restart either.
        QCOMPARE(unguardedSeconds(fixture, fixture.clock.now()), 0);
        QVERIFY(!hasEvent(*controller, u"Unguarded"));
        // Runs off exactly the seconds left, which shows that the end is reached by ticks alone
        // after all those changes.
        fixture.tickFor(*controller, 6598);
        QVERIFY(!controller->commitment()->isActive());
    }

    // Three restarts in a row: a short one in the same boot, one after a reboot, and one after the
    // commitment's end. Only the last two add unguarded time.
    void resumesAfterARestartAndNotesTheGap()
    {
        EngineFixture fixture;
        QDateTime endsAt;
        {
            auto controller = fixture.make();
            controller->commitment()->commit(60);
            endsAt = controller->commitment()->endsAt();
            // Brings the clock to 09:30:45. With the 45 s that pass without a controller, the next
            // start is at 09:31:30.
            fixture.tickFor(*controller, 45);
        }
        // The app is killed: 45 s later it is back within the same boot, which is no gap worth noting.
        fixture.clock.advance(45);
        {
            auto controller = fixture.make();
            QVERIFY(controller->commitment()->isActive());
            // The end is a fixed moment, not a length counted again from the restart.
            QCOMPARE(controller->commitment()->endsAt(), endsAt);
            QCOMPARE(controller->session()->mode(), Mode::studying);
            QVERIFY(hasEvent(*controller, u"Commitment resumed: blocking stays on until 10:30."));
            QCOMPARE(unguardedSeconds(fixture, fixture.clock.now()), 0);
        }
        // Now the machine is off for ten minutes: the wall clock is all that is left, and those ten
        // minutes are unguarded.
        fixture.clock.reboot(600);
        auto controller = fixture.make();
        QVERIFY(controller->commitment()->isActive());
        QCOMPARE(controller->commitment()->endsAt(), endsAt);
        // The gap runs from 09:31:30, when the second controller was there, to 09:41:30. Counting
        // from the last tick at 09:30:45 would give 645.
        QCOMPARE(unguardedSeconds(fixture, fixture.clock.now()), 600);
        QVERIFY(hasEvent(*controller, u"Unguarded from 09:31 to 09:41 during the commitment: Studymoat was not running."));

        // Past its end it is over at the next start, the gap counted only up to the end.
        controller.reset();
        fixture.clock.reboot(3 * 3600);
        controller = fixture.make();
        QVERIFY(!controller->commitment()->isActive());
        QVERIFY(hasEvent(*controller, u"Commitment ended while Studymoat was not running."));
        QCOMPARE(controller->session()->mode(), Mode::ready);
        // The machine went off at 09:41:30 and the commitment ended at 10:30:00, so 2910 of the
        // three hours count. With the earlier 600 that makes 3510 s.
        QCOMPARE(unguardedSeconds(fixture, fixture.clock.now()), 600 + fixture.clock.now().addSecs(-3 * 3600).secsTo(endsAt));
    }

    // After a reboot only the wall clock is left, unless the server has said what time it is.
    void theServerTimeDecidesAfterAReboot()
    {
        // The commitment starts at 09:30 and the reboot makes it 09:40, but the wall clock is set
        // to 10:00. That leaves 30 minutes by the wall clock and 50 by the true time.
        EngineFixture fixture;
        {
            auto controller = fixture.make();
            controller->commitment()->commit(60);
        }
        fixture.clock.reboot(600);
        const QDateTime trueNow = fixture.clock.now();
        fixture.clock.setWallClock(trueNow.addSecs(20 * 60)); // set forward while the machine was off
        auto controller = fixture.make();
        QCOMPARE(controller->commitment()->remainingSeconds(), 30 * 60);
        // The server's time replaces the estimate made at start and gives back the 20 minutes the
        // wall clock had taken off.
        controller->commitment()->noteServerTime(trueNow);
        QCOMPARE(controller->commitment()->remainingSeconds(), 50 * 60);
        // The countdown goes on from the corrected value, so a tick does not fall back to the wall
        // clock.
        fixture.tickFor(*controller, 5);
        QCOMPARE(controller->commitment()->remainingSeconds(), 50 * 60 - 5);
        QVERIFY(hasEvent(*controller, u"This computer's clock is 20 minutes off the server's"));
        // The difference is reported once, as an offset from the server, and not as a change of
        // the clock during the run.
        QVERIFY(!hasEvent(*controller, u"The clock was set"));
    }

    // Each row gives the bytes of a record and the seconds it may still last at start. 0 stands
    // for bytes that cannot be used as a record.
    void storedRecords_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("remaining");
        // Starts at the same moment as the fixture's clock in the test, so times set relative to
        // it still fit when the record is read there.
        const ManualClock clock;
        CommitmentRecord record;
        record.id = QUuid::createUuid();
        record.startedAt = clock.now().toUTC().addSecs(-600);
        record.endsAt = record.startedAt.addSecs(3600);
        record.bootId = clock.bootId();
        // The boot clock counts in milliseconds: 3000'000 are the same 3000 s that the wall clock
        // leaves, 3600 less the 600 already gone.
        record.bootEnd = clock.bootMilliseconds() + 3000'000;
        const QByteArray good = record.encode({});
        QTest::newRow("as written") << good << qint64(3000);
        QTest::newRow("truncated") << good.left(good.size() / 2) << qint64(0);
        QTest::newRow("not an object") << QByteArray("[1,2]") << qint64(0);
        // replace changes the array it is called on, so a copy is taken and good stays intact for
        // the other rows.
        QTest::newRow("unknown kind") << QByteArray(good).replace("\"study\"", "\"forever\"") << qint64(0);
        QTest::newRow("bad card id") << QByteArray(good).replace("\"earlyCards\":[]", "\"earlyCards\":[\"x\"]") << qint64(0);

        CommitmentRecord otherBoot = record;
        otherBoot.bootId = QStringLiteral("another-boot");
        // A boot end of 1 ms would already be over if it were used. The expected 3000 s show that
        // another boot's value is ignored.
        otherBoot.bootEnd = 1;
        QTest::newRow("another boot: the wall clock") << otherBoot.encode({}) << qint64(3000);

        // A record whose start lies ahead of the clock still lasts no longer than its own length.
        CommitmentRecord future = otherBoot;
        future.startedAt = clock.now().toUTC().addDays(2);
        future.endsAt = future.startedAt.addSecs(1800);
        // By its end alone it would last two days and 1800 s.
        QTest::newRow("from the future") << future.encode({}) << qint64(1800);

        CommitmentRecord endless = otherBoot;
        endless.endsAt = endless.startedAt.addDays(30);
        // The limit of 12 hours counts from the start, 600 s ago, which leaves 43200 - 600 = 42600
        // s instead of 30 days.
        QTest::newRow("longer than twelve hours") << endless.encode({}) << qint64(12 * 3600 - 600);

        CommitmentRecord bootClockAhead = record;
        bootClockAhead.bootEnd = clock.bootMilliseconds() + 48LL * 3600'000;
        // The boot is the same, so the boot clock is used, but the 48 hours are cut to the
        // record's own length of 3600 s.
        QTest::newRow("boot end beyond its length") << bootClockAhead.encode({}) << qint64(3600);
    }

    void storedRecords()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, remaining);
        EngineFixture fixture;
        fixture.writeFile(CommitmentState::fileName, bytes);
        auto controller = fixture.make();
        QCOMPARE(controller->commitment()->remainingSeconds(), remaining);
        // No session is started by the test: a record with time left brings studying back by
        // itself.
        QCOMPARE(controller->session()->mode(), remaining > 0 ? Mode::studying : Mode::ready);
        // An unreadable record is left as it is, for the sealed copy or a look by hand.
        QCOMPARE(fixture.readFile(CommitmentState::fileName).isEmpty(), remaining == 0 && decodeCommitment(bytes, {}).record);
    }

    // The credential store keeps the key and the last record sealed with it: a record removed or
    // changed while the app was not running is restored and the gap shows as unguarded.
    void anEditedRecordIsFoundOut_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::newRow("untouched") << "untouched";
        QTest::newRow("removed") << "removed";
        QTest::newRow("ended earlier") << "ended earlier";
        QTest::newRow("garbage") << "garbage";
    }

    void anEditedRecordIsFoundOut()
    {
        QFETCH(QString, edit);
        EngineFixture fixture;
        // Plays the credential store. It is declared outside the block so that the sealed record
        // outlives the first controller and can be given to the second.
        std::optional<QByteArray> sealed;
        QDateTime endsAt;
        {
            auto controller = fixture.make();
            // Connected before adoptSeal and commit, so no sealed record is handed out unseen.
            QObject::connect(controller->commitment(), &CommitmentState::sealChanged,
                             [&](const QByteArray &key, const std::optional<QByteArray> &record) {
                                 QCOMPARE(key, sealKey);
                                 sealed = record;
                             });
            // A key without a record is how a first run looks. Nothing is sealed until there is a
            // commitment.
            controller->commitment()->adoptSeal(sealKey, std::nullopt);
            QVERIFY(!sealed);
            controller->commitment()->commit(120);
            QVERIFY(sealed);
            // The store gets the very bytes that are in the file, so the two copies can be
            // compared later.
            QCOMPARE(*sealed, fixture.readFile(CommitmentState::fileName));
            QVERIFY(decodeCommitment(*sealed, sealKey).sealed);
            QVERIFY(!decodeCommitment(*sealed, "another key").sealed);
            endsAt = controller->commitment()->endsAt();
        }
        fixture.clock.reboot(300);
        if (edit == u"removed") {
            QFile::remove(fixture.path(CommitmentState::fileName));
        } else if (edit == u"ended earlier") {
            QByteArray bytes = fixture.readFile(CommitmentState::fileName);
            // The new end, 06:31Z, has passed by 06:35Z, when the app comes back. Taken at its
            // word, the file would describe a commitment that is over.
            bytes.replace("\"endsAt\":\"2026-03-14T08:30:00Z\"", "\"endsAt\":\"2026-03-14T06:31:00Z\"");
            // Also guards the replacement itself: if the time were written in another form,
            // nothing would be replaced, the seal would still hold and this check would fail.
            QVERIFY(!decodeCommitment(bytes, sealKey).sealed);
            fixture.writeFile(CommitmentState::fileName, bytes);
        } else if (edit == u"garbage") {
            fixture.writeFile(CommitmentState::fileName, "{\"id\":");
        }
        auto controller = fixture.make();
        // The seal arrives after the controller has started from whatever the file says, so
        // adoptSeal has to correct a state that is already running.
        controller->commitment()->adoptSeal(sealKey, sealed);
        QVERIFY(controller->commitment()->isActive());
        QCOMPARE(controller->commitment()->endsAt(), endsAt);
        QCOMPARE(controller->session()->mode(), Mode::studying);
        const bool untouched = edit == u"untouched";
        QCOMPARE(hasEvent(*controller, u"The commitment record was removed or changed while Studymoat was not running"), !untouched);
        // The machine was off for five minutes either way; an edit adds nothing to that.
        QCOMPARE(unguardedSeconds(fixture, fixture.clock.now()), 300);
        // In each row the file ends up with a valid seal again, including those where it was
        // removed or overwritten.
        QVERIFY(decodeCommitment(fixture.readFile(CommitmentState::fileName), sealKey).sealed);
    }

    void earlyWayOutIsAnsweringCardsFromMemory_data()
    {
        QTest::addColumn<int>("cards");
        // Used only to choose the ending at the bottom of the test. The record's own count is the
        // smaller of 10 and the bank, so the small bank needs 4, not 3.
        QTest::addColumn<int>("needed");
        QTest::newRow("a large bank: ten") << 12 << 10;
        QTest::newRow("a small bank: all of it") << 4 << 3;
    }

    void earlyWayOutIsAnsweringCardsFromMemory()
    {
        QFETCH(int, cards);
        QFETCH(int, needed);
        EngineFixture fixture;
        // The classic order asks every new card at once; the spaced one would hold back those
        // beyond the day's ten new ones.
        fixture.writeFile(QStringLiteral("config.json"),
                          EngineFixture::configWith("\"requiredProofsToUnlock\":2,\"cardOrder\":\"fewestCorrectFirst\""));
        QList<StudyCard> bank;
        // The answer to each card is its number, so the text "wrong" used below matches none of
        // them.
        for (int i = 0; i < cards; ++i)
            bank.append(makeCard(QStringLiteral("card %1").arg(i), QString::number(i)));
        fixture.writeFile(QStringLiteral("study-cards.json"), encodeStudyCards(bank));
        auto controller = fixture.make();
        CommitmentState &commitment = *controller->commitment();
        QCOMPARE(commitment.earlyExitText(),
                 QStringLiteral("The one way out early: answer 10 cards right from memory that you have not answered in this "
                                "session (all of them if the bank has fewer)."));

        // A card answered earlier in the running session does not count.
        controller->startStudy();
        answerRight(*controller);
        // Puts the answer above five seconds before the commitment begins, so the two do not share
        // a moment.
        fixture.clock.advance(5);
        commitment.commit(240);
        QCOMPARE(commitment.record()->earlyCardsNeeded, std::min(10, cards));
        QCOMPARE(commitment.earlyExitText(), QStringLiteral("Early way out: 0 of %1 cards answered from memory.").arg(std::min(10, cards)));

        // Nor one answered wrong before it was answered right, nor one added after the commitment began.
        answer(*controller, QStringLiteral("wrong"));
        // The card just missed is the one asked again, so a right answer now still leaves the
        // count at 0.
        answerRight(*controller);
        QCOMPARE(commitment.record()->earlyCards.size(), 0);
        controller->cards()->setNewCardPromptText(QStringLiteral("added"));
        controller->cards()->setNewCardAnswerText(QStringLiteral("new"));
        controller->cards()->addStudyCard();

        // With the two cards above spent, a small bank no longer has enough left.
        for (int asked = 0; asked < 3 * cards && commitment.isActive(); ++asked) {
            // The loop ends after 36 or 12 answers at most. The small bank needs that bound,
            // because its commitment never ends by answering.
            answerRight(*controller);
            // Asked again because the answer just given may have ended the commitment, and the
            // progress text applies only while it runs.
            if (commitment.isActive())
                QCOMPARE(commitment.earlyExitText(),
                         QStringLiteral("Early way out: %1 of %2 cards answered from memory.")
                             .arg(commitment.record()->earlyCards.size())
                             .arg(commitment.record()->earlyCardsNeeded));
        }
        // Two cards are spent in either row. With 4 cards, 2 are left and the commitment goes on;
        // with 12, the 10 left are exactly enough, so a single card more lost would keep it
        // running.
        if (cards - 2 < needed) {
            QVERIFY(commitment.isActive());
            QCOMPARE(commitment.record()->earlyCards.size(), cards - 2);
            return;
        }
        QVERIFY(!commitment.isActive());
        QVERIFY(hasEvent(*controller, u"Commitment ended early: 10 cards answered from memory."));
        // Blocking stays as it was; now it can be stopped.
        QCOMPARE(controller->session()->mode(), Mode::studying);
        controller->stopGuard();
        QCOMPARE(controller->session()->mode(), Mode::ready);
    }

    // The bare fixture has no cards, so there is nothing to answer and the text says so instead of
    // showing a count of 0.
    void anEmptyBankHasNoEarlyWayOut()
    {
        EngineFixture fixture;
        auto controller = fixture.make();
        controller->commitment()->commit(30);
        QCOMPARE(controller->commitment()->earlyExitText(),
                 QStringLiteral("There is no early way out: the bank had no cards when you committed."));
        // The language is changed after the commit, so the status text has to be made afresh from
        // the running commitment and not kept from its start.
        controller->settings()->setLanguage(AppLanguage::russian);
        QCOMPARE(controller->commitment()->statusText(), QStringLiteral("Обязательство до 10:00 (осталось 30 мин)."));
    }
};

// Runs the tests on a QCoreApplication, so no display is needed. The moc file is included after it
// because the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(CommitmentTest)
#include "tst_commitment.moc"
