#include "engine_fixture.h"
#include "list_models.h"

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
        StudyCardListModel model(*controller);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(column(model, StudyCardListModel::PromptRole), QStringList{"old"});

        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        controller->setNewCardPromptText(QStringLiteral("new"));
        controller->setNewCardAnswerText(QStringLiteral("2"));
        controller->addStudyCard();
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(column(model, StudyCardListModel::PromptRole), (QStringList{"new", "old"}));

        // Answering touches one row.
        controller->selectNextStudyCard(false);
        const QString active = controller->activeStudyCard()->prompt;
        controller->setQuizAnswerText(QStringLiteral("wrong"));
        controller->submitQuizAnswer();
        QCOMPARE(changed.count(), 1);
        const int row = column(model, StudyCardListModel::PromptRole).indexOf(active);
        QCOMPARE(changed.first().at(0).toModelIndex().row(), row);
        QCOMPARE(model.data(model.index(row, 0), StudyCardListModel::WrongCountRole).toLongLong(), 1);

        controller->applyAISuggestion(AIStudySuggestion::fallback(QStringLiteral("Optics"), AppLanguage::english), QStringLiteral("AI"));
        QCOMPARE(model.rowCount(), 7);
        QCOMPARE(model.data(model.index(0, 0), StudyCardListModel::TopicRole).toString(), QStringLiteral("Optics"));
        QCOMPARE(column(model, StudyCardListModel::IdRole).first(), controller->studyCards().at(0).idText());

        controller->deleteStudyCard(controller->studyCards().at(3).idText());
        QCOMPARE(model.rowCount(), 6);
        QCOMPARE(reset.count(), 0);
        QCOMPARE(model.roleNames().value(StudyCardListModel::PromptRole), QByteArray("prompt"));
    }

    void taskModelFollowsThePlan()
    {
        EngineFixture fixture;
        auto controller = fixture.make();
        StudyTaskListModel model(*controller);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        for (const QString &title : QStringList{"one", "two", "three"}) {
            controller->setNewStudyTaskText(title);
            controller->addStudyTask();
        }
        QCOMPARE(column(model, StudyTaskListModel::TitleRole), (QStringList{"three", "two", "one"}));
        controller->completeStudyTask(controller->studyTasks().at(0).idText());
        controller->completeStudyTask(controller->studyTasks().at(2).idText());
        QCOMPARE(model.data(model.index(0, 0), StudyTaskListModel::CompletedRole).toBool(), true);
        QCOMPARE(model.data(model.index(1, 0), StudyTaskListModel::CompletedRole).toBool(), false);
        controller->clearCompletedTasks();
        QCOMPARE(column(model, StudyTaskListModel::TitleRole), QStringList{"two"});
        controller->deleteStudyTask(controller->studyTasks().at(0).idText());
        QCOMPARE(model.rowCount(), 0);
    }

    void eventModelFollowsTheLog()
    {
        EngineFixture fixture;
        auto controller = fixture.make();
        RecentEventListModel model(*controller);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        for (int n = 1; n <= 10; ++n)
            controller->addEvent(QStringLiteral("Event %1").arg(n));
        QCOMPARE(model.rowCount(), 8);
        QCOMPARE(model.data(model.index(0, 0), Qt::DisplayRole).toString(), controller->recentEvents().first());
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
        StudyCardListModel model(*controller);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.roleNames().value(StudyCardListModel::TopicLabelRole), QByteArray("topicLabel"));
        QCOMPARE(model.roleNames().value(StudyCardListModel::CountersTextRole), QByteArray("countersText"));
        QCOMPARE(column(model, StudyCardListModel::TopicLabelRole), (QStringList{"Optics", "No topic"}));
        QCOMPARE(column(model, StudyCardListModel::CountersTextRole), (QStringList{"OK 0 / Miss 0", "OK 4 / Miss 2"}));

        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        controller->setLanguage(AppLanguage::russian);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex().row(), 0);
        QCOMPARE(changed.first().at(1).toModelIndex().row(), 1);
        QCOMPARE(changed.first().at(2).value<QList<int>>(), QList<int>{StudyCardListModel::TopicLabelRole});
        QCOMPARE(column(model, StudyCardListModel::TopicLabelRole), (QStringList{"Optics", "Без темы"}));
    }

    void completedTaskShowsItsLocalTime()
    {
        EngineFixture fixture;
        auto controller = fixture.make();
        StudyTaskListModel model(*controller);
        controller->setNewStudyTaskText(QStringLiteral("task"));
        controller->addStudyTask();
        QCOMPARE(model.data(model.index(0, 0), StudyTaskListModel::CompletedTimeTextRole).toString(), QString());
        // 06:05 UTC is 09:05 in the test's time zone.
        fixture.clock.setWallClock(QDateTime(QDate(2026, 3, 14), QTime(6, 5, 7), QTimeZone::utc()));
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        controller->completeStudyTask(controller->studyTasks().first().idText());
        QCOMPARE(changed.count(), 1);
        // The short format of the locale: hours and minutes.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        const auto restoreLocale = qScopeGuard([] { QLocale::setDefault(QLocale::c()); });
        QCOMPARE(model.data(model.index(0, 0), StudyTaskListModel::CompletedTimeTextRole).toString(), QStringLiteral("09:05"));
        controller->reopenStudyTask(controller->studyTasks().first().idText());
        QCOMPARE(model.data(model.index(0, 0), StudyTaskListModel::CompletedTimeTextRole).toString(), QString());
        QCOMPARE(model.roleNames().value(StudyTaskListModel::CompletedTimeTextRole), QByteArray("completedTimeText"));
    }

    // What a view made before the controller goes through: each kind of model, given a controller
    // later through its property, then another one.
    void controllerSetLater_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("cards") << "cards";
        QTest::newRow("tasks") << "tasks";
        QTest::newRow("events") << "events";
    }

    void controllerSetLater()
    {
        QFETCH(QString, kind);

        std::unique_ptr<QAbstractItemModel> model;
        std::function<void(GuardController &)> addOne;
        if (kind == u"cards") {
            model = std::make_unique<StudyCardListModel>();
            addOne = [](GuardController &controller) {
                controller.setNewCardPromptText(QStringLiteral("q"));
                controller.setNewCardAnswerText(QStringLiteral("a"));
                controller.addStudyCard();
            };
        } else if (kind == u"tasks") {
            model = std::make_unique<StudyTaskListModel>();
            addOne = [](GuardController &controller) {
                controller.setNewStudyTaskText(QStringLiteral("t"));
                controller.addStudyTask();
            };
        } else {
            model = std::make_unique<RecentEventListModel>();
            addOne = [](GuardController &controller) { controller.addEvent(QStringLiteral("e")); };
        }
        QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model->property("count").toInt(), 0);
        QCOMPARE(model->property("controller").value<GuardController *>(), nullptr);

        EngineFixture firstFixture;
        EngineFixture secondFixture;
        auto first = firstFixture.make();
        auto second = secondFixture.make();
        addOne(*first);
        addOne(*first);
        addOne(*second);

        QSignalSpy reset(model.get(), &QAbstractItemModel::modelReset);
        QSignalSpy count(model.get(), SIGNAL(countChanged()));
        QSignalSpy controllerChanged(model.get(), SIGNAL(controllerChanged()));
        QVERIFY(model->setProperty("controller", QVariant::fromValue(first.get())));
        QCOMPARE(model->property("controller").value<GuardController *>(), first.get());
        QCOMPARE(model->rowCount(), 2);
        QCOMPARE(model->property("count").toInt(), 2);
        QCOMPARE(reset.count(), 1);
        QCOMPARE(count.count(), 1);
        QCOMPARE(controllerChanged.count(), 1);
        QVERIFY(model->setProperty("controller", QVariant::fromValue(first.get())));
        QCOMPARE(reset.count(), 1);
        QCOMPARE(controllerChanged.count(), 1);

        model->setProperty("controller", QVariant::fromValue(second.get()));
        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(reset.count(), 2);
        QCOMPARE(controllerChanged.count(), 2);

        // Only the current controller is followed.
        addOne(*first);
        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(count.count(), 2);
        addOne(*second);
        QCOMPARE(model->rowCount(), 2);
        QCOMPARE(model->property("count").toInt(), 2);
        QCOMPARE(count.count(), 3);

        // A controller that goes away leaves an empty model, not a dangling one.
        second.reset();
        QCOMPARE(model->rowCount(), 0);
        QCOMPARE(model->property("controller").value<GuardController *>(), nullptr);
        QCOMPARE(count.count(), 4);
        QCOMPARE(controllerChanged.count(), 3);
    }
};

QTEST_GUILESS_MAIN(ListModelsTest)
#include "tst_list_models.moc"
