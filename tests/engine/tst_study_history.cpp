#include "engine_fixture.h"
#include "study_history_model.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

using namespace studymoat;
using namespace studymoat::testing;

namespace {

// The clock starts on Saturday 2026-03-14.
void storeDay(EngineFixture &fixture, const QString &day, const QVariant &seconds, const QVariant &sessions = {})
{
    fixture.preferences->setValue(QStringLiteral("studySeconds-") + day, seconds);
    if (sessions.isValid())
        fixture.preferences->setValue(QStringLiteral("completedSessions-") + day, sessions);
}

qint64 minutesOn(const StudyHistoryModel &model, int row)
{
    return model.data(model.index(row), StudyHistoryModel::StudyMinutesRole).toLongLong();
}

} // namespace

class StudyHistoryTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    // Fourteen days ending today, from the per-day keys; missing days and values that are not
    // numbers count zero, and stored numbers are bounded to what a day can hold.
    void daysComeFromThePerDayKeys()
    {
        EngineFixture fixture;
        storeDay(fixture, "2026-03-01", 1200, 1); // first day of the range
        storeDay(fixture, "2026-02-28", 6000, 4); // one day too early
        storeDay(fixture, "2026-03-05", 2759, 2); // 45 minutes 59 seconds
        storeDay(fixture, "2026-03-07", "many", "some");
        storeDay(fixture, "2026-03-08", -300, -2);
        storeDay(fixture, "2026-03-09", qint64(1) << 60, 100000);
        storeDay(fixture, "2026-03-14", 600, 1);
        auto controller = fixture.make();
        StudyHistoryModel model(*controller);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);

        QCOMPARE(model.rowCount(), 14);
        for (int row = 0; row < 14; ++row)
            QCOMPARE(model.data(model.index(row), StudyHistoryModel::DateRole).toDate(), QDate(2026, 3, 1).addDays(row));
        QCOMPARE(model.data(model.index(13), StudyHistoryModel::DayKeyRole).toString(), QStringLiteral("2026-03-14"));
        const QList<qint64> minutes{20, 0, 0, 0, 45, 0, 0, 0, 1440, 0, 0, 0, 0, 10};
        const QList<qint64> sessions{1, 0, 0, 0, 2, 0, 0, 0, 1440, 0, 0, 0, 0, 1};
        for (int row = 0; row < 14; ++row) {
            QCOMPARE(minutesOn(model, row), minutes.at(row));
            QCOMPARE(model.data(model.index(row), StudyHistoryModel::SessionsRole).toLongLong(), sessions.at(row));
            QCOMPARE(model.data(model.index(row), StudyHistoryModel::IsTodayRole).toBool(), row == 13);
        }
        QCOMPARE(model.data(model.index(4), StudyHistoryModel::StudySecondsRole).toLongLong(), 2759);
        QCOMPARE(model.maxStudyMinutes(), 1440);
        QCOMPARE(model.totalStudyMinutes(), 20 + 45 + 1440 + 10);
        QCOMPARE(model.totalSessions(), 1444);
        QVERIFY(!model.isEmpty());
    }

    void aNewUserHasAnEmptyRange()
    {
        EngineFixture fixture;
        auto controller = fixture.make();
        StudyHistoryModel model(*controller);
        QCOMPARE(model.rowCount(), 14);
        QVERIFY(model.isEmpty());
        QCOMPARE(model.maxStudyMinutes(), 0);
        QCOMPARE(model.summaryText(), QStringLiteral("Last 14 days: 0 min studied, 0 sessions."));
    }

    // The 30-day range reaches the older keys; a range is at least a day and at most a year and a day.
    void theRangeCanGrow()
    {
        EngineFixture fixture;
        storeDay(fixture, "2026-02-28", 6000, 4);
        storeDay(fixture, "2026-02-13", 60);
        storeDay(fixture, "2026-02-12", 120);
        auto controller = fixture.make();
        StudyHistoryModel model(*controller);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy totals(&model, &StudyHistoryModel::totalsChanged);
        model.setDayCount(30);
        QCOMPARE(model.rowCount(), 30);
        QCOMPARE(model.data(model.index(0), StudyHistoryModel::DateRole).toDate(), QDate(2026, 2, 13));
        QCOMPARE(minutesOn(model, 0), 1);
        QCOMPARE(minutesOn(model, 15), 100);
        QCOMPARE(model.totalStudyMinutes(), 101);
        QCOMPARE(totals.count(), 1);
        QCOMPARE(model.summaryText(), QStringLiteral("Last 30 days: 101 min studied, 4 sessions."));

        model.setDayCount(0);
        QCOMPARE(model.rowCount(), 1);
        model.setDayCount(100000);
        QCOMPARE(model.rowCount(), StudyHistoryModel::longestRange);
    }

    // Today follows the controller second by second, changing only the last row; a new day shifts the range.
    void todayFollowsTheSessionAndTheDayTurns()
    {
        EngineFixture fixture;
        fixture.clock.setWallClock(QDateTime(QDate(2026, 3, 14), QTime(23, 57, 0)));
        storeDay(fixture, "2026-03-14", 600, 1);
        fixture.applications.bringToFront(FakeApplications::app(7, QStringLiteral("Anki")));
        auto controller = fixture.make();
        StudyHistoryModel model(*controller);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

        controller->startStudy(); // counts its first second at once
        fixture.tickFor(*controller, 119);
        QCOMPARE(minutesOn(model, 13), 12);
        QVERIFY(changed.count() >= 1);
        for (const QList<QVariant> &signal : std::as_const(changed)) {
            QCOMPARE(signal.at(0).toModelIndex().row(), 13);
            QCOMPARE(signal.at(1).toModelIndex().row(), 13);
        }
        QCOMPARE(model.totalStudyMinutes(), 12);
        QCOMPARE(reset.count(), 0);

        fixture.tickFor(*controller, 120); // past midnight
        QCOMPARE(controller->currentDayKey(), QStringLiteral("2026-03-15"));
        QVERIFY(reset.count() >= 1);
        QCOMPARE(model.rowCount(), 14);
        QCOMPARE(model.data(model.index(13), StudyHistoryModel::DateRole).toDate(), QDate(2026, 3, 15));
        QCOMPARE(model.data(model.index(12), StudyHistoryModel::DateRole).toDate(), QDate(2026, 3, 14));
        QCOMPARE(model.data(model.index(12), StudyHistoryModel::StudySecondsRole).toLongLong(),
                 fixture.preferences->value("studySeconds-2026-03-14").toLongLong());
        QCOMPARE(minutesOn(model, 12), 13);
        QCOMPARE(minutesOn(model, 13), 1);
        QCOMPARE(model.data(model.index(13), StudyHistoryModel::IsTodayRole).toBool(), true);
    }

    void textsFollowTheLanguage_data()
    {
        QTest::addColumn<bool>("russian");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("weekday");
        QTest::newRow("english, today") << false << 13 << "Today, Saturday, March 14: 2 min studied, 1 session" << "Sat";
        QTest::newRow("english, earlier") << false << 10 << "Wednesday, March 11: 0 min studied, 3 sessions" << "Wed";
        QTest::newRow("russian, today") << true << 13 << "Сегодня, суббота, 14 марта: учёба 2 мин, сессий: 1" << "сб";
        QTest::newRow("russian, earlier") << true << 10 << "среда, 11 марта: учёба 0 мин, сессий: 3" << "ср";
        QTest::newRow("english, unguarded") << false << 12
                                            << "Friday, March 13: 0 min studied, 0 sessions; unguarded during a commitment: 11 min" << "Fri";
        QTest::newRow("russian, unguarded") << true << 12
                                            << "пятница, 13 марта: учёба 0 мин, сессий: 0; без защиты во время обязательства: 11 мин" << "пт";
    }

    void textsFollowTheLanguage()
    {
        QFETCH(bool, russian);
        QFETCH(int, row);
        QFETCH(QString, description);
        QFETCH(QString, weekday);
        EngineFixture fixture;
        storeDay(fixture, "2026-03-14", 150, 1);
        storeDay(fixture, "2026-03-11", 59, 3);
        fixture.preferences->setValue(QStringLiteral("unguardedSeconds-2026-03-13"), 601);
        auto controller = fixture.make();
        StudyHistoryModel model(*controller);
        for (int day = 0; day < 14; ++day)
            QCOMPARE(model.data(model.index(day), StudyHistoryModel::UnguardedMinutesRole).toLongLong(), day == 12 ? 11 : 0);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy summary(&model, &StudyHistoryModel::summaryTextChanged);
        if (russian) {
            controller->settings()->setLanguage(AppLanguage::russian);
            QCOMPARE(changed.count(), 1);
            QCOMPARE(summary.count(), 1);
            QCOMPARE(model.summaryText(), QStringLiteral("За 14 дн.: учёба 2 мин, сессий: 4."));
        }
        QCOMPARE(model.data(model.index(row), StudyHistoryModel::DescriptionRole).toString(), description);
        QCOMPARE(model.data(model.index(row), StudyHistoryModel::WeekdayLabelRole).toString(), weekday);
        QCOMPARE(model.data(model.index(row), StudyHistoryModel::DayLabelRole).toString(), QString::number(14 - 13 + row));
    }
};

QTEST_GUILESS_MAIN(StudyHistoryTest)

#include "tst_study_history.moc"
