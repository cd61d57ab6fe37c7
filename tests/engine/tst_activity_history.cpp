#include "engine_fixture.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

using namespace studymoat;
using namespace studymoat::testing;

namespace {

const QString historyFile = QStringLiteral("activity-history.log");
const QString focusLine = QStringLiteral("+1 XP. Focused for one minute.");

QStringList texts(const ActivityHistoryModel &model)
{
    QStringList all;
    for (int row = 0; row < model.rowCount(); ++row)
        all.append(model.data(model.index(row), ActivityHistoryModel::TextRole).toString());
    return all;
}

// A study session of `minutes` counted minutes in Anki, then the guard is stopped.
void studyFor(EngineFixture &fixture, GuardController &controller, int minutes)
{
    fixture.applications.bringToFront(FakeApplications::app(7, QStringLiteral("Anki")));
    controller.startStudy();
    fixture.tickFor(controller, minutes * 60 - 1);
    controller.stopGuard();
}

QStringList noticeTexts(const Notices &notices)
{
    QStringList all;
    for (int row = 0; row < notices.rowCount(); ++row)
        all.append(notices.data(notices.index(row), Notices::TextRole).toString());
    return all;
}

} // namespace

class ActivityHistoryTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    // The once-a-minute lines of one session are one row with their count, live and after a
    // restart; the eight-line log keeps every line; other sessions have rows of their own.
    void focusMinutesOfASessionAreOneRow()
    {
        EngineFixture fixture;
        {
            auto controller = fixture.make();
            ActivityHistoryModel &history = *controller->activityHistory();
            QAbstractItemModelTester tester(&history, QAbstractItemModelTester::FailureReportingMode::QtTest);
            studyFor(fixture, *controller, 3);
            QCOMPARE(EngineFixture::eventTexts(*controller).mid(0, 4),
                     (QStringList{"Guard stopped. Blocking is off.", focusLine, focusLine, focusLine}));
            const QStringList live{"Guard stopped. Blocking is off.", focusLine + " ×3", "Study session started."};
            QCOMPARE(texts(history), live);
            QCOMPARE(history.data(history.index(1), ActivityHistoryModel::RepeatCountRole).toInt(), 3);

            // Another event inside the next session: the session's minutes gather at the newest of them.
            controller->startStudy();
            fixture.tickFor(*controller, 59);
            controller->addEvent(QStringLiteral("Inside the session."));
            fixture.tickFor(*controller, 60);
            controller->stopGuard();
            QCOMPARE(texts(history).mid(0, 4), (QStringList{"Guard stopped. Blocking is off.", focusLine + " ×2",
                                                            "Inside the session.", "Study session started."}));
        }

        auto restarted = fixture.make();
        QCOMPARE(restarted->events()->rows(), QStringList());
        QCOMPARE(texts(*restarted->activityHistory()),
                 (QStringList{"Guard stopped. Blocking is off.", focusLine + " ×2", "Inside the session.", "Study session started.",
                              "Guard stopped. Blocking is off.", focusLine + " ×3", "Study session started."}));
        const QString line = restarted->activityHistory()->data(restarted->activityHistory()->index(1), ActivityHistoryModel::LineRole).toString();
        QVERIFY2(line.endsWith(u' ' + focusLine + " ×2") && line.size() > focusLine.size() + 4, qPrintable(line));
    }

    // The list starts with a page of the newest rows and pages back on request; the live rows
    // stay on top of them.
    void pagesBackThroughTheFile()
    {
        EngineFixture fixture;
        QByteArray lines;
        const QDateTime first(QDate(2026, 3, 10), QTime(8, 0, 0), Qt::UTC);
        for (int n = 0; n < 130; ++n)
            lines += HistoryFile::encode({first.addSecs(60 * n), std::nullopt, QStringLiteral("Event %1").arg(n)}) + '\n';
        fixture.writeFile(historyFile, lines);

        auto controller = fixture.make();
        ActivityHistoryModel &history = *controller->activityHistory();
        QAbstractItemModelTester tester(&history, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(history.rowCount(), ActivityHistoryModel::pageRows);
        QCOMPARE(texts(history).first(), QStringLiteral("Event 129"));
        QVERIFY(history.canLoadOlder());

        controller->addEvent(QStringLiteral("Live event."));
        QSignalSpy more(&history, &ActivityHistoryModel::canLoadOlderChanged);
        history.loadOlder();
        history.loadOlder();
        QCOMPARE(history.rowCount(), 131);
        QVERIFY(!history.canLoadOlder());
        QCOMPARE(more.count(), 1);
        QStringList expected{"Live event."};
        for (int n = 129; n >= 0; --n)
            expected.append(QStringLiteral("Event %1").arg(n));
        QCOMPARE(texts(history), expected);
        QVERIFY(history.data(history.index(0), ActivityHistoryModel::StartsDayRole).toBool());
        QVERIFY(history.data(history.index(1), ActivityHistoryModel::StartsDayRole).toBool()); // March 14, then March 10
        QVERIFY(!history.data(history.index(2), ActivityHistoryModel::StartsDayRole).toBool());
        history.loadOlder(); // nothing left: nothing happens
        QCOMPARE(history.rowCount(), 131);
    }

    // Past its cap the file keeps its newest lines, and the list is read afresh from what is left.
    void aFullFileIsTrimmedAndTheListFollows()
    {
        EngineFixture fixture;
        QByteArray lines;
        const QDateTime first(QDate(2026, 3, 1), QTime(8, 0, 0), Qt::UTC);
        const int stored = ActivityHistoryModel::maxLines + ActivityHistoryModel::maxLines / 10;
        for (int n = 0; n < stored; ++n)
            lines += HistoryFile::encode({first.addSecs(n), std::nullopt, QStringLiteral("Event %1").arg(n)}) + '\n';
        fixture.writeFile(historyFile, lines);

        auto controller = fixture.make();
        ActivityHistoryModel &history = *controller->activityHistory();
        QAbstractItemModelTester tester(&history, QAbstractItemModelTester::FailureReportingMode::QtTest);
        history.loadOlder();
        QCOMPARE(history.rowCount(), 2 * ActivityHistoryModel::pageRows);
        QSignalSpy reset(&history, &QAbstractItemModel::modelReset);
        controller->addEvent(QStringLiteral("One too many."));
        const HistoryFile::FlushResult result = history.flush();
        QVERIFY(result.ok());
        QVERIFY(result.trimmed);
        QCOMPARE(reset.count(), 1);
        QCOMPARE(fixture.readFile(historyFile).count('\n'), ActivityHistoryModel::maxLines);
        QCOMPARE(history.rowCount(), ActivityHistoryModel::pageRows);
        QCOMPARE(texts(history).mid(0, 2), (QStringList{"One too many.", QStringLiteral("Event %1").arg(stored - 1)}));
        QVERIFY(history.canLoadOlder());
        QVERIFY(!fixture.readFile(historyFile).contains(QStringLiteral("Event %1\n").arg(stored - ActivityHistoryModel::maxLines).toUtf8()));
        QVERIFY(fixture.readFile(historyFile).contains(QStringLiteral("Event %1\n").arg(stored - ActivityHistoryModel::maxLines + 1).toUtf8()));
    }

    // Each event is in the file as soon as it happens, so a crash of the app loses none; the
    // data sync comes with the shared flush, 30 s after the first unsynced event.
    void eventsReachTheFileAtOnceAndAreSyncedWithTheSharedFlush()
    {
        EngineFixture fixture;
        auto controller = fixture.make();
        const ActivityHistoryModel &history = *controller->activityHistory();
        controller->lockNow();
        fixture.clock.advance(3);
        controller->addEvent(QStringLiteral("First."));
        fixture.clock.advance(5);
        controller->addEvent(QStringLiteral("Second."));
        QCOMPARE(history.pendingCount(), 0);
        QVERIFY(history.needsSync());
        const QList<QByteArray> stored = fixture.readFile(historyFile).split('\n');
        QCOMPARE(stored.size(), 4);
        QCOMPARE(HistoryFile::decode(stored.at(0))->text, QStringLiteral("Locked manually."));
        QCOMPARE(HistoryFile::decode(stored.at(1))->text, QStringLiteral("First."));
        QCOMPARE(HistoryFile::decode(stored.at(2))->text, QStringLiteral("Second."));
        QCOMPARE(HistoryFile::decode(stored.at(2))->at, fixture.clock.now().toUTC());

        // Thirty seconds after the lock's line, not after the last one.
        fixture.tickFor(*controller, 21);
        QVERIFY(history.needsSync());
        fixture.tickFor(*controller, 1);
        QVERIFY(!history.needsSync());
        fixture.tickFor(*controller, 60);
        QVERIFY(!history.needsSync());
    }

    // A record kept aside and a failed save are notices in the interface language until dismissed;
    // a save that keeps failing stays one notice.
    void troubleWithTheFilesIsNoticed()
    {
        EngineFixture fixture;
        fixture.writeFile(QStringLiteral("study-tasks.json"), "[{broken");
        auto controller = fixture.make();
        Notices &notices = *controller->notices();
        QAbstractItemModelTester tester(&notices, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(notices.count(), 0);
        controller->plan()->setNewStudyTaskText(QStringLiteral("Read chapter 3"));
        controller->plan()->addStudyTask();
        QCOMPARE(notices.count(), 1);
        const QString aside = fixture.filesInStorage().filter(QStringLiteral("study-tasks.json.unreadable-")).value(0);
        QVERIFY(!aside.isEmpty());
        QCOMPARE(noticeTexts(notices), QStringList{"study-tasks.json could not be read, so it was kept aside as " + aside + '.'});
        controller->settings()->setLanguage(AppLanguage::russian);
        QCOMPARE(noticeTexts(notices),
                 QStringList{"Файл study-tasks.json не удалось прочитать, поэтому он сохранён отдельно как " + aside + '.'});
        notices.dismiss(5);
        notices.dismiss(-1);
        QCOMPARE(notices.count(), 1);
        notices.dismiss(0);
        QCOMPARE(notices.count(), 0);

        EngineFixture other;
        GuardController broken(other.servicesWithUnwritableStorage());
        QSignalSpy added(broken.notices(), &QAbstractItemModel::rowsInserted);
        broken.plan()->setNewStudyTaskText(QStringLiteral("One"));
        broken.plan()->addStudyTask();
        broken.plan()->setNewStudyTaskText(QStringLiteral("Two"));
        broken.plan()->addStudyTask();
        // The line that logs the failure cannot reach the history there either.
        QCOMPARE(added.count(), 2);
        const QStringList shown = noticeTexts(*broken.notices());
        QCOMPARE(shown.size(), 2);
        QVERIFY2(shown.at(0).startsWith("Could not save study-tasks.json: "), qPrintable(shown.at(0)));
        QVERIFY2(shown.at(1).startsWith("Could not save activity-history.log: "), qPrintable(shown.at(1)));
        QCOMPARE(broken.activityHistory()->pendingCount(), 4); // two tasks and their failures, kept for a later try
        QVERIFY(!broken.activityHistory()->flush().ok());
        QCOMPARE(broken.notices()->count(), 2);
    }

    // A card bank that cannot be read is noticed at start, whichever way it was read, and is left
    // as it is; its first save keeps it aside, and the notice then says where.
    void aBrokenBankIsNoticedAtStart_data()
    {
        QTest::addColumn<bool>("readAhead");
        QTest::newRow("read by the controller") << false;
        QTest::newRow("read ahead") << true;
    }

    void aBrokenBankIsNoticedAtStart()
    {
        QFETCH(bool, readAhead);
        EngineFixture fixture;
        fixture.writeFile(QStringLiteral("study-cards.json"), "[{\"id\":");
        GuardServices services = fixture.services();
        if (readAhead)
            services.studyCardsReadAhead = GuardController::readStudyCardsAhead(fixture.storageFolder);
        GuardController controller(services);
        Notices &notices = *controller.notices();
        QAbstractItemModelTester tester(&notices, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(noticeTexts(notices),
                 QStringList{"study-cards.json could not be read. It stays as it is until the first save, which keeps it aside."});
        QCOMPARE(notices.data(notices.index(0), Notices::KindRole).value<Notices::Kind>(), Notices::Kind::unreadable);
        QCOMPARE(fixture.readFile(QStringLiteral("study-cards.json")), QByteArray("[{\"id\":"));
        controller.settings()->setLanguage(AppLanguage::russian);
        QCOMPARE(noticeTexts(notices),
                 QStringList{QStringLiteral(u"Файл study-cards.json не удалось прочитать. До первого сохранения он останется "
                                            u"как есть, затем будет сохранён отдельно.")});
        controller.settings()->setLanguage(AppLanguage::english);

        controller.cards()->setNewCardPromptText(QStringLiteral("Q"));
        controller.cards()->setNewCardAnswerText(QStringLiteral("A"));
        controller.cards()->addStudyCard();
        QCOMPARE(noticeTexts(notices), QStringList{"study-cards.json could not be read, so it was kept aside as "
                                                   "study-cards.json.unreadable-20260314-093000."});
        QCOMPARE(notices.data(notices.index(0), Notices::KindRole).value<Notices::Kind>(), Notices::Kind::keptAside);

        // A bank that reads, or none at all, is no notice.
        for (const QByteArray &bytes : {QByteArray("[]"), QByteArray()}) {
            EngineFixture other;
            if (!bytes.isNull())
                other.writeFile(QStringLiteral("study-cards.json"), bytes);
            QCOMPARE(other.make()->notices()->count(), 0);
        }
    }
};

QTEST_GUILESS_MAIN(ActivityHistoryTest)

#include "tst_activity_history.moc"
