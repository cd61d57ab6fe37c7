#include "engine_fixture.h"
#include "list_models.h"
#include "study_history_model.h"

#include <QAbstractItemModelTester>
#include <QLocale>
#include <QScopeGuard>
#include <QSignalSpy>

#include <functional>
#include <memory>

using namespace studymoat;
using namespace studymoat::testing;

namespace {

QStringList column(const QAbstractItemModel &model, int role)
{
    QStringList values;
    for (int row = 0; row < model.rowCount(); ++row)
        values.append(model.data(model.index(row, 0), role).toString());
    return values;
}

} // namespace

class ListModelsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    void cardModelFollowsTheBank()
    {
        EngineFixture fixture;
        fixture.writeFile(QStringLiteral("study-cards.json"),
                          encodeStudyCards({*StudyCard::create(QString(), QStringLiteral("old"), QStringLiteral("1"), fixture.clock.now())}));
        auto controller = fixture.make();
        StudyCardListModel &model = *controller->cards()->model();
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(column(model, StudyCardListModel::PromptRole), QStringList{"old"});

        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        controller->cards()->setNewCardPromptText(QStringLiteral("new"));
        controller->cards()->setNewCardAnswerText(QStringLiteral("2"));
        controller->cards()->addStudyCard();
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(column(model, StudyCardListModel::PromptRole), (QStringList{"new", "old"}));

        // Answering touches one row.
        controller->cards()->selectNextStudyCard(false);
        const QString active = controller->cards()->activeStudyCard()->prompt;
        controller->cards()->setQuizAnswerText(QStringLiteral("wrong"));
        controller->cards()->submitQuizAnswer();
        QCOMPARE(changed.count(), 1);
        const int row = column(model, StudyCardListModel::PromptRole).indexOf(active);
        QCOMPARE(changed.first().at(0).toModelIndex().row(), row);
        QCOMPARE(model.data(model.index(row, 0), StudyCardListModel::WrongCountRole).toLongLong(), 1);

        controller->applyAISuggestion(AIStudySuggestion::fallback(QStringLiteral("Optics"), AppLanguage::english), QStringLiteral("AI"));
        QCOMPARE(model.rowCount(), 7);
        QCOMPARE(model.data(model.index(0, 0), StudyCardListModel::TopicRole).toString(), QStringLiteral("Optics"));
        QCOMPARE(column(model, StudyCardListModel::IdRole).first(), controller->cards()->bank().at(0).idText());

        controller->cards()->deleteStudyCard(controller->cards()->bank().at(3).idText());
        QCOMPARE(model.rowCount(), 6);
        QCOMPARE(reset.count(), 0);
        QCOMPARE(model.roleNames().value(StudyCardListModel::PromptRole), QByteArray("prompt"));
    }

    void taskModelFollowsThePlan()
    {
        EngineFixture fixture;
        auto controller = fixture.make();
        StudyTaskListModel &model = *controller->plan()->model();
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        for (const QString &title : QStringList{"one", "two", "three"}) {
            controller->plan()->setNewStudyTaskText(title);
            controller->plan()->addStudyTask();
        }
        QCOMPARE(column(model, StudyTaskListModel::TitleRole), (QStringList{"three", "two", "one"}));
        controller->plan()->completeStudyTask(controller->plan()->studyTasks().at(0).idText());
        controller->plan()->completeStudyTask(controller->plan()->studyTasks().at(2).idText());
        QCOMPARE(model.data(model.index(0, 0), StudyTaskListModel::CompletedRole).toBool(), true);
        QCOMPARE(model.data(model.index(1, 0), StudyTaskListModel::CompletedRole).toBool(), false);
        controller->plan()->clearCompletedTasks();
        QCOMPARE(column(model, StudyTaskListModel::TitleRole), QStringList{"two"});
        controller->plan()->deleteStudyTask(controller->plan()->studyTasks().at(0).idText());
        QCOMPARE(model.rowCount(), 0);
    }

    void eventModelFollowsTheLog()
    {
        EngineFixture fixture;
        auto controller = fixture.make();
        RecentEventListModel &model = *controller->events();
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        for (int n = 1; n <= 10; ++n)
            controller->addEvent(QStringLiteral("Event %1").arg(n));
        QCOMPARE(model.rowCount(), 8);
        QCOMPARE(model.data(model.index(0, 0), Qt::DisplayRole).toString(), controller->events()->rows().first());
        QCOMPARE(model.roleNames().value(Qt::DisplayRole), QByteArray("text"));
    }

    void cardLabelsFollowTheLanguage()
    {
        EngineFixture fixture;
        StudyCard plain = *StudyCard::create(QString(), QStringLiteral("p"), QStringLiteral("1"), fixture.clock.now());
        plain.correctCount = 4;
        plain.wrongCount = 2;
        fixture.writeFile(QStringLiteral("study-cards.json"),
                          encodeStudyCards({*StudyCard::create(QStringLiteral("Optics"), QStringLiteral("o"), QStringLiteral("2"),
                                                               fixture.clock.now()),
                                            plain}));
        auto controller = fixture.make();
        StudyCardListModel &model = *controller->cards()->model();
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.roleNames().value(StudyCardListModel::TopicLabelRole), QByteArray("topicLabel"));
        QCOMPARE(model.roleNames().value(StudyCardListModel::CountersTextRole), QByteArray("countersText"));
        QCOMPARE(column(model, StudyCardListModel::TopicLabelRole), (QStringList{"Optics", "No topic"}));
        QCOMPARE(column(model, StudyCardListModel::CountersTextRole), (QStringList{"OK 0 / Miss 0", "OK 4 / Miss 2"}));

        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        controller->settings()->setLanguage(AppLanguage::russian);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex().row(), 0);
        QCOMPARE(changed.first().at(1).toModelIndex().row(), 1);
        QCOMPARE(changed.first().at(2).value<QList<int>>(), (QList<int>{StudyCardListModel::TopicLabelRole, StudyCardListModel::CountersTextRole,
                                                                           StudyCardListModel::DueTextRole, StudyCardListModel::RecallTextRole}));
        QCOMPARE(column(model, StudyCardListModel::TopicLabelRole), (QStringList{"Optics", "Без темы"}));
    }

    void completedTaskShowsItsLocalTime()
    {
        EngineFixture fixture;
        auto controller = fixture.make();
        StudyTaskListModel &model = *controller->plan()->model();
        controller->plan()->setNewStudyTaskText(QStringLiteral("task"));
        controller->plan()->addStudyTask();
        QCOMPARE(model.data(model.index(0, 0), StudyTaskListModel::CompletedTimeTextRole).toString(), QString());
        // 06:05 UTC is 09:05 in the test's time zone.
        fixture.clock.setWallClock(QDateTime(QDate(2026, 3, 14), QTime(6, 5, 7), QTimeZone::utc()));
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        controller->plan()->completeStudyTask(controller->plan()->studyTasks().first().idText());
        QCOMPARE(changed.count(), 1);
        // The short format of the locale: hours and minutes.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        const auto restoreLocale = qScopeGuard([] { QLocale::setDefault(QLocale::c()); });
        QCOMPARE(model.data(model.index(0, 0), StudyTaskListModel::CompletedTimeTextRole).toString(), QStringLiteral("09:05"));
        controller->plan()->reopenStudyTask(controller->plan()->studyTasks().first().idText());
        QCOMPARE(model.data(model.index(0, 0), StudyTaskListModel::CompletedTimeTextRole).toString(), QString());
        QCOMPARE(model.roleNames().value(StudyTaskListModel::CompletedTimeTextRole), QByteArray("completedTimeText"));
    }

    // The lists come loaded with the controller: a model's rows are the records read at start.
    void modelsHoldTheLoadedRecords()
    {
        EngineFixture fixture;
        const QDateTime now = fixture.clock.now();
        fixture.writeFile(QStringLiteral("study-cards.json"),
                          encodeStudyCards({*StudyCard::create(QString(), QStringLiteral("a"), QStringLiteral("1"), now),
                                            *StudyCard::create(QString(), QStringLiteral("b"), QStringLiteral("2"), now)}));
        fixture.writeFile(QStringLiteral("study-tasks.json"), encodeStudyTasks({*StudyTask::create(QStringLiteral("t"), now)}));
        auto controller = fixture.make();
        QCOMPARE(column(*controller->cards()->model(), StudyCardListModel::PromptRole), (QStringList{"a", "b"}));
        QCOMPARE(controller->cards()->model()->count(), 2);
        QCOMPARE(column(*controller->plan()->model(), StudyTaskListModel::TitleRole), QStringList{"t"});
        QCOMPARE(controller->events()->count(), 0);
    }

    // What a view made before the controller goes through: the history chart's model, given a
    // controller later through its property, then another one.
    void controllerSetLater()
    {
        StudyHistoryModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.property("controller").value<GuardController *>(), nullptr);

        EngineFixture firstFixture;
        EngineFixture secondFixture;
        firstFixture.applications.bringToFront(FakeApplications::app(7, QStringLiteral("Anki")));
        secondFixture.applications.bringToFront(FakeApplications::app(7, QStringLiteral("Anki")));
        auto first = firstFixture.make();
        auto second = secondFixture.make();

        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy controllerChanged(&model, &StudyHistoryModel::controllerChanged);
        QVERIFY(model.setProperty("controller", QVariant::fromValue(first.get())));
        QCOMPARE(model.rowCount(), 14);
        QCOMPARE(reset.count(), 1);
        QCOMPARE(controllerChanged.count(), 1);
        QVERIFY(model.setProperty("controller", QVariant::fromValue(first.get())));
        QCOMPARE(reset.count(), 1);

        model.setProperty("controller", QVariant::fromValue(second.get()));
        QCOMPARE(reset.count(), 2);
        QCOMPARE(controllerChanged.count(), 2);

        // Only the current controller is followed.
        first->startStudy();
        QCOMPARE(model.days().last().studySeconds, 0);
        second->startStudy();
        QCOMPARE(model.days().last().studySeconds, 1);

        // A controller that goes away leaves an empty model, not a dangling one.
        second.reset();
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.property("controller").value<GuardController *>(), nullptr);
        QCOMPARE(controllerChanged.count(), 3);
    }
};

QTEST_GUILESS_MAIN(ListModelsTest)
#include "tst_list_models.moc"
